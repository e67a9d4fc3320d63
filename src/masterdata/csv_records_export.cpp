// CSV texts of clients and catalogue items: the export of the records a list shows, and the
// empty import template. Both are written in the import's own shape, so an exported file goes
// back in unchanged.
#include "core/args.hpp"
#include "core/query.hpp"
#include "masterdata/csv_format.hpp"
#include "core/text_case.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::masterdata {

namespace {

// One row past the limit tells that there are more.
constexpr std::size_t kMaxExportRows = 10'000;

constexpr const char* kExportClients =
    "SELECT * FROM clients WHERE (?1='' OR instr(unicode_lower"
    "(name||' '||code||' '||ice||' '||phone||' '||email),?1)>0) AND (?2='' OR ?2='all' OR CAST(active AS TEXT)=?2) "
    "ORDER BY name,id LIMIT 10001";

constexpr const char* kExportCatalogItems =
    "SELECT * FROM catalog_items WHERE (?1='' OR instr(unicode_lower"
    "(name||' '||reference||' '||description),?1)>0) AND (?2='' OR ?2='all' OR CAST(active AS TEXT)=?2) "
    "ORDER BY name,id LIMIT 10001";

core::Result<ImportEntity> read_entity(const json& args) {
  auto word = core::required_text(args, "entity");
  if (!word) return core::pass(word);
  auto entity = parse_import_entity(*word);
  if (!entity) return core::fail("INVALID_INPUT");
  return *entity;
}

std::string json_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_row(std::string& out, ImportEntity entity, const json& row) {
  bool first = true;
  for (std::string_view column : template_columns(entity)) {
    if (!first) out += ';';
    first = false;
    // Decimal columns are numbers the export writes itself: nothing to guard.
    if (const DecimalColumn* decimal = find_decimal_column(column)) {
      auto it = row.find(decimal->stored);
      if (it == row.end()) append_quoted_cell(out, "");
      else if (it->is_number_integer()) append_quoted_cell(out, format_hundredths(it->get<std::int64_t>()));
      else append_quoted_cell(out, json_text(*it));
      continue;
    }
    auto it = row.find(column);
    append_quoted_cell(out, guard_formula(it == row.end() ? std::string() : json_text(*it)));
  }
  out += "\r\n";
}

}  // namespace

core::Result<json> export_records_csv(state::AppState& state, const state::Actor& /*actor*/, const json& args) {
  auto entity = read_entity(args);
  if (!entity) return core::pass(entity);
  auto search = core::read_text_arg(args, "search");
  if (!search) return core::pass(search);
  auto status = core::read_text_arg(args, "status");
  if (!status) return core::pass(status);

  const char* sql = *entity == ImportEntity::Clients ? kExportClients : kExportCatalogItems;
  auto rows = core::query_json(state.db, sql, {core::lower_text(*search), *status});
  if (!rows) return core::pass(rows);
  if (rows->size() > kMaxExportRows) return core::fail("EXPORT_LIMIT");

  std::string csv = template_csv(*entity);
  for (const auto& row : *rows) append_row(csv, *entity, row);
  return json{{"csv", std::move(csv)}};
}

core::Result<json> import_template(state::AppState& /*state*/, const state::Actor& /*actor*/, const json& args) {
  auto entity = read_entity(args);
  if (!entity) return core::pass(entity);
  return json{{"csv", template_csv(*entity)}};
}

}  // namespace quillance::masterdata
