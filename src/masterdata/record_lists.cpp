// Archiving and deletion of clients and catalogue items, the full lists of every kind and the
// paged, searchable index of clients and catalogue items.
#include <algorithm>

#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "core/text_case.hpp"
#include "masterdata/handlers.hpp"
#include "masterdata/masterdata.hpp"
#include "masterdata/records.hpp"
#include "state/sessions.hpp"

namespace quillance::masterdata {

namespace {

constexpr std::string_view kArchiveClient = "UPDATE clients SET active=0,updated_at=CURRENT_TIMESTAMP WHERE id=?1";
constexpr std::string_view kArchiveItem = "UPDATE catalog_items SET active=0,updated_at=CURRENT_TIMESTAMP WHERE id=?1";
constexpr std::string_view kDeleteClient = "DELETE FROM clients WHERE id=?1";
constexpr std::string_view kDeleteItem = "DELETE FROM catalog_items WHERE id=?1";
constexpr std::string_view kClientInUse = "SELECT EXISTS(SELECT 1 FROM commercial_documents WHERE client_id=?1)";
constexpr std::string_view kItemInUse = "SELECT EXISTS(SELECT 1 FROM commercial_document_lines WHERE item_id=?1)";

// The filtered lists of records.index. The search runs over the searched columns joined by one
// blank, lower-cased by Unicode rules like the search text itself. There is no index on name:
// a page is chosen by sorting row ids only, and only its rows are read whole.
#define QUILLANCE_CLIENT_FILTER                                                                     \
  "WHERE (?1='' OR instr(unicode_lower(code||' '||name||' '||ice||' '||phone||' '||email),?1)>0) " \
  "AND (?2='' OR ?2='all' OR CAST(active AS TEXT)=?2)"
#define QUILLANCE_ITEM_FILTER                                                                       \
  "WHERE (?1='' OR instr(unicode_lower(reference||' '||name||' '||description),?1)>0) "           \
  "AND (?2='' OR ?2='all' OR CAST(active AS TEXT)=?2)"
constexpr PagedQuery kClientIndex = {
    "SELECT count(*) FROM clients " QUILLANCE_CLIENT_FILTER,
    "SELECT * FROM clients WHERE rowid IN (SELECT rowid FROM clients " QUILLANCE_CLIENT_FILTER
    " ORDER BY name DESC,id LIMIT ?3 OFFSET ?4) ORDER BY name DESC,id"};
constexpr PagedQuery kItemIndex = {
    "SELECT count(*) FROM catalog_items " QUILLANCE_ITEM_FILTER,
    "SELECT * FROM catalog_items WHERE rowid IN (SELECT rowid FROM catalog_items " QUILLANCE_ITEM_FILTER
    " ORDER BY name DESC,id LIMIT ?3 OFFSET ?4) ORDER BY name DESC,id"};
#undef QUILLANCE_CLIENT_FILTER
#undef QUILLANCE_ITEM_FILTER

constexpr std::int64_t kDefaultPageSize = 25;
constexpr std::int64_t kMaxPageSize = 100;

// An integer argument, or the fallback when it is absent or not a JSON integer within int64.
std::int64_t integer_or(const json& args, std::string_view key, std::int64_t fallback) {
  auto v = core::read_int_field(args, key);
  return v ? *v : fallback;
}

core::Result<bool> exists(core::Connection& db, std::string_view sql, std::string_view id) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0) != 0;
}

core::Result<std::int64_t> count_rows(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0);
}

// The entity and its manage permission, then the id; users and roles are deactivated by
// saving them, never archived or deleted here.
core::Result<std::pair<const EntityDescriptor*, std::string>> archive_target(const Actor& actor, const json& args) {
  auto word = core::required_text(args, "entity");
  if (!word) return core::pass(word);
  auto d = parse_record_entity(*word);
  if (!d) return core::pass(d);
  if (auto allowed = state::require_permission(actor, (*d)->manage_permission); !allowed) return core::pass(allowed);
  auto id = core::required_text(args, "id");
  if (!id) return core::pass(id);
  if ((*d)->entity == Entity::Users || (*d)->entity == Entity::Roles) return core::fail("ARCHIVE_VIA_EDIT");
  return std::pair{*d, std::move(*id)};
}

core::Result<json> archive_or_delete_record(AppState& state, const Actor& actor, const json& args, bool remove) {
  auto target = archive_target(actor, args);
  if (!target) return core::pass(target);
  const bool clients = target->first->entity == Entity::Clients;
  const std::string& id = target->second;
  auto& db = state.db;
  auto tx = core::Transaction::begin(db);
  if (!tx) return core::pass_db(tx);
  if (remove) {
    // A document keeps its client and items for good; sales orders are held by their foreign
    // keys, which answer "INVALID_REFERENCE".
    auto used = exists(db, clients ? kClientInUse : kItemInUse, id);
    if (!used) return core::pass(used);
    if (*used) return core::fail("REFERENCE_IN_USE");
  }
  auto st = db.prepare_cached(remove ? (clients ? kDeleteClient : kDeleteItem) : (clients ? kArchiveClient : kArchiveItem));
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, std::string_view(id)); !b) return core::pass_db(b);
  if (auto r = st->run(); !r) return core::pass_db(r);
  if (db.changes() == 0) return core::fail("NOT_FOUND");
  if (auto audit = core::write_audit(db, actor.id, remove ? "RECORD_DELETED" : "RECORD_ARCHIVED", id); !audit) {
    return core::pass(audit);
  }
  if (auto done = tx->commit(); !done) return core::pass_db(done);
  return json{{"ok", true}};
}

}  // namespace

core::Result<json> paged_rows(core::Connection& db, const PagedQuery& query, const json& args) {
  std::int64_t page = integer_or(args, "page", 1);
  const std::int64_t page_size = std::clamp(integer_or(args, "page_size", kDefaultPageSize), std::int64_t{1}, kMaxPageSize);
  auto search = core::read_text_arg(args, "search");
  if (!search) return core::pass(search);
  auto status = core::read_text_arg(args, "status");
  if (!status) return core::pass(status);

  const std::vector<core::SqlValue> filter = {core::lower_text(*search), std::move(*status)};
  auto total = count_rows(db, query.count_sql, filter);
  if (!total) return core::pass(total);
  const std::int64_t pages = std::max<std::int64_t>(1, (*total + page_size - 1) / page_size);
  page = std::clamp(page, std::int64_t{1}, pages);

  std::vector<core::SqlValue> params = filter;
  params.emplace_back(page_size);
  params.emplace_back(page_size * (page - 1));
  auto rows = core::query_json(db, query.rows_sql, params);
  if (!rows) return core::pass(rows);
  return json{{"rows", std::move(*rows)}, {"total", *total}, {"page", page}, {"page_size", page_size}, {"pages", pages}};
}

core::Result<json> archive_record(AppState& state, const Actor& actor, const json& args) {
  return archive_or_delete_record(state, actor, args, false);
}

core::Result<json> delete_record(AppState& state, const Actor& actor, const json& args) {
  return archive_or_delete_record(state, actor, args, true);
}

core::Result<json> list_records(AppState& state, const Actor& actor, const json& args) {
  auto word = core::required_text(args, "entity");
  if (!word) return core::pass(word);
  auto d = parse_record_entity(*word);
  if (!d) return core::pass(d);
  if (auto allowed = state::require_permission(actor, (*d)->view_permission); !allowed) return core::pass(allowed);
  return core::query_json(state.db, (*d)->list_sql, {});
}

core::Result<json> index_records(AppState& state, const Actor& /*actor*/, const json& args) {
  // The gateway has already chosen the permission by this same exact word.
  const auto it = args.is_object() ? args.find("entity") : args.end();
  if (!args.is_object() || it == args.end() || !it->is_string()) return core::fail("INVALID_INPUT");
  const auto& entity = it->get_ref<const std::string&>();
  if (entity == "clients") return paged_rows(state.db, kClientIndex, args);
  if (entity == "catalog_items") return paged_rows(state.db, kItemIndex, args);
  return core::fail("INVALID_INPUT");
}

}  // namespace quillance::masterdata
