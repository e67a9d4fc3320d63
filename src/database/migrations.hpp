#pragma once
// The migration scripts, compiled in as exact bytes, and the runner that applies them.
//
// Script n brings the schema from version n-1 to n. The verification replays the scripts into
// memory and compares the stored CREATE texts byte for byte, so a released script never changes,
// not even in a line end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace quillance::database {

inline constexpr std::uint64_t kLatestSchemaVersion = 11;

struct EmbeddedScript {
  int version;
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file, in the order of its number (defined by the generated source).
std::span<const EmbeddedScript> embedded_migration_files();

// MIGRATIONS: scripts 1..n as texts, n being the highest number present without a gap from 1.
const std::vector<std::string_view>& migration_scripts();

// Applies scripts from_version+1 .. kLatestSchemaVersion, each as "BEGIN IMMEDIATE;" + script +
// "COMMIT;". "INCOMPATIBLE_DATABASE" above the latest version (nothing executed); "STORAGE_ERROR" when a script
// fails (it is rolled back; the scripts before it stay committed).
core::Status migrate_database(core::Connection& db, std::uint64_t from_version);

}  // namespace quillance::database
