// Whether an invoice's lines follow the cumulative rounding of invoicing from delivery notes.
#include "core/storage_error.hpp"
#include "delivery_invoices/delivery_invoices.hpp"

namespace quillance::delivery_invoices {

core::Result<bool> rounding_policy_applies(core::Connection& db, std::string_view invoice_id) {
  {
    auto st = db.prepare_cached("SELECT schema_version>=10 FROM product_identity");
    if (!st) return core::pass_db(st);
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row || st->column_int64(0) == 0) return false;
  }
  auto st = db.prepare_cached(
      "SELECT EXISTS(SELECT 1 FROM delivery_rounding_policies WHERE invoice_id=?1 AND policy='cumulative-v1')");
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, invoice_id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0) != 0;
}

}  // namespace quillance::delivery_invoices
