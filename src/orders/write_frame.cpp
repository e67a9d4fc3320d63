// The request frame of order writes and the snapshots they take.
#include "orders/write_frame.hpp"

#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"
#include "orders/detail.hpp"

namespace quillance::orders {

namespace {

constexpr const char* kSelectClient = "SELECT * FROM clients WHERE id=?1";
constexpr const char* kSelectCompany = "SELECT value FROM settings WHERE key='company'";

}  // namespace

core::Result<std::optional<json>> replay_of(core::Connection& db, std::string_view request_id,
                                            std::string_view operation, const state::Actor& actor,
                                            std::string_view fingerprint) {
  auto found = core::find_sales_request(db, request_id, actor.id, operation, fingerprint);
  if (!found) return core::pass(found);
  if (!*found) return std::optional<json>();
  auto detail = load_order_detail(db, (*found)->entity_id);
  if (!detail) return core::pass(detail);
  (*detail)["replayed"] = true;
  return std::optional<json>(std::move(*detail));
}

core::Status record_order_request(core::Connection& db, std::string_view request_id, std::string_view operation,
                                  const state::Actor& actor, std::string_view fingerprint, std::string_view order_id) {
  return core::record_sales_request(db, request_id, operation, actor.id, fingerprint, "order", order_id);
}

core::Result<std::string> client_snapshot(core::Connection& db, std::string_view client_id) {
  auto rows = core::query_json(db, kSelectClient, {std::string(client_id)});
  if (!rows) return core::pass(rows);
  if (rows->empty()) return std::unexpected(core::storage_error());
  return rows->front().dump(-1, ' ', false, json::error_handler_t::replace);
}

core::Result<std::string> company_snapshot(core::Connection& db) {
  auto st = db.prepare_cached(kSelectCompany);
  if (!st) return core::pass_db(st);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row || st->column_type(0) != SQLITE_TEXT) return std::unexpected(core::storage_error());
  json company = json::parse(st->column_text(0), nullptr, /*allow_exceptions=*/false);
  // Every document keeps an object here; another JSON type was written outside the program.
  if (company.is_discarded() || !company.is_object()) return std::unexpected(core::storage_error());
  auto commercial = masterdata::load_commercial_settings(db);
  if (!commercial) return core::pass(commercial);
  if (commercial->is_object()) {
    if (auto logo = commercial->find("logo"); logo != commercial->end() && logo->is_boolean() && !logo->get<bool>()) {
      company["logo"] = "";
    }
    if (auto footer = commercial->find("footer");
        footer != commercial->end() && footer->is_string() && !footer->get_ref<const std::string&>().empty()) {
      company["footer"] = *footer;
    }
  }
  return company.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quillance::orders
