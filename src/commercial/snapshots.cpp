// What a draft keeps of its client and of the issuing company, as they are at the save: later
// edits of either never reach a stored document.
#include "commercial/handlers.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kClientRow = "SELECT * FROM clients WHERE id=?1";
constexpr std::string_view kCompanyRecord = "SELECT value FROM settings WHERE key='company'";

}  // namespace

core::Result<std::string> client_snapshot(core::Connection& db, std::string_view client_id) {
  auto rows = core::query_json(db, kClientRow, {std::string(client_id)});
  if (!rows) return core::pass(rows);
  if (rows->empty()) return std::unexpected(core::storage_error());
  return (*rows)[0].dump(-1, ' ', false, json::error_handler_t::replace);
}

core::Result<std::string> load_company_settings(core::Connection& db) {
  auto st = db.prepare_cached(kCompanyRecord);
  if (!st) return core::pass_db(st);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row || st->column_type(0) != SQLITE_TEXT) return std::unexpected(core::storage_error());
  json company = json::parse(st->column_text(0), nullptr, /*allow_exceptions=*/false);
  // The company record is always an object when the system wrote it; anything else was edited
  // outside it and cannot take the print options.
  if (company.is_discarded() || !company.is_object()) return std::unexpected(core::storage_error());

  auto commercial = masterdata::load_commercial_settings(db);
  if (!commercial) return core::pass(commercial);
  if (commercial->is_object()) {
    if (auto logo = commercial->find("logo"); logo != commercial->end() && logo->is_boolean() && !logo->get<bool>()) company["logo"] = "";
    if (auto footer = commercial->find("footer");
        footer != commercial->end() && footer->is_string() && !footer->get_ref<const std::string&>().empty()) {
      company["footer"] = *footer;
    }
  }
  return company.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quillance::commercial
