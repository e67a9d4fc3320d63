#pragma once
// What the digest's two routes share: how a table's rows are written as the digest's input, and
// the side-by-side route itself. Private to the module.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "recovery/digest.hpp"

namespace quillance::recovery {

// Written text goes to its destination once it passes this size.
inline constexpr std::size_t kFlushBytes = 1 << 16;

// Each member's `"name":` in byte order of the column names, whatever the table's own column
// order; two result columns of one name make one member holding the later value, as a row
// object does. `writer_failed` when a name is not UTF-8 (it has no canonical form).
struct RowShape {
  std::vector<int> members;
  std::vector<std::string> keys;
  bool writer_failed = false;
};
RowShape row_shape(const core::Statement& st);

// Where written text goes whenever it passes the flush size: the hash, or a chunk's queue.
using Flush = std::function<bool(std::string& out)>;

// The rows the statement gives, as row objects separated by ",", onto `out`.
core::Status write_row_objects(core::Statement& st, const RowShape& shape, std::string& out, const Flush& flush);

// The statement that reads a table's rows in rowid order, of one rowid range (?1 to ?2) or all.
std::string row_query(const std::string& name, bool rowid_range);

// Whether the side-by-side route can give the caller's own view, on a file big enough for the
// extra connections to pay off: the file's path when it can.
std::optional<std::string> parallel_path(core::Connection& db, const DigestTuning& tuning, bool open_rows_known);

// The digest read side by side on readers of the file at `path`, or nothing when this route
// cannot answer (the caller's connection then reads alone, and gives every error). With
// `committed` (pair mode, inside the caller's write transaction) the same reading also gives the
// digest of what is committed.
std::optional<std::string> parallel_digest(core::Connection& db, const std::vector<std::string>& tables,
                                           const DigestTuning& tuning, const std::string& path,
                                           std::int64_t version_before, DigestReport* report,
                                           const OpenRows* open_rows, std::string* committed = nullptr);

}  // namespace quillance::recovery
