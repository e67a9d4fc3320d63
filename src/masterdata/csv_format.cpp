/*
 * Holds the column tables of the two import templates and the text rules that go with them. The
 * header line, the key column and the table name follow from ImportEntity, so a caller settles the
 * entity once and passes it along. The export walks template_columns for each row, sends integer
 * decimals through format_hundredths and text through guard_formula, and closes each cell with
 * append_quoted_cell. The spans, names and pointers handed out from the tables refer to static
 * data, so callers may keep them.
 */
#include "masterdata/csv_format.hpp"

#include <algorithm>
#include <array>

#include "masterdata/field_rules.hpp"

namespace quillance::masterdata {

namespace {

// This order is both the header's and that of an exported row's cells. The export also looks its
// rows up by these names, and a name the row lacks gives an empty cell, not an error.
constexpr auto kClientColumns = std::to_array<std::string_view>(
    {"code", "type", "name", "ice", "if_number", "rc", "cnss", "address", "city", "country", "contact", "email", "phone",
     "mobile", "notes", "active"});

constexpr auto kCatalogColumns = std::to_array<std::string_view>(
    {"reference", "type", "name", "description", "unit", "price_ht", "tax_percent", "discount_percent", "active",
     "notes"});

constexpr auto kDecimalColumns = std::to_array<DecimalColumn>({
    {"price_ht", "price_cents", kMaxAmountCents},
    {"tax_percent", "tax_bp", kMaxRateBp},
    {"discount_percent", "discount_bp", kMaxRateBp},
});

}  // namespace

std::optional<ImportEntity> parse_import_entity(std::string_view word) {
  if (word == "clients") return ImportEntity::Clients;
  if (word == "catalog_items") return ImportEntity::CatalogItems;
  return std::nullopt;
}

std::string_view entity_table(ImportEntity entity) {
  return entity == ImportEntity::Clients ? "clients" : "catalog_items";
}

std::span<const std::string_view> template_columns(ImportEntity entity) {
  if (entity == ImportEntity::Clients) return kClientColumns;
  return kCatalogColumns;
}

std::string_view key_column(ImportEntity entity) { return entity == ImportEntity::Clients ? "code" : "reference"; }

std::string header_line(ImportEntity entity) {
  std::string out;
  for (auto column : template_columns(entity)) {
    if (!out.empty()) out += ';';
    out += column;
  }
  return out;
}

std::string template_csv(ImportEntity entity) {
  std::string out(kUtf8Bom);
  out += header_line(entity);
  out += "\r\n";
  return out;
}

std::span<const DecimalColumn> decimal_columns() { return kDecimalColumns; }

const DecimalColumn* find_decimal_column(std::string_view column) {
  for (const auto& d : kDecimalColumns) {
    if (d.column == column) return &d;
  }
  return nullptr;
}

std::string format_hundredths(std::int64_t value) {
  // The tables keep these values non-negative; a negative one still prints as a readable
  // number rather than as "0.-5".
  const bool negative = value < 0;
  // Adding 1 before negating keeps the smallest 64-bit value from overflowing: -5 becomes 4, then
  // 5, and prints as "-0.05".
  const auto magnitude = negative ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 100);
  out += '.';
  const auto cents = magnitude % 100;
  out += static_cast<char>('0' + cents / 10);
  out += static_cast<char>('0' + cents % 10);
  return out;
}

bool is_guarded_lead(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

namespace {

// The text after the apostrophes a value begins with.
std::string_view after_apostrophes(std::string_view value) {
  // For an empty or all-apostrophe value the search gives npos; capping it at the size makes
  // substr return an empty view instead of throwing.
  return value.substr(std::min(value.find_first_not_of('\''), value.size()));
}

}  // namespace

std::string guard_formula(std::string_view value) {
  const std::string_view rest = after_apostrophes(value);
  std::string out;
  if (!rest.empty() && is_guarded_lead(rest[0])) out += '\'';
  out += value;
  return out;
}

std::string_view unguard_formula(std::string_view cell) {
  const std::string_view rest = after_apostrophes(cell);
  // The size test requires a leading apostrophe: "=x" and "'abc" stay whole, while "''=x" loses
  // one and becomes "'=x".
  if (rest.size() < cell.size() && !rest.empty() && is_guarded_lead(rest[0])) cell.remove_prefix(1);
  return cell;
}

void append_quoted_cell(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace quillance::masterdata
