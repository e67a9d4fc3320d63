// Import files of clients and catalogue items: the arguments, the limits, the header and the
// value rules of every column. Row problems are collected per row; only problems of the file as
// a whole (or of the database) end the import.
#include <unordered_map>

#include "core/args.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "masterdata/csv_import.hpp"
#include "masterdata/csv_reader.hpp"
#include "masterdata/field_rules.hpp"

namespace quillance::masterdata {

namespace {

constexpr const char* kTaxRateActive = "SELECT EXISTS(SELECT 1 FROM tax_rates WHERE rate_bp=?1 AND active=1)";

// For each header cell, the index of the template column it names; "INVALID_CSV_HEADERS" unless
// the header names every column exactly once (after trimming, case and order as they come).
core::Result<std::vector<std::size_t>> match_header(const CsvRecord& header, std::span<const std::string_view> columns) {
  if (header.cell_count != columns.size()) return core::fail("INVALID_CSV_HEADERS");
  std::vector<std::size_t> column_of(header.cells.size());
  std::vector<bool> taken(columns.size(), false);
  for (std::size_t i = 0; i < header.cells.size(); ++i) {
    const std::string name = core::trim_unicode(header.cells[i]);
    std::size_t k = 0;
    while (k < columns.size() && columns[k] != name) ++k;
    if (k == columns.size() || taken[k]) return core::fail("INVALID_CSV_HEADERS");
    taken[k] = true;
    column_of[i] = k;
  }
  return column_of;
}

const std::string* text_of(const json& record, std::string_view key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool passes_required_text(const json& record, std::string_view key) {
  const std::string* value = text_of(record, key);
  return value != nullptr && core::bounded_text(*value, core::kMaxTextBytes, /*required=*/true).has_value();
}

bool text_is_one_of(const json& record, std::string_view key, std::string_view a, std::string_view b) {
  const std::string* value = text_of(record, key);
  return value != nullptr && (*value == a || *value == b);
}

std::string column_error(std::string_view column, std::string_view code) {
  std::string out(column);
  out += ": ";
  out += code;
  return out;
}

// The checks that follow the cell check, in their fixed order. Only the tax-rate lookup can
// fail the whole import.
core::Status check_values(ImportEntity entity, ImportRow& row, const TaxRateCheck& tax_rate_active) {
  json& record = row.record;
  auto& errors = row.errors;
  const bool catalog = entity == ImportEntity::CatalogItems;

  if (catalog) {
    for (const auto& decimal : decimal_columns()) {
      const std::string* cell = text_of(record, decimal.column);
      auto value = parse_import_decimal(cell ? std::string_view(*cell) : std::string_view(), decimal.max);
      record.erase(std::string(decimal.column));
      if (value) record[std::string(decimal.stored)] = *value;
      else errors.push_back(column_error(decimal.column, "INVALID_DECIMAL"));
    }
  }

  if (const std::string* active = text_of(record, "active"); active && (*active == "0" || *active == "1")) {
    record["active"] = *active == "1" ? 1 : 0;
  } else {
    errors.emplace_back("active: INVALID_INPUT");
  }

  for (std::string_view column : {key_column(entity), std::string_view("name"), std::string_view("type")}) {
    if (!passes_required_text(record, column)) errors.push_back(column_error(column, "REQUIRED"));
  }

  if (catalog) {
    if (!text_is_one_of(record, "type", "product", "service")) errors.emplace_back("type: INVALID_INPUT");
    if (!passes_required_text(record, "unit")) errors.emplace_back("unit: REQUIRED");
    if (auto it = record.find("tax_bp"); it != record.end()) {
      auto active = tax_rate_active(it->get<std::int64_t>());
      if (!active) return core::pass(active);
      if (!*active) errors.emplace_back("tax_percent: INVALID_REFERENCE");
    }
  } else {
    if (!text_is_one_of(record, "type", "individual", "company")) errors.emplace_back("type: INVALID_INPUT");
    const std::string* ice = text_of(record, "ice");
    if (ice == nullptr || !is_valid_ice(*ice)) errors.emplace_back("ice: INVALID_ICE");
    const std::string* email = text_of(record, "email");
    if (email == nullptr || !is_valid_email(*email)) errors.emplace_back("email: INVALID_EMAIL");
  }
  return {};
}

}  // namespace

std::optional<ImportPolicy> parse_import_policy(std::string_view word) {
  if (word == "new") return ImportPolicy::New;
  if (word == "ignore") return ImportPolicy::Ignore;
  if (word == "update") return ImportPolicy::Update;
  return std::nullopt;
}

std::optional<std::int64_t> parse_import_decimal(std::string_view text, std::int64_t max) {
  // "," and "." both mark the decimals, so "7,5" and "7.5" read alike; a second mark of either
  // kind makes the text unreadable.
  const std::size_t mark = text.find_first_of(".,");
  const std::string_view whole = text.substr(0, mark);
  const std::string_view fraction = mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1);
  if (fraction.find_first_of(".,") != std::string_view::npos) return std::nullopt;
  if (whole.empty() || fraction.size() > 2) return std::nullopt;
  auto digits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;

  // Anything past max fails, so the running value never needs more than max × 10 + 9.
  std::int64_t units = 0;
  for (char c : whole) {
    units = units * 10 + (c - '0');
    if (units > max) return std::nullopt;
  }
  std::int64_t hundredths = 0;
  if (!fraction.empty()) hundredths += (fraction[0] - '0') * 10;
  if (fraction.size() == 2) hundredths += fraction[1] - '0';
  if (units > (max - hundredths) / 100) return std::nullopt;
  return units * 100 + hundredths;
}

core::Result<std::vector<ImportRow>> read_import_rows(ImportEntity entity, std::string_view csv,
                                                      const TaxRateCheck& tax_rate_active) {
  if (csv.starts_with(kUtf8Bom)) csv.remove_prefix(kUtf8Bom.size());
  const auto columns = template_columns(entity);
  auto read = parse_csv_records(csv, columns.size());
  if (!read) return core::pass(read);
  const auto& records = read->records;
  if (records.size() < 2) return core::fail("EMPTY_IMPORT");
  auto column_of = match_header(records.front(), columns);
  if (!column_of) return core::pass(column_of);
  const auto& header = records.front().cells;

  std::vector<ImportRow> rows;
  rows.reserve(records.size() - 1);
  for (std::size_t r = 1; r < records.size(); ++r) {
    ImportRow& row = rows.emplace_back();
    row.line = static_cast<std::int64_t>(r) + 1;
    const CsvRecord& record = records[r];
    if (record.cell_count != columns.size()) {
      row.errors.emplace_back("INVALID_COLUMN_COUNT");
      continue;
    }
    for (std::size_t i = 0; i < record.cells.size(); ++i) {
      // The export puts an apostrophe before a value a spreadsheet would run; it is not part of
      // the value.
      const std::string_view cell = unguard_formula(record.cells[i]);
      if (cell.size() > core::kMaxTextBytes || core::has_control_char(cell)) {
        row.errors.push_back(column_error(header[i], "INVALID_INPUT"));
      }
      row.record[std::string(columns[(*column_of)[i]])] = core::trim_unicode(cell);
    }
    if (auto checked = check_values(entity, row, tax_rate_active); !checked) return core::pass(checked);
  }
  return rows;
}

core::Result<ImportFile> read_import_file(core::Connection& db, const json& args) {
  auto entity_word = core::required_text(args, "entity");
  if (!entity_word) return core::pass(entity_word);
  auto entity = parse_import_entity(*entity_word);
  if (!entity) return core::fail("INVALID_INPUT");
  auto policy_word = core::required_text(args, "policy");
  if (!policy_word) return core::pass(policy_word);
  auto policy = parse_import_policy(*policy_word);
  if (!policy) return core::fail("INVALID_INPUT");
  auto csv_it = args.find("csv");
  if (csv_it == args.end() || !csv_it->is_string()) return core::fail("INVALID_INPUT");
  const std::string& csv = csv_it->get_ref<const std::string&>();
  if (csv.size() > kMaxImportBytes) return core::fail("IMPORT_LIMIT");
  // Parsed request text is always UTF-8; a value built in-process might not be, and would break
  // every reply that carries its cells.
  if (!core::is_valid_utf8(csv)) return core::fail("INVALID_INPUT");

  // Files repeat a handful of rates over thousands of rows: each is looked up once.
  std::unordered_map<std::int64_t, bool> known;
  TaxRateCheck tax_rate_active = [&](std::int64_t rate_bp) -> core::Result<bool> {
    if (auto it = known.find(rate_bp); it != known.end()) return it->second;
    auto st = db.prepare_cached(kTaxRateActive);
    if (!st) return core::pass_db(st);
    if (auto bound = st->bind(1, rate_bp); !bound) return core::pass_db(bound);
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row) return core::fail("STORAGE_ERROR");
    const bool active = st->column_int64(0) == 1;
    known.emplace(rate_bp, active);
    return active;
  };

  auto rows = read_import_rows(*entity, csv, tax_rate_active);
  if (!rows) return core::pass(rows);
  return ImportFile{*entity, *policy, std::move(*rows)};
}

}  // namespace quillance::masterdata
