#pragma once
// The verification of a database file asks questions whose rules belong to the modules above
// this one: the commercial settings record, credit notes against their invoices, sales orders,
// delivery notes, the replay of invoicing from delivery notes and its rounding policy. Each
// owner writes its check in its own module; the caller that opens a file (the gateway, the
// restore) hands them all down in this record. It has no default and no partial form, so a
// check that is left out is a compile error, never a silent pass.
#include <cstddef>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::database {

struct DomainChecks {
  using Check = core::Status (*)(core::Connection&);
  // A whole check cut into parts that readers of one snapshot can run at once. Part k stops where
  // the whole check would, so the first failing part, in part order, answers for the whole.
  struct Parts {
    core::Status (*run)(core::Connection&, std::size_t part);
    std::size_t count;
  };

  // Each check has its own wrapper type, so two of them cannot be passed in each other's place.
  struct CommercialSettings {
    core::Result<json> (*load)(core::Connection&);
  };
  struct CreditNotes {
    Check check;
    Parts parts;
  };
  struct SalesData {
    Check check;
  };
  struct DeliveryRecords {
    Check check;
  };
  struct DeliveryInvoiceLedger {
    Check check;
    Parts parts;
  };
  struct RoundingPolicy {
    core::Result<bool> (*applies)(core::Connection&, std::string_view invoice_id);
  };

  DomainChecks(CommercialSettings settings, CreditNotes credits, SalesData sales, DeliveryRecords deliveries,
               DeliveryInvoiceLedger ledger, RoundingPolicy rounding)
      : load_commercial_settings(settings.load),
        verify_credit_notes(credits.check),
        credit_note_parts(credits.parts),
        verify_sales_data(sales.check),
        verify_delivery_records(deliveries.check),
        check_delivery_invoice_ledger(ledger.check),
        delivery_invoice_ledger_parts(ledger.parts),
        rounding_policy_applies(rounding.applies) {}

  // The stored 'commercial' settings record as parsed JSON, of any JSON type; "STORAGE_ERROR"
  // when the row is missing, unreadable or not JSON.
  core::Result<json> (*load_commercial_settings)(core::Connection&);
  // Credit notes agree with their source invoices (schema version 3 on); "INVALID_BACKUP" for
  // an inconsistency, other codes for rows it cannot read.
  Check verify_credit_notes;
  Parts credit_note_parts;
  // Sales orders, their lines, sales request records and quotation routes (version 5 on).
  Check verify_sales_data;
  // Delivery notes, quantities, numbering, reversals and closures (version 7 on).
  Check verify_delivery_records;
  // Replay of every batch of invoicing from delivery notes (version 8 on).
  Check check_delivery_invoice_ledger;
  Parts delivery_invoice_ledger_parts;
  // Whether the invoice's lines were priced by the cumulative rounding policy: false below
  // schema version 10; otherwise whether a 'cumulative-v1' policy row names it.
  core::Result<bool> (*rounding_policy_applies)(core::Connection&, std::string_view invoice_id);
};

}  // namespace quillance::database
