// "backup.restore": the chosen file checked, staged in the data folder, migrated, verified and
// compared with the live data; then a checkpoint of the live database, the ledger's announcement
// and the swap, rolled back from the checkpoint when the swap fails before its completion is
// recorded.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "backup/backup.hpp"
#include "backup/copy.hpp"
#include "backup/restore_steps.hpp"
#include "core/audit.hpp"
#include "core/ids.hpp"
#include "core/int128.hpp"
#include "core/storage_error.hpp"
#include "database/database.hpp"
#include "platform/file_ops.hpp"
#include "platform/file_stamp.hpp"
#include "platform/memory.hpp"
#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "recovery/guard.hpp"
#include "state/change_log.hpp"
#include "state/epoch.hpp"
#include "state/sessions.hpp"

namespace quillance::backup {

namespace {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

std::expected<std::string, int> canonical(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::unexpected(errno);
  return std::string(resolved.get());
}

bool is_same_or_inside(const std::string& path, const std::string& folder) {
  const auto p = platform::path_components(path);
  const auto f = platform::path_components(folder);
  return p.size() >= f.size() && std::equal(f.begin(), f.end(), p.begin());
}

// Removes a file of the data folder and the side files SQLite may have left beside it.
void remove_with_side_files(const std::string& path) {
  for (auto suffix : detail::kSideSuffixes) platform::file_ops().unlink((path + std::string(suffix)).c_str());
  platform::file_ops().unlink(path.c_str());
}

// The copies of a restore need room for the staged candidate and the checkpoint of the live
// database; checked before anything is written, so that a full disk never interrupts a copy.
core::Status check_free_space(const std::string& data_dir, std::int64_t candidate_bytes, core::Connection& live) {
  std::int64_t live_bytes = 0;
  {
    auto st = live.prepare("SELECT page_count*page_size FROM pragma_page_count(),pragma_page_size()");
    if (!st) return core::pass_db(st);
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (*row) live_bytes = st->column_int64(0);
  }
  struct statvfs fs {};
  if (::statvfs(data_dir.c_str(), &fs) != 0) return core::fail("STORAGE_ERROR");
  const core::u128 available = static_cast<core::u128>(fs.f_bavail) * fs.f_frsize;
  const core::u128 needed = static_cast<core::u128>(candidate_bytes) +
                                   static_cast<core::u128>(live_bytes) + kStagingSpareBytes;
  if (available < needed) return core::fail("STORAGE_ERROR");
  return {};
}

// The caller's session and rights, read again just before the live data is replaced: the copies
// before may have taken long enough for the session to expire or the rights to change.
core::Status check_caller_again(state::AppState& state, const state::Actor& actor,
                                const std::optional<std::string>& token) {
  if (auto s = state::check_session_times(state::find_session(state, token)); !s) return s;
  const state::Session* session = state::find_session(state, token);
  if (session->user_id != actor.id) return core::fail("UNAUTHORIZED");
  if (auto s = state::require_permissions(state.db, actor.id, {"backup.manage"}); !s) return s;
  auto reloaded = state::load_actor(state.db, actor.id);
  if (!reloaded) return core::pass(reloaded);
  if (reloaded->role_id != "admin") return core::fail("FORBIDDEN");
  return {};
}

// Everything the state remembered about the database it held is about another file now, and the
// change log starts afresh on its pages.
void forget_remembered(state::AppState& state) {
  state::forget(state);
  if (state.change_log) (void)state.change_log->restart(state.db);
}

// The live database back from the checkpoint. Keeps `answer` when the rollback succeeds.
core::Error roll_back(state::AppState& state, const std::string& checkpoint_path, core::Error answer) {
  auto checkpoint = detail::open_own_file(checkpoint_path, true);
  if (!checkpoint) return core::Error("FILE_READ_ERROR");
  if (auto s = detail::online_copy(*checkpoint, state.db, true, "rollback.copy"); !s) return s.error();
  checkpoint->close();
  forget_remembered(state);
  auto integrity = detail::pragma_text(state.db, "PRAGMA integrity_check");
  if (!integrity) return integrity.error();
  if (*integrity != "ok") return core::Error("INVALID_BACKUP");
  return answer;
}

// The chosen file as the restore holds it: the connection its check left open, the descriptor held
// since before that check, and what both said when the check began.
struct Source {
  core::Connection& db;
  int fd = -1;
  std::string path;
  detail::SourceStamp checked;           // taken before the check
  std::optional<std::int64_t> version;  // PRAGMA data_version after the check
};

std::optional<std::int64_t> data_version(core::Connection& db) {
  auto mark = database::read_content_mark(db);
  if (!mark) return std::nullopt;
  return mark->data_version;
}

// Whether the staged copy holds exactly what the check of the chosen file saw: no write to the
// file, its write-ahead file or through SQLite since the check began.
bool copied_what_was_checked(Source& source) {
  if (!source.version) return false;
  const auto now = data_version(source.db);
  if (!now || *now != *source.version) return false;
  return detail::source_unchanged(source.checked, detail::stamp_source(source.fd, source.path));
}

core::Result<json> restore_database(state::AppState& state, const std::string& staging_path, Source& source,
                                    const std::optional<std::string>& token, const state::Actor& actor) {
  const std::string& data_dir = state.data_dir;
  core::Connection& backup = source.db;
  auto staging_file = platform::create_destination_file(data_dir, staging_path);
  if (!staging_file) return core::pass(staging_file);
  // Declared before the connection it watches, so that the connection closes first.
  state::ChangeLog staging_log;
  auto staging = detail::open_own_file(staging_path, false);
  if (!staging) return core::fail("FILE_WRITE_ERROR");
  if (auto s = database::harden_connection(*staging); !s) return core::fail("FILE_WRITE_ERROR");
  // Read whole more than once (its facts beside the live ones, the copy into the live file):
  // through a map, like the live database, instead of a system call and a copy for every page.
  if (!database::read_through_map(*staging)) return core::fail("FILE_WRITE_ERROR");

  // The staged copy is brought to the disk by a flush of its own, beside the checks that follow
  // it and before the checkpoint, instead of by SQLite at the end of the copy, where every check
  // would wait for the disk first. A staged file outlives no restore: the next start removes it.
  if (!staging->exec("PRAGMA synchronous=OFF")) return core::fail("FILE_WRITE_ERROR");
  detail::announce("copy");
  if (auto s = detail::online_copy(backup, *staging, true, "staging.copy"); !s) return core::pass(s);
  detail::FlushBeside staging_flush(staging_file->get());
  detail::announce("validation");
  // Whether the log accounts for every change of the staged database since its whole verification,
  // and the compatibility answer it vouches for.
  bool logged = false;
  std::optional<detail::KnownCompatibility> known;
  std::optional<CandidateHistory> candidate_history;
  const core::Status staged = [&]() -> core::Status {
    if (!staging->exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL;")) return core::fail("STORAGE_ERROR");
    auto from = database::read_schema_version(*staging);
    if (!from) return core::pass(from);
    const bool same_as_checked = copied_what_was_checked(source);
    auto before_migration = database::read_content_mark(*staging);
    if (!before_migration) return core::pass(before_migration);
    if (auto s = database::migrate_database(*staging, *from); !s) return core::fail("MIGRATION_FAILED");
    auto after_migration = database::read_content_mark(*staging);
    if (!after_migration) return core::pass(after_migration);
    // The staged copy is the checked file page for page when nobody wrote that file since its
    // check began and the migration had nothing to do: the verification would give the answer it
    // gave.
    if (!same_as_checked || *after_migration != *before_migration) {
      if (auto s = database::verify_database(*staging, *state.domain_checks); !s) return s;
    }
    // From here on the staged database changes only through this connection; the log names every
    // row it changes, for the checks that follow to look at those alone.
    logged = staging_log.attach(*staging).has_value();
    if (logged) staging_log.passed(state::ChangeLog::kWholeVerification);
    // The delivery-invoice records are compared beside the compatibility check: both only read.
    std::optional<core::Result<Compatibility>> compatible;
    if (auto s = detail::snapshot_beside(state.db, *staging, staging_path, [&] {
          compatible = check_restore_compatibility(data_dir, state.db, *staging, &candidate_history);
        });
        !s) {
      return s;
    }
    if (!compatible || !*compatible) return compatible ? core::pass(*compatible) : core::fail("STORAGE_ERROR");
    if (auto live_mark = state::read_epoch(state); live_mark && logged) {
      known = detail::KnownCompatibility{**compatible, *live_mark, &staging_log};
      staging_log.passed(detail::kCompatibilityPass);
    }
    return {};
  }();
  // A staged copy that could not be brought to the disk answers first, as it did when the copy
  // itself waited for the disk, before any check ran.
  if (staging_flush.wait() != 0) return core::fail("STORAGE_ERROR");
  if (!staged) return core::pass(staged);

  // The checkpoint: the live database as it is before the swap, kept for good.
  const std::string checkpoint_path = platform::join_path(data_dir, "before-restore-" + core::new_id() + ".db");
  detail::announce("checkpoint");
  auto checkpoint_file = platform::create_destination_file(data_dir, checkpoint_path);
  if (!checkpoint_file) return core::pass(checkpoint_file);
  // The live database's content mark while the checkpoint was copied from it in one pass, and the
  // file as it stood once written and restricted: while both still hold when the swap is
  // announced, the announcement's digest of the live database is the checkpoint's too.
  std::optional<database::ContentMark> copied_from;
  std::optional<platform::FileStamp> checkpoint_stamp;
  {
    auto checkpoint = detail::open_own_file(checkpoint_path, false);
    if (!checkpoint) return core::fail("STORAGE_ERROR");
    // Brought to the disk once, whole, by the flush beside its integrity check below, and before
    // the announcement names it.
    if (!checkpoint->exec("PRAGMA synchronous=OFF")) return core::fail("STORAGE_ERROR");
    // The live digest the announcement will name is taken while the pages are written, and the
    // state remembers it for the live database as it stands. Should anyone commit meanwhile, the
    // checkpoint is copied again as the live database then stands, as a copy through the state's
    // own connection would have been.
    const auto before = database::read_content_mark(state.db);
    bool digested = false;
    auto copied = detail::copy_live_beside(state, *checkpoint, "checkpoint.copy", [&] {
      digested = true;
      if (state.ledger != nullptr) (void)state.ledger->current_digest(state);
    });
    if (!copied) return core::pass(copied);
    const auto after = database::read_content_mark(state.db);
    if (digested && !(before && after && *before == *after)) {
      if (auto s = detail::online_copy(state.db, *checkpoint, false, "checkpoint.copy"); !s) return core::pass(s);
    } else if (digested) {
      copied_from = *before;
    }
    // One self-contained file: nothing beside it, and a read-only opening creates nothing.
    auto mode = detail::pragma_text(*checkpoint, "PRAGMA journal_mode=DELETE");
    if (!mode) return core::pass(mode);
    if (*mode != "delete") return core::fail("STORAGE_ERROR");
  }
  {
    // The integrity check reads the pages from memory whether or not they are on the disk yet,
    // so the flush runs beside it; a failed flush answers first, as when it ran alone.
    detail::FlushBeside flush(checkpoint_file->get());
    const auto checked = [&]() -> core::Status {
      if (auto s = platform::secure_new_file(checkpoint_path); !s) return s;
      checkpoint_stamp = platform::stamp_open_file(checkpoint_file->get());
      auto checkpoint = detail::open_own_file(checkpoint_path, true);
      if (!checkpoint) return core::fail("FILE_READ_ERROR");
      auto integrity = detail::integrity_text(*checkpoint, checkpoint_path);
      if (!integrity) return core::pass(integrity);
      if (*integrity != "ok") return core::fail("INVALID_BACKUP");
      return {};
    }();
    if (flush.wait() != 0) return core::fail("STORAGE_ERROR");
    if (!checked) return core::pass(checked);
  }

  if (auto s = check_caller_again(state, actor, token); !s) return core::pass(s);
  if (auto s = core::write_audit(*staging, actor.id, "BACKUP_RESTORED", ""); !s) return core::pass(s);
  auto prepared = detail::prepare_restore(state, *staging, actor.id, checkpoint_path, known ? &*known : nullptr);
  if (!prepared) return core::pass(prepared);
  // Content marks only move on: the same mark now as during the copy is the same content when the
  // announcement's digest was taken in between.
  if (const auto live_now = database::read_content_mark(state.db);
      copied_from && checkpoint_stamp && live_now && *live_now == *copied_from) {
    recovery::vouch_for_checkpoint(state, prepared->entry.event.checkpoint, *checkpoint_stamp,
                                   prepared->entry.event.before);
  }

  detail::announce("swap");
  bool copied = false;
  // The staged database's changes since its whole verification (the audit row, the binding),
  // when its log still accounts for every one of them.
  std::optional<database::ChangeScope> staged_changes;
  if (logged) {
    if (auto trusted = staging_log.trusted(*staging); trusted && *trusted) {
      staged_changes = staging_log.scope_since(state::ChangeLog::kWholeVerification, true);
    }
  }
  // The gate after the swap holds the restored history against the ledger: what the compatibility
  // check read of it is that history still, when nothing it reads changed since.
  CandidateHistory* history = candidate_history && known && detail::history_still_read(*known, *staging)
                                  ? &*candidate_history
                                  : nullptr;
  auto swapped = detail::swap_in_restored_database(*staging, state, copied, staged_changes ? &*staged_changes : nullptr,
                                                   &*prepared, history);
  if (swapped) {
    state::clear_sessions(state);
    return json{{"ok", true}, {"relogin", true}};
  }
  // Once the ledger has recorded the restore as completed, the restored data is what the ledger
  // vouches for: going back to the checkpoint would contradict it. Only a swap that is still
  // announced and nothing more is undone.
  bool undo = !copied;
  if (copied) {
    auto pending = detail::ledger_ends_in_prepared(data_dir, prepared->entry.event.operation);
    undo = pending && *pending;
  }
  if (!undo) {
    // The restored data stays, and with it the restored users: no session of before holds.
    state::clear_sessions(state);
    return core::pass(swapped);
  }
  return std::unexpected(roll_back(state, checkpoint_path, swapped.error()));
}

}  // namespace

namespace detail {

core::Status swap_in_restored_database(core::Connection& staging, state::AppState& state, bool& copied,
                                       const database::ChangeScope* staged_changes, const Prepared* prepared,
                                       CandidateHistory* history) {
  copied = false;
  auto copy = online_copy(staging, state.db, true, "swap.copy");
  forget_remembered(state);
  if (!copy) return copy;
  copied = true;
  // A commit to the staged file by anyone after its binding would move its content mark; with
  // none, the live database now holds the very pages whose digest the event names as its target.
  if (prepared != nullptr && prepared->staged) {
    auto mark = database::read_content_mark(staging);
    if (mark && *mark == *prepared->staged) {
      recovery::vouch_for_digest(state, prepared->entry.event.target);
      if (history != nullptr) recovery::vouch_for_history(state, std::move(history->facts), std::move(history->held));
    }
  }
  if (auto s = at_point("swap.verify"); !s) return s;
  // The live database now holds the staged pages: what the staged database passed whole, changed
  // since by the rows the scope names, through one connection with foreign keys enforced.
  if (staged_changes != nullptr && state.scoped_checks != nullptr) {
    if (auto s = database::verify_database_scoped(state.db, *state.domain_checks, *state.scoped_checks, *staged_changes);
        !s) {
      return s;
    }
  } else if (auto s = database::verify_database(state.db, *state.domain_checks); !s) {
    return s;
  }
  // The state's guard is the one gate: a state without one has no ledger to close the restore on.
  if (state.ledger == nullptr) return core::fail("STORAGE_ERROR");
  if (auto gate = state.ledger->gate(state); !gate) return gate;
  if (auto s = at_point("swap.gate"); !s) return s;
  return {};
}

}  // namespace detail

core::Result<json> restore_backup(state::AppState& state, const state::Actor& actor, const std::string& path,
                                  const std::optional<std::string>& token) {
  if (actor.role_id != "admin") return core::fail("FORBIDDEN");
  if (state.domain_checks == nullptr) return core::fail("STORAGE_ERROR");
  // Its whole verifications and comparisons run one after another, like a start-up's.
  platform::KeepFreedMemory between_steps;
  // The request holds the data-folder lock: a staging file found now belongs to a restore that
  // was cut short, and would also count against the free space this one needs.
  auto data_folder = platform::open_verified_directory(state.data_dir);
  if (data_folder) remove_stale_staging_files(data_folder->get());
  if (auto s = platform::ensure_safe_path(path); !s) return core::pass(s);
  auto chosen = canonical(path);
  if (!chosen) return core::fail(platform::map_io_error(chosen.error(), false));
  auto data_dir = canonical(state.data_dir);
  if (!data_dir) return core::fail("INVALID_PATH");
  if (is_same_or_inside(*chosen, *data_dir)) return core::fail("INVALID_PATH");
  const std::string parent = platform::parent_path(*chosen);
  if (parent.empty()) return core::fail("INVALID_PATH");
  auto held_folder = platform::open_verified_directory(parent);
  if (!held_folder) return core::pass(held_folder);
  auto held_file = platform::open_verified_file(*chosen, false);
  if (!held_file) return core::pass(held_file);
  if (auto s = platform::ensure_safe_path(path); !s) return core::pass(s);

  struct stat held {};
  if (::fstat(held_file->get(), &held) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  if (held.st_size > kMaxRestoreBytes) return core::fail("INVALID_BACKUP");
  const detail::SourceStamp before_check = detail::stamp_source(held_file->get(), *chosen);
  detail::announce("validation");
  auto backup = database::open_backup_for_validation(*chosen, *state.domain_checks, kMaxRestoreBytes);
  if (!backup) return core::pass(backup);
  // What was validated is the file held since step 9, not one put in its place meanwhile.
  struct stat validated {};
  if (::stat(chosen->c_str(), &validated) != 0 || validated.st_dev != held.st_dev || validated.st_ino != held.st_ino) {
    return core::fail("RECOVERY_UNSAFE_PATH");
  }
  if (auto s = check_free_space(state.data_dir, held.st_size, state.db); !s) return core::pass(s);

  const std::string staging_path = platform::join_path(state.data_dir, "restore-stage-" + core::new_id() + ".db");
  Source source{*backup, held_file->get(), *chosen, before_check, data_version(*backup)};
  auto result = restore_database(state, staging_path, source, token, actor);
  if (data_folder) {
    remove_stale_staging_files(data_folder->get());
  } else {
    remove_with_side_files(staging_path);
  }
  const std::string line =
      std::string("native-file restore result=") + (result ? std::string("OK") : result.error().code) + "\n";
  std::fputs(line.c_str(), stderr);
  return result;
}

}  // namespace quillance::backup
