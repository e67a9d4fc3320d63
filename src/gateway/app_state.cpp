#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "backup/backup.hpp"
#include "core/storage_error.hpp"
#include "core/text_case.hpp"
#include "database/database.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "gateway/gateway.hpp"
#include "state/data_files.hpp"
#include "state/scoped_verification.hpp"
#include "platform/file_identity.hpp"
#include "platform/recovery_lock.hpp"
#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "recovery/guard.hpp"
#include "recovery/preflight.hpp"

namespace quillance::gateway {

namespace {

// Creates the folder and any missing parents, owner-only; an existing folder is fine.
core::Status create_folder_with_parents(const std::string& path) {
  const auto parts = platform::path_components(path);
  std::string current;
  for (const auto& part : parts) {
    current = platform::join_path(current.empty() ? std::string("/") : current, part);
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return core::fail("STORAGE_ERROR");
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return core::fail("STORAGE_ERROR");
  }
  return {};
}

core::Result<std::unique_ptr<AppState>> open_state(const std::string& requested) {
  // The folders above the data folder are resolved once, so a link there (a moved home folder,
  // say) is accepted, while the data folder itself and everything in it must never be a link.
  auto resolved = platform::resolve_data_dir(requested);
  if (!resolved) return core::pass(resolved);
  const std::string& data_dir = *resolved;

  if (auto s = recovery::run_startup_preflight(data_dir, false, domain_checks(), scoped_domain_checks()); !s) return core::pass(s);
  if (auto s = platform::ensure_safe_path(data_dir); !s) return core::pass(s);
  if (auto s = create_folder_with_parents(data_dir); !s) return core::pass(s);
  {
    // A folder made by an earlier version, or by hand, is brought to owner-only; one that
    // belongs to another user is refused rather than written into.
    auto folder = platform::open_verified_directory(data_dir);
    if (!folder) return core::pass(folder);
    if (auto s = platform::restrict_to_owner(folder->get()); !s) return core::pass(s);
  }

  auto lock = platform::acquire_recovery_lock(data_dir, kRequestLockTimeout);
  if (!lock) return core::pass(lock);
  // From here every way out releases the lock (and, once opened, closes the connection).
  backup::remove_stale_staging_files(lock->data_dir_fd());  // a restore cut short left them
  if (auto s = recovery::run_startup_preflight(data_dir, true, domain_checks(), scoped_domain_checks()); !s) return core::pass(s);
  const std::string db_path = platform::join_path(data_dir, kDatabaseFileName);
  if (auto s = platform::ensure_safe_path(db_path); !s) return core::pass(s);

  // The gate's passes go through the ledger the state keeps: it remembers what it verified, so
  // the second pass and the first request read only what changed since the first. Its ledger
  // side is read while the database is verified: two files, two long readings at once.
  auto guard = recovery::make_recovery_guard();
  std::thread ahead;
  try {
    ahead = std::thread([&guard, &data_dir] {
      try {
        guard->read_ahead(data_dir);
      } catch (...) {
        guard->forget();  // the gate reads the ledger itself
      }
    });
  } catch (...) {
    // Without a thread the gate reads the ledger itself, in its turn.
  }
  // A rehearsal that has just passed on a copy of these very bytes verified them already.
  const auto opening = recovery::rehearsal_verified_database(data_dir) ? database::OpeningCheck::already_verified
                                                                       : database::OpeningCheck::verify;
  auto db = database::open_database(db_path, domain_checks(), opening, guard->database_reading());
  if (ahead.joinable()) ahead.join();
  if (!db) return core::pass(db);
  // The file the connection holds, as its path named it when it was opened.
  const auto opened_file = platform::identity_at(db_path);
  auto state = std::make_unique<AppState>();
  state->data_dir = data_dir;
  state->db = std::move(*db);
  state->ledger = std::move(guard);
  state->domain_checks = &domain_checks();
  state->delivery_invoice_sections = &delivery_invoices::delivery_invoice_sections;
  state->scoped_checks = &scoped_domain_checks();
  // Opening verified the file: the change log starts from that pass, so that what the gate or a
  // migration changes afterwards is verified over that change alone (a migration changes the
  // schema, and its verification runs whole).
  if (auto s = state::start_change_log(*state); !s) return core::pass(s);
  auto verified = database::read_content_mark(state->db);
  if (!verified) return core::pass(verified);
  if (auto s = state->ledger->gate(*state); !s) return core::pass(s);
  auto version = database::read_schema_version(state->db);
  if (!version) return core::pass(version);
  if (auto s = database::migrate_database(state->db, *version); !s) {
    return core::pass(s);
  }
  auto now = database::read_content_mark(state->db);
  if (!now) return core::pass(now);
  if (*now != *verified) {
    if (auto s = state::verify_state_database_scoped(*state); !s) return core::pass(s);
  }
  if (auto s = state->ledger->gate(*state); !s) return core::pass(s);
  // The ledger exists once the gate has passed (a first start makes it): from here on every
  // request checks that the paths still name these files.
  if (auto s = state::hold_data_files(*state); !s) return core::pass(s);
  if (!opened_file || state->data_files.database != *opened_file) return core::fail("RECOVERY_UNSAFE_PATH");
  // Only once the file has been verified, and only on this connection: searches lower-case by
  // Unicode rules through it, while no stored schema text may ever name it.
  if (auto s = core::register_text_functions(state->db); !s) return core::pass_db(s);
  lock->release();
  return state;
}

}  // namespace

core::Result<std::unique_ptr<AppState>> open_app_state(const std::string& data_dir) {
  try {
    return open_state(data_dir);
  } catch (...) {
    return core::fail("STORAGE_ERROR");
  }
}

std::string default_data_dir() { return platform::default_data_dir(); }

}  // namespace quillance::gateway
