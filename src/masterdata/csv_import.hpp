#pragma once
// Importing clients or catalogue items from a CSV file: reading and checking the file (the
// arguments, the limits, the header and every column's value rules), matching its rows against
// the stored records and against each other, the summary, the fingerprints that tie a commit to
// the preview it confirms, and the writing of one row.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "masterdata/csv_format.hpp"

namespace quillance::masterdata {

// The id an import gives a row it will create, before the row exists: this prefix and the
// row's number from 1.
inline constexpr std::string_view kTemporaryIdPrefix = "__import_";

// The file's text as received, byte-order mark included.
inline constexpr std::size_t kMaxImportBytes = 5'000'000;

enum class ImportPolicy { New, Ignore, Update };

// "new", "ignore" or "update", exactly.
std::optional<ImportPolicy> parse_import_policy(std::string_view word);

// What the import does with a row; Pending until the row is matched.
enum class ImportAction { Pending, Create, Update, Ignore, Error };

// "create", "update", "ignore", "error" ("" while pending).
std::string_view action_name(ImportAction action);

struct ImportRow {
  // The record's number in the file, the header being 1: CSV records, not physical lines.
  std::int64_t line = 0;
  ImportAction action = ImportAction::Pending;
  // The row found at least one stored or earlier row to compare with, whatever came of it.
  bool duplicate = false;
  // One key per template column (the decimal ones under their stored names), or {} when the
  // record has the wrong number of cells.
  json record = json::object();
  // "column: CODE" texts, or a bare code; empty when the row is valid.
  std::vector<std::string> errors;
};

// The file as read and checked, before matching.
struct ImportFile {
  ImportEntity entity = ImportEntity::Clients;
  ImportPolicy policy = ImportPolicy::New;
  std::vector<ImportRow> rows;
};

// Whether an active tax rate of that many basis points exists; a failure ends the import.
using TaxRateCheck = std::function<core::Result<bool>(std::int64_t rate_bp)>;

// A decimal cell in hundredths: digits, then optionally "." or "," and at most two digits;
// no sign, no blank, no thousands separator. nullopt when unreadable or above max.
std::optional<std::int64_t> parse_import_decimal(std::string_view text, std::int64_t max);

// The file's rows from its text (byte-order mark included, size already checked): the reader,
// "EMPTY_IMPORT", "INVALID_CSV_HEADERS", then every row's checks. No database.
core::Result<std::vector<ImportRow>> read_import_rows(ImportEntity entity, std::string_view csv,
                                                      const TaxRateCheck& tax_rate_active);

// The arguments {entity, policy, csv} in this order ("INVALID_INPUT"; "IMPORT_LIMIT" above
// kMaxImportBytes), then read_import_rows with the tax rates of the database. Writes nothing.
core::Result<ImportFile> read_import_file(core::Connection& db, const json& args);

// One row of the comparison set as matching sees it, its values normalized once: the id, the
// ICE exactly as stored (clients; "" is never looked up), the normalized key and the identity
// signature.
struct ComparisonRow {
  std::string id;
  std::string ice;
  std::string key;
  std::optional<std::string> signature;
};
ComparisonRow comparison_row(ImportEntity entity, const json& row);

// Every row of the entity's table, in id order, as matching sees it, and the fingerprint of the
// table: the SHA-256 of the compact JSON array of all its rows, every column, as query_json
// gives them. One reading of the table; only the few matching columns of a row are kept.
struct StoredRows {
  std::vector<ComparisonRow> rows;
  std::string fingerprint;
};
core::Result<StoredRows> load_stored_rows(core::Connection& db, ImportEntity entity);

// Matching. Each row without errors, in file order, is compared with the comparison set: the
// stored rows (JSON objects, in id order) as they will stand after the rows before it. The first
// of ICE (clients), normalized key and identity signature that finds any candidate decides: none
// → "create" (temporary id "__import_<n>", appended to the set); two or more →
// "AMBIGUOUS_DUPLICATE"; exactly one → by the policy ("ignore"; "update", or
// "DUPLICATE_REFERENCE" when another row already bears the record's key; "new": the key made
// unique with "-IMP-<k>", then "create"). Rows with errors become "error" without id.
void match_import_rows(ImportEntity entity, ImportPolicy policy, std::vector<ComparisonRow> stored,
                       std::vector<ImportRow>& rows);
// The same over stored rows given as JSON objects.
void match_import_rows(ImportEntity entity, ImportPolicy policy, const json& stored_rows, std::vector<ImportRow>& rows);

// A JSON text's words (split at Unicode White_Space) joined by one space, lower-cased with the
// full Unicode rule; "" for any other value.
std::string normalized_value_text(const json& value);
// The normalized type, name, unit and description of an item, or type, name, address, city,
// country and email of a client, joined by U+001F; none for a client without address or city.
std::optional<std::string> identity_signature(ImportEntity entity, const json& row);

// What an import does, counted from its decided rows. `duplicates` counts the rows that found a
// candidate, whatever came of it.
struct ImportSummary {
  std::int64_t total = 0;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::int64_t ignored = 0;
  std::int64_t errors = 0;
  std::int64_t duplicates = 0;
  std::int64_t valid() const { return total - errors; }
  bool operator==(const ImportSummary&) const = default;
};
ImportSummary count_import_rows(const std::vector<ImportRow>& rows);
// {created, duplicates, errors, ignored, total, updated, valid}.
json summary_json(const ImportSummary& summary);
// summary_json of count_import_rows.
json import_summary(const std::vector<ImportRow>& rows);
// {action, errors, line, record}.
json import_row_json(const ImportRow& row);

inline constexpr std::size_t kImportPageSize = 100;

// One page of rows for the preview: `page` from the argument (a JSON integer of 0 or more, 0
// read as 1; anything else 1), `pages` = ceil(rows / 100), `rows` that page's rows (empty past
// the end).
struct ImportPage {
  std::int64_t page = 1;
  std::int64_t pages = 0;
  json rows = json::array();
};
ImportPage import_page(const std::vector<ImportRow>& rows, const json& page_arg);

// The whole result of an import file against the table as it stands.
struct ImportValidation {
  ImportEntity entity = ImportEntity::Clients;
  ImportPolicy policy = ImportPolicy::New;
  std::vector<ImportRow> rows;  // decided
  ImportSummary summary;
  std::string database_fingerprint;
};

// read_import_file, then the stored rows (one reading: "SELECT * FROM <table> ORDER BY id"),
// the matching and the summary. Writes nothing.
core::Result<ImportValidation> parse_import_csv(core::Connection& db, const json& args);

// The preview fingerprint: json_fingerprint of {database_fingerprint, rows (every row, as
// import_row_json gives it), summary}, written out row by row rather than built whole.
std::string validation_fingerprint(const ImportValidation& validation);

// Writes one decided row ("create" or "update") on the caller's transaction with the writer of
// records.save: the columns are the entity's fixed fields, never the record's keys, and a record
// holding a key outside its template (besides "id") is refused with "INVALID_INPUT" before
// anything is written. The values pass the rules of records.save again; constraint failures are
// mapped ("DUPLICATE_REFERENCE").
core::Status write_import_row(core::Connection& db, ImportEntity entity, ImportAction action, const std::string& id,
                              const json& record);

}  // namespace quillance::masterdata
