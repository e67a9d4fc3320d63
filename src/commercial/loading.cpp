// Reading stored documents back: one quotation, invoice or credit note with its lines and
// totals, and an accepted quotation as the conversions start from it.
#include "commercial/commercial.hpp"
#include "core/query.hpp"
#include "database/database.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kDocumentRow = "SELECT * FROM commercial_documents WHERE id=?1";
// Lines come out by their position column, so callers can show or copy them in the order they are
// given.
constexpr std::string_view kDocumentLines =
    "SELECT * FROM commercial_document_lines WHERE document_id=?1 ORDER BY position";
// The result may be empty; load_document then answers null for the totals instead of failing.
constexpr std::string_view kDocumentTotals = "SELECT * FROM document_totals WHERE document_id=?1";
// One row per tax rate, highest rate first. The tax is the sum of the tax stored on the lines, not
// a rate applied to the group's net, so the groups add up to the lines exactly: two lines at 2000
// with taxes of 333 and 334 give 667.
constexpr std::string_view kTaxGroups =
    "SELECT tax_bp,sum(net_cents) net_cents,sum(tax_cents) tax_cents FROM commercial_document_lines "
    "WHERE document_id=?1 GROUP BY tax_bp ORDER BY tax_bp DESC";
constexpr std::string_view kDeliveryBatch = "SELECT EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id=?1)";
constexpr std::string_view kQuotationRoute =
    "SELECT route_kind,order_id,invoice_id FROM quotation_routes WHERE quote_id=?1";

// A SQL NULL, like any value that is not a text, becomes nullopt, so an absent id never turns into
// an empty string.
std::optional<std::string> text_or_none(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace

// The kind must match exactly, so "Quotation" is INVALID_INPUT; "credit" with "view" gives
// "credits.view". The action is appended unchecked.
core::Result<std::string> document_permission(std::string_view kind, std::string_view action) {
  std::string family;
  if (kind == "quotation") family = "quotations";
  else if (kind == "invoice") family = "invoices";
  else if (kind == "credit") family = "credits";
  else return core::fail("INVALID_INPUT");
  return family + "." + std::string(action);
}

core::Result<json> load_document(core::Connection& db, std::string_view id) {
  const std::vector<core::SqlValue> key = {std::string(id)};
  auto document = core::query_json(db, kDocumentRow, key);
  if (!document) return core::pass(document);
  if (document->empty()) return core::fail("NOT_FOUND");
  // Works on the row in place, so it must come before the row is moved into the answer; if it
  // fails, the whole load fails.
  if (auto s = masterdata::resolve_company_snapshot_in(db, (*document)[0]); !s) return core::pass(s);
  auto lines = core::query_json(db, kDocumentLines, key);
  if (!lines) return core::pass(lines);
  auto totals = core::query_json(db, kDocumentTotals, key);
  if (!totals) return core::pass(totals);
  auto groups = core::query_json(db, kTaxGroups, key);
  if (!groups) return core::pass(groups);
  return json{{"document", std::move((*document)[0])},
              {"lines", std::move(*lines)},
              {"tax_groups", std::move(*groups)},
              {"totals", totals->empty() ? json(nullptr) : std::move((*totals)[0])}};
}

core::Result<bool> is_delivery_invoice(core::Connection& db, std::string_view invoice_id) {
  auto version = database::read_schema_version(db);
  if (!version) return core::pass(version);
  // On an older schema the answer is false before the batch table is named, since SQLite cannot
  // prepare a statement on a table that does not exist.
  if (*version < 8) return false;
  return core::exists(db, kDeliveryBatch, {std::string(invoice_id)});
}

// Unlike load_document, leaves the company snapshot as stored. A route already recorded is not an
// error here: it is handed out in the route fields for the caller to judge.
core::Result<AcceptedQuotation> read_accepted_quotation(core::Connection& db, std::string_view id) {
  const std::vector<core::SqlValue> key = {std::string(id)};
  auto document = core::query_json(db, kDocumentRow, key);
  if (!document) return core::pass(document);
  if (document->empty()) return core::fail("NOT_FOUND");
  json& row = (*document)[0];
  // An unknown id was NOT_FOUND above; an existing document of another kind or status stops here,
  // before its route and lines are read.
  if (row["kind"] != "quotation" || row["status"] != "accepted") return core::fail("INVALID_TRANSITION");
  auto route = core::query_json(db, kQuotationRoute, key);
  if (!route) return core::pass(route);
  auto lines = core::query_json(db, kDocumentLines, key);
  if (!lines) return core::pass(lines);
  AcceptedQuotation out;
  // row refers into document, so it must not be read after this move.
  out.document = std::move(row);
  out.lines = std::move(*lines);
  if (!route->empty()) {
    const json& r = (*route)[0];
    out.route_kind = text_or_none(r["route_kind"]);
    out.route_order_id = text_or_none(r["order_id"]);
    out.route_invoice_id = text_or_none(r["invoice_id"]);
  }
  return out;
}

}  // namespace quillance::commercial
