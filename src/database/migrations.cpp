#include "database/migrations.hpp"

#include <string>

namespace quillance::database {

const std::vector<std::string_view>& migration_scripts() {
  static const std::vector<std::string_view> scripts = [] {
    std::vector<std::string_view> out;
    for (const EmbeddedScript& s : embedded_migration_files()) {
      // A gap in the numbering ends the list: a script never runs without all those before it.
      if (s.version != static_cast<int>(out.size()) + 1) break;
      out.emplace_back(reinterpret_cast<const char*>(s.data), s.size);
    }
    return out;
  }();
  return scripts;
}

core::Status migrate_database(core::Connection& db, std::uint64_t from_version) {
  if (from_version > kLatestSchemaVersion) return core::fail("INCOMPATIBLE_DATABASE");
  const auto& scripts = migration_scripts();
  for (std::uint64_t n = from_version + 1; n <= kLatestSchemaVersion; ++n) {
    if (n > scripts.size()) return core::fail("STORAGE_ERROR");
    std::string batch = "BEGIN IMMEDIATE;";
    batch.append(scripts[n - 1]);
    batch.append("COMMIT;");
    if (!db.exec(batch)) {
      // Whatever failed, the transaction of this script must not stay open; a failing
      // rollback has nothing left to undo.
      (void)db.exec("ROLLBACK;");
      return core::fail("STORAGE_ERROR");
    }
  }
  return {};
}

}  // namespace quillance::database
