// What documents and orders read of clients and catalogue items when they are drafted or
// confirmed: whether the row is active, the client snapshot and an item's type and reference.
#include "core/args.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::masterdata {

namespace {

// The star puts every column of clients into the snapshot text, so a column added to the table
// also appears in later snapshots.
constexpr std::string_view kClientRow = "SELECT * FROM clients WHERE id=?1";
constexpr std::string_view kAnyItem = "SELECT type,reference FROM catalog_items WHERE id=?1";
constexpr std::string_view kActiveItem = "SELECT type,reference FROM catalog_items WHERE id=?1 AND active=1";

}  // namespace

core::Status require_active_client(core::Connection& db, std::string_view client_id) {
  return core::require_active(db, core::ActiveTable::Clients, client_id);
}

core::Status require_active_item(core::Connection& db, std::string_view item_id) {
  return core::require_active(db, core::ActiveTable::CatalogItems, item_id);
}

// Does not look at the active flag, so an archived client still gets a snapshot. An id with no row
// is answered as a storage error, not as a refused reference.
core::Result<std::string> client_snapshot(core::Connection& db, std::string_view client_id) {
  auto rows = core::query_json(db, kClientRow, {std::string(client_id)});
  if (!rows) return core::pass(rows);
  if (rows->empty()) return std::unexpected(core::storage_error());
  // The replace handler turns invalid UTF-8 into U+FFFD where the default one would throw.
  return rows->front().dump(-1, ' ', false, json::error_handler_t::replace);
}

// The active test must come first: it answers unknown and archived ids alike with
// INACTIVE_REFERENCE, before client_snapshot could turn an unknown one into STORAGE_ERROR.
core::Result<std::string> active_client_snapshot(core::Connection& db, std::string_view client_id) {
  if (auto active = require_active_client(db, client_id); !active) return core::pass(active);
  return client_snapshot(db, client_id);
}

// No matching row is a success holding an empty optional, not an error. With ItemState::Active an
// archived item and an unknown one look the same to the caller.
core::Result<std::optional<CatalogItemRef>> find_catalog_item(core::Connection& db, std::string_view item_id,
                                                              ItemState state) {
  auto st = db.prepare_cached(state == ItemState::Active ? kActiveItem : kAnyItem);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, item_id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::optional<CatalogItemRef>();
  return std::optional<CatalogItemRef>(CatalogItemRef{st->column_text(0), st->column_text(1)});
}

}  // namespace quillance::masterdata
