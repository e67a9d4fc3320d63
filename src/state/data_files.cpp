#include "state/data_files.hpp"

#include <cerrno>

#include "platform/safe_path.hpp"
#include "state/epoch.hpp"

namespace quillance::state {

namespace {

constexpr const char* kDatabaseFile = "quillance.db";
constexpr const char* kRecoveryFolder = "recovery";
constexpr const char* kLedgerFile = "ledger.db";
constexpr const char* kReplaced = "RECOVERY_UNSAFE_PATH";
constexpr const char* kUnreadable = "RECOVERY_PATH_UNAVAILABLE";

core::Result<platform::FileIdentity> identity(const std::string& path) {
  auto id = platform::identity_at(path);
  if (id) return *id;
  // A name that leads nowhere no longer names the object we hold, like one leading elsewhere.
  if (id.error() == ENOENT || id.error() == ENOTDIR) return core::fail(kReplaced);
  return core::fail(kUnreadable);
}

}  // namespace

core::Result<DataFiles> read_data_files(const std::string& data_dir) {
  DataFiles files;
  files.held = true;
  auto folder = identity(data_dir);
  if (!folder) return core::pass(folder);
  files.folder = *folder;
  auto database = identity(platform::join_path(data_dir, kDatabaseFile));
  if (!database) return core::pass(database);
  files.database = *database;
  auto ledger = identity(platform::join_path(platform::join_path(data_dir, kRecoveryFolder), kLedgerFile));
  if (!ledger) return core::pass(ledger);
  files.ledger = *ledger;
  return files;
}

core::Status hold_data_files(AppState& state) {
  auto now = read_data_files(state.data_dir);
  if (!now) return core::pass(now);
  state.data_files = *now;
  return {};
}

core::Status check_data_files(AppState& state) {
  DataFiles& held = state.data_files;
  if (!held.held) return {};
  if (held.replaced) return core::fail(kReplaced);
  auto now = read_data_files(state.data_dir);
  if (!now && now.error().code == kUnreadable) return core::pass(now);
  if (now && now->folder == held.folder && now->database == held.database && now->ledger == held.ledger) return {};
  held.replaced = true;
  // Everything the state remembered of the files it held describes files the paths no longer
  // name. The change log needs no telling: it follows the file under its connection itself.
  forget(state);
  return core::fail(kReplaced);
}

}  // namespace quillance::state
