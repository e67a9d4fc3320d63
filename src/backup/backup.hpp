#pragma once
// Backups of the live database to a file the user chose, and restores from such a file.
//
// A backup is a plain copy of the database, checked like any file offered for a restore before
// the operation answers. A restore accepts a backup only when it carries exactly the validated
// financial history of the live data (or, on an installation without any history, the history
// of another installation, which the ledger then adopts), stages it in the data folder, keeps a
// checkpoint of the live database, announces the swap in the recovery ledger, copies the staged
// database into the live one and lets the recovery gate close the announcement.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "recovery/commitments.hpp"
#include "recovery/events.hpp"
#include "state/app_state.hpp"
#include "state/operation.hpp"

namespace quillance::backup {

// "backup.create" and "backup.restore".
state::OperationTable operations();

// The whole of "backup.create": {"ok":true} or a code.
core::Result<json> create_backup(state::AppState& state, const std::string& actor_id, const std::string& path);

// The whole of "backup.restore": {"ok":true,"relogin":true} or a code. `token` is the session of
// the request, checked again just before the live database is replaced.
core::Result<json> restore_backup(state::AppState& state, const state::Actor& actor, const std::string& path,
                                  const std::optional<std::string>& token);

// Whether the staged candidate may replace the live database: the same validated history and
// delivery ownership, a binding of the live ledger (or none, on data without financial rows), the
// same financial facts. On an installation whose database and ledger hold no financial history,
// a candidate bound to another installation is accepted with its own history (`adopts` set).
struct Compatibility {
  bool adopts = false;
};
// What a passing check read of the candidate's history, whole: its financial facts and its side
// of the validated delivery history, for the gate that will hold the restored database against
// the ledger. Filled only when the check passes with the live history kept (not `adopts`).
struct CandidateHistory {
  std::vector<recovery::Fact> facts;
  std::shared_ptr<const recovery::HeldHistory> held;
};
core::Result<Compatibility> check_restore_compatibility(const std::string& data_dir, core::Connection& live,
                                                        core::Connection& candidate,
                                                        std::optional<CandidateHistory>* read = nullptr);

// ---- Staging files left by a restore cut short ---------------------------------------------------

// True for exactly the names a restore gives its staging file and the side files SQLite makes
// beside it: "restore-stage-" + a lower-case hyphenated UUID + ".db", alone or followed by
// "-journal", "-wal" or "-shm".
bool is_staging_file_name(std::string_view name);

// Removes every plain file of the data folder, held as `data_dir_fd`, whose name is a staging
// name, through that descriptor; links and folders are left alone, whatever their name. Only
// for a caller holding the data-folder lock: then no restore is running and every staging file
// is stale. Failures are ignored (the next start tries again); answers how many were removed.
int remove_stale_staging_files(int data_dir_fd);

// The largest backup file a restore accepts, and what the data folder's file system must have
// free beyond the candidate's and the live database's size for staging and checkpoint.
inline constexpr std::int64_t kMaxRestoreBytes = std::int64_t{64} << 30;
inline constexpr std::int64_t kStagingSpareBytes = std::int64_t{64} << 20;

// ---- Progress ----------------------------------------------------------------------------------

// The steps a backup or a restore announces while it runs, so that the window can say what is
// happening during a long copy: "copy" (the data copied into the backup file or into the staging
// file), "validation" (the copy or the chosen file checked), "checkpoint" (the live data kept
// aside before a restore replaces it) and "swap" (the restored data put in place). A step may be
// announced more than once. The sink is called on the thread that runs the operation.
using ProgressSink = std::function<void(std::string_view phase)>;

// Installs a sink for the operations this thread runs while the object lives; other threads see
// none. Nothing the sink does changes the operation's answer.
class ScopedProgress {
 public:
  explicit ScopedProgress(ProgressSink sink);
  ~ScopedProgress();
  ScopedProgress(const ScopedProgress&) = delete;
  ScopedProgress& operator=(const ScopedProgress&) = delete;

 private:
  ProgressSink previous_;
};

// ---- Test seam ------------------------------------------------------------------------------

// Named points of a restore. A test installs a hook that may answer a failure at a point (the
// restore then goes on exactly as if that step had failed with the code), or end the process
// there. Points: "staging.copy" (each step of the copy into the staging file), "checkpoint.copy"
// (each step of the copy into the checkpoint), "prepare.appended" (after the "restore_prepared"
// event, before the staged binding is written), "swap.copy" (each step of the copy into the
// live database), "swap.verify" (after the copy, before its verification), "swap.gate" (after
// the gate), "rollback.copy" (each step of the copy back from the checkpoint).
using RestoreHook = std::function<core::Status(std::string_view point)>;
class ScopedRestoreHook {
 public:
  explicit ScopedRestoreHook(RestoreHook hook);
  ~ScopedRestoreHook();
  ScopedRestoreHook(const ScopedRestoreHook&) = delete;
  ScopedRestoreHook& operator=(const ScopedRestoreHook&) = delete;
};

}  // namespace quillance::backup
