#pragma once
// The CSV shape shared by the import and the export of clients and catalogue items: the two
// templates (one ordered column list each), the decimal columns and their stored integers, the
// formula guard and the quoting of exported cells. Export and import read the same tables here,
// so an exported file is always an import file of the same entity.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillance::masterdata {

enum class ImportEntity { Clients, CatalogItems };

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// "clients" or "catalog_items", exactly; anything else is no entity.
std::optional<ImportEntity> parse_import_entity(std::string_view word);
// The entity's table name, which is also its word.
std::string_view entity_table(ImportEntity entity);
// The template's columns in order.
std::span<const std::string_view> template_columns(ImportEntity entity);
// "code" for clients, "reference" for catalogue items.
std::string_view key_column(ImportEntity entity);
// The column names joined by ";".
std::string header_line(ImportEntity entity);
// The empty template: byte-order mark, header line, CR LF.
std::string template_csv(ImportEntity entity);

// A catalogue column written as a decimal with two places and stored as an integer of
// hundredths under another name.
struct DecimalColumn {
  std::string_view column;  // in the file
  std::string_view stored;  // in the table
  std::int64_t max;         // largest stored value
};
// price_ht → price_cents, tax_percent → tax_bp, discount_percent → discount_bp, in this order.
std::span<const DecimalColumn> decimal_columns();
// The decimal column of that file name, if it is one.
const DecimalColumn* find_decimal_column(std::string_view column);

// An integer of hundredths as the export writes it: "9.50", "0.05", "20.00".
std::string format_hundredths(std::int64_t value);

// True when a spreadsheet could read the value as a formula or a control sequence: it begins
// with "=", "+", "-", "@", a tab or a carriage return.
bool is_guarded_lead(char c);
// The export's form of a text cell: an apostrophe in front of a value that begins with a guarded
// character, also when apostrophes stand before that character (a stored "'=x" is written
// "''=x"), so that the import's one removal always gives back exactly the stored text.
std::string guard_formula(std::string_view value);
// The import's reverse: one leading apostrophe removed when, after the apostrophes the cell
// begins with, a guarded character follows. "'+212…" gives "+212…"; "'abc" stays as it is.
std::string_view unguard_formula(std::string_view cell);

// Appends the value as one quoted cell: double quotes doubled, the whole wrapped in quotes.
void append_quoted_cell(std::string& out, std::string_view value);

}  // namespace quillance::masterdata
