#pragma once
// Reading and checking an import file of clients or catalogue items: the arguments, the limits,
// the header, and every column's value rules. The result is the file's rows, each with its
// converted record and its errors, in file order; matching them against the stored records is
// the next step and builds on this one.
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

// The file's text as received, byte-order mark included.
inline constexpr std::size_t kMaxImportBytes = 5'000'000;

enum class ImportPolicy { New, Ignore, Update };

// "new", "ignore" or "update", exactly.
std::optional<ImportPolicy> parse_import_policy(std::string_view word);

struct ImportRow {
  // The record's number in the file, the header being 1: CSV records, not physical lines.
  std::int64_t line = 0;
  // One key per template column (the decimal ones under their stored names), or {} when the
  // record has the wrong number of cells.
  json record = json::object();
  // "column: CODE" texts, or a bare code; empty when the row is valid.
  std::vector<std::string> errors;
};

struct ImportValidation {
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
core::Result<ImportValidation> parse_import_csv(core::Connection& db, const json& args);

}  // namespace quillance::masterdata
