#include "delivery_invoices/delivery_invoices.hpp"

namespace quillance::delivery_invoices {

core::Status check_delivery_invoice_ledger(core::Connection& /*db*/) {
  // The batches are replayed once invoicing from delivery notes is built.
  return {};
}

}  // namespace quillance::delivery_invoices
