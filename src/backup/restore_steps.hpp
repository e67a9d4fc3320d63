#pragma once
// The restore's steps after the candidate has been staged, shared by restore.cpp and its tests.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_stamp.hpp"
#include "backup/backup.hpp"
#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"
#include "database/database.hpp"
#include "recovery/ledger.hpp"
#include "state/app_state.hpp"
#include "state/change_log.hpp"
#include "state/epoch.hpp"

namespace quillance::backup::detail {

// What the ledger received for this restore.
struct Prepared {
  recovery::ChainEntry entry;  // the "restore_prepared" event
  // The staged database's content mark once its binding was written: while it still reads so,
  // nothing changed the staged database since its digest (the event's target) was taken, the
  // binding row being no part of the digest.
  std::optional<database::ContentMark> staged;
};

// ---- The chosen file, unchanged between its check and its copy ----------------------------------


// The chosen backup, its write-ahead file (SQLite reads committed pages from it too) and the
// moment both were stamped; none for a file that is absent or could not be stamped.
struct SourceStamp {
  std::optional<platform::FileStamp> file, wal;
  std::int64_t taken_ns = 0;  // the real-time clock when the stamps were taken
};
// Stamps the file held open as `fd` and the write-ahead file beside `path`.
SourceStamp stamp_source(int fd, const std::string& path);

// File times are coarse (a clock tick, or whole seconds on some file systems): a write in the
// same tick as the change before it can leave them as they were. A file whose last change is
// this close to the first stamp is never taken as unchanged.
inline constexpr std::chrono::nanoseconds kSettledAge = std::chrono::seconds(3);

// True when nothing can have written the file or its write-ahead file between the two stamps:
// both the same (present or absent alike) and both last changed at least kSettledAge before the
// first stamp was taken. Then the content read after the second stamp is the content checked
// after the first.
bool source_unchanged(const SourceStamp& before, const SourceStamp& after);

// ---- Steps shared with the tests ----------------------------------------------------------------

// What the restore established before its checkpoint, so that the preparation asks again only
// what may have changed since: the compatibility answer, the state's epoch when it was given, and
// the staged database's change log with a pass named kCompatibilityPass then. It lives for one
// restore alone.
inline constexpr const char* kCompatibilityPass = "restore-compatibility";
struct KnownCompatibility {
  Compatibility answer;
  state::EpochMark live;
  state::ChangeLog* staging_log = nullptr;
};

// Whether `known` still answers for the two databases: the live one in the same epoch
// (state::epoch_current), the staged one changed since only by audit rows that name no record
// (the restore's own audit row), as its trusted change log shows. Otherwise the check runs again.
bool compatibility_still_holds(const KnownCompatibility& known, state::AppState& live, core::Connection& staging);

// Whether what the compatibility check read of the staged database's own history (its facts, its
// side of the delivery history) still describes it: changed since only by audit rows that name no
// record and by its settings (the binding), which neither reading looks at.
bool history_still_read(const KnownCompatibility& known, core::Connection& staging);

// The gate on the live database, the compatibility again, the "restore_prepared" event and the
// staged database bound to it. With `known`, the compatibility answer of before stands while
// compatibility_still_holds says so.
core::Result<Prepared> prepare_restore(state::AppState& state, core::Connection& staging, const std::string& actor_id,
                                       const std::string& checkpoint_path, const KnownCompatibility* known = nullptr);

// The staged database into the live one, its verification and the gate that closes the event.
// `copied` tells the caller whether the live database was overwritten completely. With
// `staged_changes` (the exact changes made to the staged database by its own connection, with
// foreign keys enforced, since it passed the whole verification) and the state's scoped checks,
// the live copy is verified over those changes alone: it holds the staged pages as they are.
// With `prepared`, when the staged database still reads as it did once bound, the live copy's
// digest is the event's target and the gate is told so rather than reading the file again; so is
// `history`, what the compatibility check read of the staged history, when the caller found it
// still standing (history_still_read) just before the swap.
core::Status swap_in_restored_database(core::Connection& staging, state::AppState& state, bool& copied,
                                       const database::ChangeScope* staged_changes = nullptr,
                                       const Prepared* prepared = nullptr, CandidateHistory* history = nullptr);

// The comparison of the delivery-invoice records of the live and the staged database (whose file
// is `staging_path`), on read connections of its own beside `beside`, which only reads the two.
// A pass there is the pass the two connections give on the same content; any other answer is
// asked of them again. This answer comes first: the caller takes what `beside` found only after a
// pass, as when the two ran one after the other. Without readers, the comparison runs on the two
// connections, and `beside` after it only when it passes.
core::Status snapshot_beside(core::Connection& live, core::Connection& staging, const std::string& staging_path,
                             const std::function<void()>& beside);

// "PRAGMA integrity_check" of a database file nothing else writes, as its first row's text: "ok"
// or the first finding. Large files are checked in parts side by side on read connections of
// their own (the page structure by the quick check, each table's indexes by its own check); a
// part that cannot run there sends the whole check to the caller's connection.
core::Result<std::string> integrity_text(core::Connection& db, const std::string& path);

// True when the ledger's last event is still the "restore_prepared" of this operation.
core::Result<bool> ledger_ends_in_prepared(const std::string& data_dir, const std::string& operation);

}  // namespace quillance::backup::detail
