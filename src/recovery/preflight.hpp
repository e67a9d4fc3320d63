#pragma once
// The start-up preflight: before the application opens its real data, the opening is rehearsed
// on copies whenever it would change something (a migration, an operation to settle, a binding
// to repair, a ledger to create), so a data folder that would fail is seen failing without
// being touched. When the opening would only read, its own checks give the same answers on the
// real files and nothing is copied.
//
// Its steps, each in its own file: the folder's files checked and held (preflight_files), what
// the opening would write (preflight_plan), the marks that let a second run take the first one's
// answer (preflight_marks), the private folder of the copies (preflight_copies) and the rehearsal
// on them (preflight_rehearsal).
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "database/change_scope.hpp"
#include "database/domain_checks.hpp"
#include "recovery/data_folder.hpp"
#include "recovery/preflight_marks.hpp"

namespace quillance::recovery {

inline constexpr const char* kPreflightFolderPrefix = "tavmir-startup-preflight-";

// What a preflight did, for tests: whether it rehearsed on copies, and which files it copied
// (relative names).
struct PreflightReport {
  bool rehearsed = false;
  std::vector<std::string> copied;
  std::string folder;  // the temporary folder it used, removed again
  // Not rehearsed again: the files were, to the change time, those the rehearsal handed in
  // passed on.
  bool repeated = false;
};

// What one run of the preflight learned, handed to the next step of the start-up: the second
// run, then the real opening (which may take the database as verified, and its first gate the
// rehearsal's digest, while the files are those the rehearsal copied).
struct Preflight {
  core::Status status;
  PreflightReport report;
  // The rehearsal that passed on the files this run found: its own, or the one handed in when
  // this run found the files as that one saw them or needed no rehearsal. Empty when none did.
  std::optional<PassedRehearsal> rehearsal;
};

// `lock_held`: whether the caller already holds the data-folder lock; without it the preflight
// waits for the lock through an existing lock file (never creating one) for its own run.
// `earlier`: what an earlier run of the same start-up learned; a rehearsal it passed on the very
// files found now is not done again. With the scoped forms of the checks, the rehearsal verifies
// what its first gate changed over that change alone, as the start-up does; the answers are those
// of the whole verification.
Preflight run_startup_preflight(const DataFolder& folder, bool lock_held, const database::DomainChecks& checks,
                                const database::ScopedDomainChecks* scoped = nullptr,
                                const Preflight* earlier = nullptr);

// The form without the domain checks can check paths, files and the lock, and answer every
// folder whose opening would only read; one that needs a rehearsal cannot be verified without
// the checks and is refused.
core::Status run_startup_preflight(const std::string& data_dir, bool lock_held);

// True when every name is exactly the lock file's (an empty listing counts as true).
bool only_lock_file_present(const std::vector<std::string>& names);

}  // namespace quillance::recovery
