#pragma once
// The data folder as the start-up opens it: its resolved path and the paths of the files in it,
// joined once and handed from step to step.
#include <array>
#include <string>
#include <string_view>

namespace quillance::recovery {

// The names of the files in the folder, relative to it.
inline constexpr const char* kDatabaseName = "quillance.db";
inline constexpr const char* kLedgerName = "recovery/ledger.db";
// The side files SQLite may keep beside a file, in the order they are looked for.
inline constexpr std::array<std::string_view, 3> kSideSuffixes = {"-wal", "-shm", "-journal"};

struct DataFolder {
  std::string root;      // resolved: no link above it is left to follow
  std::string database;  // quillance.db
  std::string recovery;  // the recovery folder
  std::string ledger;    // recovery/ledger.db

  static DataFolder at(const std::string& root);
  // Another file of the folder by its relative name (a checkpoint, a side file).
  std::string file(std::string_view relative) const;
};

}  // namespace quillance::recovery
