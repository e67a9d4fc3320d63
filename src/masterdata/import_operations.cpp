// imports.preview and imports.commit. The preview shows one page of what the file would do and
// a fingerprint of the whole result; the commit recomputes that result inside its write
// transaction, refuses it when a row is in error or anything differs from the preview, and then
// writes every row, their audit records and the run, all or nothing. A commit sent again with
// its request id answers the summary of the first one.
#include <algorithm>
#include <unordered_map>

#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/ids.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "masterdata/csv_import.hpp"
#include "masterdata/handlers.hpp"
#include "masterdata/records.hpp"
#include "masterdata/json_members.hpp"

namespace quillance::masterdata {

namespace {

constexpr const char* kFindRun = "SELECT fingerprint,summary,actor_id FROM import_runs WHERE request_id=?1";
constexpr const char* kInsertRun =
    "INSERT INTO import_runs(id,request_id,fingerprint,entity,summary,actor_id) VALUES(?1,?2,?3,?4,?5,?6)";


struct StoredRun {
  std::string fingerprint;
  std::string summary;
  std::string actor_id;
};

core::Result<std::optional<StoredRun>> find_run(core::Connection& db, std::string_view request_id) {
  auto st = db.prepare_cached(kFindRun);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, request_id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::optional<StoredRun>();
  return std::optional<StoredRun>(StoredRun{st->column_text(0), st->column_text(1), st->column_text(2)});
}

core::Status insert_run(core::Connection& db, const std::vector<core::SqlValue>& params) {
  auto st = db.prepare_cached(kInsertRun);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  if (auto r = st->run(); !r) return core::pass_db(r);
  return {};
}

// What identifies a commit for its replay: the file, the entity and the policy exactly as sent.
std::string request_fingerprint(const json& args, std::string_view entity) {
  return core::json_fingerprint(
      json{{"csv", member_or_null(args, "csv")}, {"entity", entity}, {"policy", member_or_null(args, "policy")}});
}

// Every decided row in file order: inserts get their real identifier, and an update of a row
// created earlier in the same file finds it under that identifier.
core::Status write_rows(core::Connection& db, const Actor& actor, const ImportValidation& v) {
  const std::string entity(entity_table(v.entity));
  std::unordered_map<std::string, std::string> created;
  for (const auto& row : v.rows) {
    if (row.action != ImportAction::Create && row.action != ImportAction::Update) continue;
    const std::string& row_id = row.record.at("id").get_ref<const std::string&>();
    std::string id;
    if (row.action == ImportAction::Create) {
      id = core::new_id();
      created.emplace(row_id, id);
    } else if (row_id.starts_with(kTemporaryIdPrefix)) {
      auto it = created.find(row_id);
      if (it == created.end()) return core::fail("STORAGE_ERROR");
      id = it->second;
    } else {
      id = row_id;
    }
    if (auto ok = write_import_row(db, v.entity, row.action, id, row.record); !ok) return ok;
    const char* action = row.action == ImportAction::Create ? "IMPORT_RECORD_CREATED" : "IMPORT_RECORD_UPDATED";
    if (auto audit = core::write_audit_with_context(db, actor.id, action, entity, id, {{"line", row.line}}); !audit) {
      return audit;
    }
  }
  return {};
}

}  // namespace

core::Status write_import_row(core::Connection& db, ImportEntity entity, ImportAction action, const std::string& id,
                              const json& record) {
  if (action != ImportAction::Create && action != ImportAction::Update) return core::fail("INVALID_INPUT");
  auto d = parse_record_entity(entity_table(entity));
  if (!d) return core::pass(d);
  if (!record.is_object()) return core::fail("INVALID_INPUT");
  // The statements name the entity's own fields; a key of the record outside them means the
  // reader and the writer disagree, and nothing of such a record is written.
  for (const auto& [key, value] : record.items()) {
    if (key == "id") continue;
    if (std::find((*d)->fields.begin(), (*d)->fields.end(), key) == (*d)->fields.end()) {
      return core::fail("INVALID_INPUT");
    }
  }
  auto values = read_record_fields(**d, record);
  if (!values) return core::pass(values);
  if (auto formats = check_record_formats(**d, *values); !formats) return formats;
  std::vector<core::SqlValue> params;
  params.reserve(values->size() + 1);
  params.emplace_back(id);
  for (auto& value : *values) params.push_back(std::move(value));
  return write_record_row(db, **d, action == ImportAction::Create ? RecordWrite::Insert : RecordWrite::Update,
                          params);
}

core::Result<json> preview_import(AppState& state, const Actor& /*actor*/, const json& args) {
  auto v = parse_import_csv(state.db, args);
  if (!v) return core::pass(v);
  auto page = import_page(v->rows, member_or_null(args, "page"));
  return json{{"fingerprint", validation_fingerprint(*v)},
              {"page", page.page},
              {"pages", page.pages},
              {"rows", std::move(page.rows)},
              {"summary", summary_json(v->summary)}};
}

core::Result<json> commit_import(AppState& state, const Actor& actor, const json& args) {
  auto entity_word = core::required_text(args, "entity");
  if (!entity_word) return core::pass(entity_word);
  auto entity = parse_import_entity(*entity_word);
  if (!entity) return core::fail("INVALID_INPUT");
  auto request_id = core::required_text(args, "request_id");
  if (!request_id) return core::pass(request_id);
  const std::string fingerprint = request_fingerprint(args, entity_table(*entity));

  auto& db = state.db;
  auto tx = core::Transaction::begin(db);
  if (!tx) return core::pass_db(tx);
  auto run = find_run(db, *request_id);
  if (!run) return core::pass(run);
  if (*run) {
    // A request id stands for one import by one user: the same file sent again by its author
    // gets the first answer; anything else under that id is another request.
    if ((*run)->fingerprint != fingerprint || (*run)->actor_id != actor.id) return core::fail("REQUEST_CONFLICT");
    json summary = json::parse((*run)->summary, nullptr, false);
    if (summary.is_discarded()) return std::unexpected(core::storage_error());
    return summary;
  }

  auto v = parse_import_csv(db, args);
  if (!v) return core::pass(v);
  if (v->summary.errors != 0) return core::fail("IMPORT_INVALID_ROWS");
  const json confirmed = member_or_null(args, "fingerprint");
  if (!confirmed.is_string() || confirmed.get_ref<const std::string&>() != validation_fingerprint(*v)) {
    return core::fail("IMPORT_CHANGED");
  }

  if (auto written = write_rows(db, actor, *v); !written) return core::pass(written);
  const std::string run_id = core::new_id();
  const json summary = summary_json(v->summary);
  const std::string entity_name(entity_table(*entity));
  if (auto ok = insert_run(db, {run_id, *request_id, fingerprint, entity_name, summary.dump(), actor.id}); !ok) {
    return core::pass(ok);
  }
  if (auto audit = core::write_audit_with_context(db, actor.id, "IMPORT_COMPLETED", entity_name, run_id, summary);
      !audit) {
    return core::pass(audit);
  }
  if (auto done = tx->commit(); !done) return core::pass_db(done);
  return summary;
}

}  // namespace quillance::masterdata
