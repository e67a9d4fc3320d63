// The whole result of an import file against the table as it stands: the stored rows read once,
// the matching, the summary, and the two fingerprints that let a commit prove that it writes
// exactly what its preview showed.
#include "core/query.hpp"
#include "core/requests.hpp"
#include "masterdata/csv_import.hpp"

namespace quillance::masterdata {

namespace {

// Every column of every row, in id order: the fingerprint covers what a change by anyone touches,
// updated_at included.
constexpr const char* kStoredClients = "SELECT * FROM clients ORDER BY id";
constexpr const char* kStoredItems = "SELECT * FROM catalog_items ORDER BY id";

// The compact text json_fingerprint hashes.
void append_compact(std::string& out, const json& value) {
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

core::Result<StoredRows> load_stored_rows(core::Connection& db, ImportEntity entity) {
  StoredRows out;
  // The table's JSON array is written out as its rows pass, so that the table is never held
  // whole: only its text (for the hash) and the matching columns stay.
  std::string text = "[";
  auto read = core::for_each_json_row(db, entity == ImportEntity::Clients ? kStoredClients : kStoredItems, {},
                                      [&](json& row) -> core::Status {
                                        if (!out.rows.empty()) text += ',';
                                        append_compact(text, row);
                                        out.rows.push_back(comparison_row(entity, row));
                                        return {};
                                      });
  if (!read) return core::pass(read);
  text += ']';
  out.fingerprint = core::sha256_hex(text);
  return out;
}

core::Result<ImportValidation> parse_import_csv(core::Connection& db, const json& args) {
  auto file = read_import_file(db, args);
  if (!file) return core::pass(file);
  auto stored = load_stored_rows(db, file->entity);
  if (!stored) return core::pass(stored);
  ImportValidation out{file->entity, file->policy, std::move(file->rows), {}, std::move(stored->fingerprint)};
  match_import_rows(out.entity, out.policy, std::move(stored->rows), out.rows);
  out.summary = count_import_rows(out.rows);
  return out;
}

std::string validation_fingerprint(const ImportValidation& validation) {
  // The keys in ascending order, as the JSON object {database_fingerprint, rows, summary} is
  // written.
  std::string text = "{\"database_fingerprint\":";
  append_compact(text, json(validation.database_fingerprint));
  text += ",\"rows\":[";
  bool first = true;
  for (const auto& row : validation.rows) {
    if (!first) text += ',';
    first = false;
    append_compact(text, import_row_json(row));
  }
  text += "],\"summary\":";
  append_compact(text, summary_json(validation.summary));
  text += '}';
  return core::sha256_hex(text);
}

}  // namespace quillance::masterdata
