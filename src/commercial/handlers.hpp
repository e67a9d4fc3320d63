#pragma once
// Inside this module only: the handlers that operations.cpp lists, and the routines its files
// share. Other modules include commercial.hpp.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commercial/commercial.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "database/database.hpp"
#include "state/operation.hpp"

namespace quillance::commercial {

// Handlers, one per operation name.
core::Result<json> handle_documents_list(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_documents_save(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_documents_preview(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_documents_detail(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_quotations_transition(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_quotations_convert(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_invoices_validate(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_payments_record(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_payments_reverse(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_payments_invoices(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_payments_list(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_payments_index(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_receivables(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_invoices_index(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_credits_prepare(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_credits_preview(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_credits_save(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_credits_validate(state::AppState& state, const state::Actor& actor, const json& args);

// Credit lines of a request to credit `quantity` of a creditable line of which `credited` was
// credited already: net, discount and tax prorated cumulatively. "CREDIT_LIMIT", "INVALID_INPUT".
core::Result<json> compute_credit_line(const json& line, std::int64_t credited, std::int64_t quantity);
// The LinesPreview of the credit requested by args.lines (every remaining quantity when absent or
// null). "INVALID_INPUT", "CREDIT_LIMIT", "INVALID_SOURCE", "AMOUNT_LIMIT".
core::Result<json> prepare_credit_lines(core::Connection& db, std::string_view invoice_id, const json& args);
core::Result<json> save_credit(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> validate_credit(state::AppState& state, const state::Actor& actor, std::string_view id);
core::Result<json> handle_documents_render(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_commercial_print(state::AppState& state, const state::Actor& actor, const json& args);

// Validates a draft invoice inside the recovery frame and answers its DocumentDetail.
core::Result<json> validate_invoice(state::AppState& state, const state::Actor& actor, std::string_view id);
// "payments.record" and "payments.reverse" with their whole argument objects.
core::Result<json> record_payment(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> reverse_payment(state::AppState& state, const state::Actor& actor, const json& args);

// What the statuses of one invoice are derived from, and what they are (derive_invoice_status in
// plain values, for readers that count many invoices without building their rows). An amount is
// absent where the row would not hold a JSON integer within int64; the statuses read it as 0.
struct InvoiceMoney {
  bool validated = false;
  std::optional<std::int64_t> total, credited, paid, balance;
  std::optional<std::string_view> due_date;  // absent when the row's due date is not a text
};
struct InvoiceStatus {
  std::string_view display_status, payment_status, due_status;
  std::int64_t days_overdue = 0;
};
InvoiceStatus invoice_status(const InvoiceMoney& money, std::string_view today);
// A member of a row that is a JSON integer within int64.
std::optional<std::int64_t> json_amount(const json& row, std::string_view key);
// The collection category test of the receivables on those values ("all" keeps every invoice).
bool in_invoice_category(const InvoiceMoney& money, std::string_view due_status, std::string_view category);

// The receivables filters: whether one invoice row passes (the search already lower-cased), and
// the page of passing rows {rows, total, page, page_size, pages}. "INVALID_DATE", "INVALID_INPUT".
bool invoice_list_filter(const json& row, const json& args, std::string_view search);
core::Result<json> filter_invoice_rows(const json& rows, const json& args);

// The receivables arguments once checked: the page, the lower-cased search, the three status
// texts and the category ("all" when absent), the client and the two dates ("" when absent).
struct InvoiceFilter {
  std::int64_t page = 1;
  std::int64_t page_size = 25;
  std::string search;
  std::string status = "all";
  std::string due_status = "all";
  std::string payment_status = "all";
  std::string category = "all";
  std::string client_id;
  std::string date_start;
  std::string date_end;
};
// "INVALID_DATE" (a date that is not one, or a range ending before it starts), "INVALID_INPUT"
// (page or page_size out of range).
core::Result<InvoiceFilter> read_invoice_filter(const json& args);

// Validated invoices as InvoiceFinancials rows on the day `today`, newest first, read in SQL:
// every one; those with a balance of at least 1 cent; the one named (none when it is not a
// validated invoice); the PagedResult of the receivables arguments.
core::Result<json> validated_invoices(core::Connection& db, std::string_view today);
core::Result<json> payable_invoices(core::Connection& db, std::string_view today);
core::Result<std::optional<json>> validated_invoice(core::Connection& db, std::string_view id, std::string_view today);
// The same row of any invoice, a draft included (none when the id names no invoice).
core::Result<std::optional<json>> invoice_row(core::Connection& db, std::string_view id, std::string_view today);
core::Result<json> page_validated_invoices(core::Connection& db, const json& args, std::string_view today);
// The PagedResult of the same arguments over every invoice, drafts included, as "invoices.index"
// answers it: the rows carry no days_overdue, and no money category keeps a draft.
core::Result<json> page_all_invoices(core::Connection& db, const json& args, std::string_view today);
// The rows of "documents.list" for a kind other than invoices; on a file of `beside_bytes` or more
// read in parts side by side on readers of their own.
core::Result<json> list_documents(core::Connection& db, const std::string& kind,
                                  std::int64_t beside_bytes = database::kSideBySideBytes);
// How a page filtered on a derived status sums its candidates' lines, payments and credit notes:
// as their number makes cheaper, or forced one way (all must give the same page). By passes, a
// large file reads them side by side on readers of their own; by_pass_beside does so on any file.
enum class InvoiceSums { chosen, one_by_one, by_pass, by_pass_beside };
// page_validated_invoices, or page_all_invoices when `with_drafts`, summing as told.
core::Result<json> page_invoices(core::Connection& db, const json& args, std::string_view today, bool with_drafts,
                                 InvoiceSums sums);

// The lines of "documents.preview" computed and totalled; no database access.
core::Result<json> preview_document(const json& args);

// Builds a write's reply on the connection, inside the write's transaction, from the id of the
// document it wrote.
using ReplyBuilder = std::function<core::Result<json>(core::Connection& db, const std::string& id)>;

// Creates or replaces a quotation or invoice draft and answers what `reply` builds before the
// commit.
core::Result<json> save_document(core::Connection& db, const state::Actor& actor, const Document& doc,
                                 const ReplyBuilder& reply);

// Prices and stores the lines of a draft from position 0, inside the caller's transaction.
core::Status insert_document_lines(core::Connection& db, std::string_view document_id, const std::vector<Line>& lines);

// Creates the draft invoice of an accepted quotation and answers what `reply` builds before the
// commit.
core::Result<json> copy_document(core::Connection& db, const state::Actor& actor, std::string_view quotation_id,
                                 const ReplyBuilder& reply);

// Moves a quotation to the requested status and answers its DocumentView.
core::Result<json> transition_quotation(core::Connection& db, const state::Actor& actor, std::string_view id,
                                        std::string_view status);


}  // namespace quillance::commercial
