/*
 * Joins the root with the fixed names of the folder's files; the root is kept exactly as given, so
 * a caller has to resolve it before calling at().
 */
#include "recovery/data_folder.hpp"

#include "platform/recovery_lock.hpp"
#include "platform/safe_path.hpp"

namespace quillance::recovery {

DataFolder DataFolder::at(const std::string& root) {
  DataFolder folder;
  folder.root = root;
  folder.database = platform::join_path(root, kDatabaseName);
  folder.recovery = platform::join_path(root, platform::kRecoveryFolderName);
  folder.ledger = platform::join_path(root, kLedgerName);
  return folder;
}

std::string DataFolder::file(std::string_view relative) const { return platform::join_path(root, relative); }

}  // namespace quillance::recovery
