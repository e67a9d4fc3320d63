#pragma once
// Read-only connections beside the caller's, for the whole-file readings (the digest, the facts)
// that go faster cut into ranges read at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sqlite.hpp"

namespace quillance::recovery {

// The caller's file, when connections of its own can see exactly what the caller sees: a file
// database, no transaction open on the caller's connection unless `open_rows_known` (its
// uncommitted rows would be invisible to them), no temporary table that could stand in front of
// a table of the file, and a file of at least `min_file_bytes`.
std::optional<std::string> side_by_side_path(core::Connection& db, std::int64_t min_file_bytes, bool open_rows_known);

// `count` read-only connections on `path`, each inside a read transaction that has read the
// schema. nullopt when any step fails.
std::optional<std::vector<core::Connection>> open_side_readers(const std::string& path, unsigned count);

// PRAGMA data_version of the caller's connection: unchanged across the opening of the readers,
// nothing was committed between the caller's view and theirs.
std::optional<std::int64_t> data_version_of(core::Connection& db);

}  // namespace quillance::recovery
