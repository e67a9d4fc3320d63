#pragma once
// What an invoice has received and what it has been credited, written once. Every screen, list,
// report and check that shows an invoice's money adds up the same rows: the payments in force on
// it (a payment without a reversal) and the lines of its validated credit notes. The statements
// that read them are constant texts, so the pieces are string literals joined at compile time;
// each is used by the statements of commercial and reports, through commercial.hpp.
#include <string_view>

// A payment P (an alias of payments) is in force: it has no reversal.
#define QUILLANCE_MONEY_PAYMENT_IN_FORCE(P) "NOT EXISTS(SELECT 1 FROM payment_reversals v WHERE v.payment_id=" P ".id)"
// The lines cl of the credit notes c, and the condition that keeps the validated ones.
#define QUILLANCE_MONEY_CREDIT_LINES "commercial_documents c JOIN commercial_document_lines cl ON cl.document_id=c.id"
#define QUILLANCE_MONEY_VALIDATED_CREDIT "c.kind='credit' AND c.status='validated'"

// The two sums of one invoice whose id is the SQL expression ID: the payments in force (0 without
// any), and the validated credit notes' total (null without any; QUILLANCE_MONEY_CREDITED_OF reads 0).
// The credit notes come from the index on source_invoice_id alone, their totals from the lines'.
#define QUILLANCE_MONEY_PAID_OF(ID) \
  "COALESCE((SELECT SUM(p.amount_cents) FROM active_payments p WHERE p.invoice_id=" ID "),0)"
#define QUILLANCE_MONEY_CREDITED_SUM_OF(ID)                                                        \
  "(SELECT SUM(cl.total_cents) FROM " QUILLANCE_MONEY_CREDIT_LINES " WHERE c.source_invoice_id=" ID \
  " AND " QUILLANCE_MONEY_VALIDATED_CREDIT ")"
#define QUILLANCE_MONEY_CREDITED_OF(ID) "COALESCE(" QUILLANCE_MONEY_CREDITED_SUM_OF(ID) ",0)"

// The same sums of every invoice in one pass each, as two common table expressions `paid` and
// `credited` (id, cents), to be joined by id: for statements that read every invoice, where a
// lookup per invoice would add up every credit note of the file again.
#define QUILLANCE_MONEY_BY_INVOICE                                                                            \
  "paid AS MATERIALIZED (SELECT invoice_id AS id,SUM(amount_cents) AS cents FROM active_payments GROUP BY "     \
  "invoice_id),credited AS MATERIALIZED (SELECT c.source_invoice_id AS id,SUM(cl.total_cents) AS cents FROM "   \
  QUILLANCE_MONEY_CREDIT_LINES " WHERE " QUILLANCE_MONEY_VALIDATED_CREDIT " GROUP BY c.source_invoice_id),"

namespace quillance::commercial {

// The same sums as three whole passes in invoice id order, for a reader that merges them with
// others of that order: the payments, the reversed ones to take off (read through the view,
// every payment would look for its reversal), and the credit notes by the index on their
// invoice, which holds their kind, status and id.
inline constexpr std::string_view kPaidByInvoice =
    "SELECT invoice_id,SUM(amount_cents) FROM payments GROUP BY invoice_id ORDER BY invoice_id";
inline constexpr std::string_view kReversedByInvoice =
    "SELECT p.invoice_id,SUM(p.amount_cents) FROM payment_reversals r JOIN payments p ON p.id=r.payment_id GROUP BY "
    "p.invoice_id ORDER BY p.invoice_id";
inline constexpr std::string_view kCreditedByInvoice =
    "SELECT c.source_invoice_id,SUM(cl.total_cents) FROM commercial_documents c INDEXED BY document_source_invoice "
    "JOIN commercial_document_lines cl ON cl.document_id=c.id WHERE " QUILLANCE_MONEY_VALIDATED_CREDIT " AND "
    "c.source_invoice_id IS NOT NULL GROUP BY c.source_invoice_id ORDER BY c.source_invoice_id";

}  // namespace quillance::commercial
