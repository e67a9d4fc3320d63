#pragma once
// Master data and settings: clients, catalogue, users, roles, company, preferences, commercial
// settings, tax rates and payment methods. The one header other modules include.
//
// Documents and orders take from here what they store at drafting or validation time: the
// company snapshot, the client snapshot, the check that a client or catalogue item is active,
// the numbering rule of a document kind and the commercial defaults, and whether a VAT rate is
// offered. Every function works on the caller's connection, inside its transaction when one is
// open, and answers an error code on failure (storage failures mapped).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/operation.hpp"

namespace quillance::masterdata {

// name → handler of every operation this module serves.
state::OperationTable operations();

// ---------------------------------------------------------------------------------------------
// Company

// The company snapshot a new document or sales order stores, as compact JSON text: the stored
// 'company' settings object with `logo` set to "" when the commercial option `logo` is false
// and `footer` replaced by the commercial `footer` when that is a non-empty text; every other
// member passes through unchanged. "STORAGE_ERROR" when either record is missing or unreadable
// or the company record is not an object.
core::Result<std::string> load_company_settings(core::Connection& db);

// The company snapshot as a new document, order or delivery note stores it: the one of
// load_company_settings, where a non-empty logo text is replaced by "sha256:" + the lower-case
// hex SHA-256 of its data URL, the logo being inserted into company_logos (in the caller's
// transaction) when it is not there yet. Below schema version 11 the snapshot keeps its logo.
core::Result<std::string> take_company_snapshot(core::Connection& db);

// A stored company snapshot as it is handed out (replies, pages): a logo reference replaced by
// its data URL, giving the bytes the snapshot would have had with the logo embedded. Any other
// text, among them every snapshot stored before version 11, comes back as stored. A reference
// whose row is missing is "STORAGE_ERROR". Checks that compare snapshots compare stored texts.
core::Result<std::string> resolve_company_snapshot(core::Connection& db, const std::string& stored);
// The same on a row's "company_snapshot" member, when it is a text.
core::Status resolve_company_snapshot_in(core::Connection& db, json& row);

// ---------------------------------------------------------------------------------------------
// Clients and catalogue items

// The view or manage permission of a master-data entity word ("clients", "catalog_items",
// "users", "roles"), or "INVALID_INPUT". The gateway maps the word with it before it checks the
// session.
core::Result<std::string_view> entity_permissions(std::string_view word, bool manage);

// Success when a client with this id exists and is active; "INACTIVE_REFERENCE" otherwise (an
// unknown id and an archived client alike).
core::Status require_active_client(core::Connection& db, std::string_view client_id);

// The client snapshot: the client's row, every column by the row rules of core::query_json, as
// compact JSON text. "STORAGE_ERROR" when no client has the id. Archived clients are read too.
core::Result<std::string> client_snapshot(core::Connection& db, std::string_view client_id);

// require_active_client, then client_snapshot.
core::Result<std::string> active_client_snapshot(core::Connection& db, std::string_view client_id);

// Success when a catalogue item with this id exists and is active; "INACTIVE_REFERENCE" otherwise.
core::Status require_active_item(core::Connection& db, std::string_view item_id);

// What a document or order line copies of a catalogue item.
struct CatalogItemRef {
  std::string type;       // "product" or "service"
  std::string reference;  // the item's reference as stored
};
enum class ItemState { Any, Active };
// The item with this id (only an active one for ItemState::Active); nullopt when there is none.
core::Result<std::optional<CatalogItemRef>> find_catalog_item(core::Connection& db, std::string_view item_id,
                                                              ItemState state);

// ---------------------------------------------------------------------------------------------
// Commercial settings

// The stored 'commercial' settings record as parsed JSON, of any JSON type. "STORAGE_ERROR"
// when the row is missing, unreadable or not JSON. The database verification asks it too. The
// stored record is what the last save sent; no reader fills in a missing key.
core::Result<json> load_commercial_settings(core::Connection& db);

// The numbering of one document kind ("quotation", "invoice" or "credit").
struct NumberingRule {
  std::string prefix;   // trimmed
  std::int64_t digits;  // minimum width of the zero-padded sequence
  bool year;            // true: prefix-YYYY-sequence with one counter per year; false: prefix-sequence
};

// The rule of `kind` in a stored commercial record, read as number allocation reads it: the
// rule (record.numbering[kind]) and its prefix must be present, the prefix a text that passes
// core::required_text ("INVALID_INPUT"); `digits` a non-negative JSON integer and `year` a JSON
// boolean ("INVALID_NUMBERING"). Nothing is defaulted.
core::Result<NumberingRule> numbering_rule(const json& settings, std::string_view kind);

// A commercial settings record as the save accepts it.
struct CommercialSettings {
  NumberingRule quotation;
  NumberingRule invoice;
  NumberingRule credit;
  std::int64_t due_days = 0;      // 0..3650, days from a document's date to its default due date
  std::int64_t tax_bp = 0;        // default VAT rate of new lines
  std::string document_language;  // "fr" or "ar"
  std::string notes;              // default texts of new documents, trimmed
  std::string conditions;
  std::string footer;  // replaces the company footer in snapshots when not empty
  bool logo = true;    // false leaves the logo out of company snapshots
  std::string orientation;  // "portrait" or "landscape"
  std::string currency;     // always "MAD"
};

// Reads a record with every rule of commercial.settings.save, in their order: currency,
// document_language, orientation, logo, due_days, tax_bp (an integer naming an active tax rate:
// "INVALID_REFERENCE" otherwise), the three numbering rules (prefix of 1..12 characters A-Z and
// 0-9 once trimmed, the three different and none of "BC" and "BL", which sales orders and
// delivery notes carry; digits 2..8; year a boolean), then notes, conditions and footer.
// "INVALID_INPUT", "INVALID_REFERENCE", "INVALID_NUMBERING" or a storage code.
core::Result<CommercialSettings> read_commercial_settings(core::Connection& db, const json& record);

// ---------------------------------------------------------------------------------------------
// CSV exports

// The one formula guard of every CSV file the program writes: an apostrophe in front of a text
// that a spreadsheet could read as a formula or a control sequence (it begins with "=", "+",
// "-", "@", a tab or a carriage return, possibly after apostrophes), so that the cell shows the
// stored text instead of running it.
std::string guard_formula(std::string_view value);

// ---------------------------------------------------------------------------------------------
// Paged lists

// The two constant statements of one paged list over a filtered query. Both take ?1, the
// search text lower-cased by full Unicode rules ('' matches every row; compare it with
// unicode_lower(...) of the searched columns, core/text_case.hpp), and ?2, the status text
// as sent. count_sql answers one count; rows_sql lists the rows in order with
// "LIMIT ?3 OFFSET ?4".
struct PagedQuery {
  std::string_view count_sql;
  std::string_view rows_sql;
};

// Reads `page` (an integer, else 1), `page_size` (an integer, else 25, clamped to 1..100),
// `search` and `status` (optional texts of at most 2000 bytes once trimmed, "INVALID_INPUT"
// otherwise), counts, clamps the page to 1..pages and reads that page. Replies
// {rows, total, page, page_size, pages}, pages being at least 1. No transaction is opened.
core::Result<json> paged_rows(core::Connection& db, const PagedQuery& query, const json& args);

// ---------------------------------------------------------------------------------------------
// Tax rates

// Whether an active row of tax_rates has this rate.
core::Result<bool> is_active_tax_rate(core::Connection& db, std::int64_t rate_bp);

// CSV export of clients and catalogue items, and the empty import templates.
core::Result<json> export_records_csv(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> import_template(state::AppState& state, const state::Actor& actor, const json& args);

}  // namespace quillance::masterdata
