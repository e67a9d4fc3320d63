#pragma once
// The start-up preflight: before the application opens its real data, the opening is rehearsed
// on copies whenever it would change something (a migration, an operation to settle, a binding
// to repair, a ledger to create), so a data folder that would fail is seen failing without
// being touched. When the opening would only read, its own checks give the same answers on the
// real files and nothing is copied.
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "database/change_scope.hpp"
#include "database/domain_checks.hpp"

namespace quillance::recovery {

inline constexpr const char* kPreflightFolderPrefix = "tavmir-startup-preflight-";

// `lock_held`: whether the caller already holds the data-folder lock; without it the preflight
// waits for the lock through an existing lock file (never creating one) for its own run.
core::Status run_startup_preflight(const std::string& data_dir, bool lock_held,
                                   const database::DomainChecks& checks);
// With the scoped forms of the checks, the rehearsal verifies what its first gate changed over
// that change alone, as the start-up does; the answers are those of the whole verification.
core::Status run_startup_preflight(const std::string& data_dir, bool lock_held, const database::DomainChecks& checks,
                                   const database::ScopedDomainChecks& scoped);

// True when every name is exactly the lock file's (an empty listing counts as true).
bool only_lock_file_present(const std::vector<std::string>& names);

// What a preflight did, for tests: whether it rehearsed on copies, and which files it copied
// (relative names). Reset at the start of every run.
struct PreflightReport {
  bool rehearsed = false;
  std::vector<std::string> copied;
  std::string folder;  // the temporary folder it used, removed again
  // Not rehearsed again: the files were, to the change time, those a rehearsal in this process
  // last passed on.
  bool repeated = false;
};
const PreflightReport& last_preflight_report();

// True when the database file and its side files are still, to their identity, size, times and
// first bytes, those the last rehearsal in this process that passed copied and verified: the
// real opening may then take the database as verified. Called under the data-folder lock, after
// the preflight, just before the real opening.
bool rehearsal_verified_database(const std::string& data_dir);

// What the last passing rehearsal in this process established about the opening of its copies,
// for the real opening's first gate: the digest of the database as copied, taken just before its
// first gate settled a pending event (whose comparison of the history passed with it). Given only
// while the database, its write-ahead and journal files, the ledger and its journal are still, to
// their identity, size, times and first bytes, those the rehearsal copied: the same bytes give
// the same answers.
struct RehearsedOpening {
  std::string digest;
};
std::optional<RehearsedOpening> rehearsed_opening(const std::string& data_dir);

}  // namespace quillance::recovery
