// The start-up: the application state opened on the data folder as a list of named steps, each
// run in turn until one fails, whose code then ends the start-up. They work on one `Opening`: the
// data folder's paths, joined once, and what each step learned for the next (what the preflights
// rehearsed, the lock, the connection and the state around it).
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <thread>

#include "backup/backup.hpp"
#include "core/storage_error.hpp"
#include "core/text_case.hpp"
#include "database/database.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "gateway/gateway.hpp"
#include "gateway/startup.hpp"
#include "platform/file_identity.hpp"
#include "platform/memory.hpp"
#include "platform/recovery_lock.hpp"
#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "recovery/data_folder.hpp"
#include "recovery/guard.hpp"
#include "recovery/preflight.hpp"
#include "state/data_files.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::gateway {

namespace {

// What the steps hand on. Declared in this order so that a start-up cut short closes the
// connection before it releases the lock.
struct Opening {
  recovery::DataFolder folder;
  recovery::Preflight first;
  recovery::Preflight second;
  std::optional<platform::RecoveryLock> lock;
  std::unique_ptr<AppState> state;
  // The connection's content mark when the opening had verified the file.
  database::ContentMark verified;
  // The file the connection holds, as its path named it when it was opened.
  std::expected<platform::FileIdentity, int> opened_file = std::unexpected(0);
};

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

// The opening rehearsed on copies before the lock is taken: the preflight waits for a lock
// another process holds, without creating the lock file.
core::Status preflight_without_lock(Opening& o) {
  o.first = recovery::run_startup_preflight(o.folder, false, domain_checks(), &scoped_domain_checks());
  return o.first.status;
}

// The data folder made, or brought, to what the program writes into: no link on its path, there
// with its parents, owner-only. One that belongs to another user is refused rather than written
// into.
core::Status make_data_folder(Opening& o) {
  if (auto s = platform::ensure_safe_path(o.folder.root); !s) return s;
  if (auto s = create_folder_with_parents(o.folder.root); !s) return s;
  auto folder = platform::open_verified_directory(o.folder.root);
  if (!folder) return core::pass(folder);
  return platform::restrict_to_owner(folder->get());
}

// From here every way out releases the lock (and, once opened, closes the connection).
core::Status take_lock(Opening& o) {
  auto lock = platform::acquire_recovery_lock(o.folder.root, kRequestLockTimeout);
  if (!lock) return core::pass(lock);
  o.lock = std::move(*lock);
  return {};
}

// The staging files a restore cut short left; removing them never stops the start-up.
core::Status remove_stale_staging(Opening& o) {
  (void)backup::remove_stale_staging_files(o.lock->data_dir_fd());
  return {};
}

// The rehearsal again, under the lock: handed what the first one learned, it is not done again
// on files that are still those the first one rehearsed on.
core::Status preflight_under_lock(Opening& o) {
  o.second = recovery::run_startup_preflight(o.folder, true, domain_checks(), &scoped_domain_checks(), &o.first);
  return o.second.status;
}

// The database opened and verified, unless a rehearsal that has just passed on a copy of these
// very bytes verified them already. The gate's passes go through the ledger the state keeps: it
// remembers what it verified, so the second pass and the first request read only what changed
// since the first. Its ledger side is read while the database is verified: two files, two long
// readings at once.
core::Status open_database(Opening& o) {
  if (auto s = platform::ensure_safe_path(o.folder.database); !s) return s;
  auto guard = recovery::make_recovery_guard(o.second.rehearsal);
  std::thread ahead;
  try {
    ahead = std::thread([&guard, &o] {
      try {
        guard->read_ahead(o.folder.root);
      } catch (...) {
        guard->forget();  // the gate reads the ledger itself
      }
    });
  } catch (...) {
    // Without a thread the gate reads the ledger itself, in its turn.
  }
  const auto opening = recovery::rehearsal_verified_database(o.folder, o.second.rehearsal)
                           ? database::OpeningCheck::already_verified
                           : database::OpeningCheck::verify;
  auto db = database::open_database(o.folder.database, domain_checks(), opening, guard->database_reading());
  if (ahead.joinable()) ahead.join();
  if (!db) return core::pass(db);
  o.opened_file = platform::identity_at(o.folder.database);
  o.state = std::make_unique<AppState>();
  AppState& state = *o.state;
  state.data_dir = o.folder.root;
  state.db = std::move(*db);
  state.ledger = std::move(guard);
  state.domain_checks = &domain_checks();
  state.delivery_invoice_sections = &delivery_invoices::delivery_invoice_sections;
  state.scoped_checks = &scoped_domain_checks();
  return {};
}

// The first gate. Opening verified the file: the change log starts from that pass, so that what
// the gate or a migration changes afterwards is verified over that change alone (a migration
// changes the schema, and its verification runs whole).
core::Status first_gate(Opening& o) {
  AppState& state = *o.state;
  if (auto s = state::start_change_log(state); !s) return s;
  auto verified = database::read_content_mark(state.db);
  if (!verified) return core::pass(verified);
  o.verified = *verified;
  return state.ledger->gate(state);
}

// The schema brought to the latest version.
core::Status migrate(Opening& o) {
  auto version = database::read_schema_version(o.state->db);
  if (!version) return core::pass(version);
  return database::migrate_database(o.state->db, *version);
}

// What the gate or the migration changed since the opening verified the file, verified.
core::Status verify_what_changed(Opening& o) {
  auto now = database::read_content_mark(o.state->db);
  if (!now) return core::pass(now);
  if (*now == o.verified) return {};
  return state::verify_state_database_scoped(*o.state);
}

core::Status second_gate(Opening& o) { return o.state->ledger->gate(*o.state); }

// The ledger exists once the gate has passed (a first start makes it): from here on every
// request checks that the paths still name these files, the database the one opened.
core::Status hold_data_files(Opening& o) {
  if (auto s = state::hold_data_files(*o.state); !s) return s;
  if (!o.opened_file || o.state->data_files.database != *o.opened_file) return core::fail("RECOVERY_UNSAFE_PATH");
  return {};
}

// Only once the file has been verified, and only on this connection: searches lower-case by
// Unicode rules through it, while no stored schema text may ever name it.
core::Status register_text_functions(Opening& o) {
  if (auto s = core::register_text_functions(o.state->db); !s) return core::pass_db(s);
  return {};
}

// The steps in their order; the first that fails ends the start-up with its code.
using Step = core::Status (*)(Opening&);
constexpr Step kSteps[] = {
    preflight_without_lock,   // the opening rehearsed on copies, before the lock
    make_data_folder,         // no link on its path, made with its parents, owner-only
    take_lock,                // held to the end
    remove_stale_staging,     // what a restore cut short left
    preflight_under_lock,     // rehearsed again under the lock, unless the files did not move
    open_database,            // verified, unless the rehearsal verified these very bytes
    first_gate,               // the database against its ledger, as opened
    migrate,                  // to the latest schema
    verify_what_changed,      // over what the gate and the migration changed
    second_gate,              // the database against its ledger, as migrated
    hold_data_files,          // the files every request checks the paths still name
    register_text_functions,  // the Unicode lower-casing, on this connection only
};

core::Result<std::unique_ptr<AppState>> open_state(const std::string& requested, StartupReport* report) {
  // The folders above the data folder are resolved once, so a link there (a moved home folder,
  // say) is accepted, while the data folder itself and everything in it must never be a link.
  auto resolved = platform::resolve_data_dir(requested);
  if (!resolved) return core::pass(resolved);
  Opening o{.folder = recovery::DataFolder::at(*resolved)};
  // The opening's long steps run one after another, each freeing what the next allocates again.
  platform::KeepFreedMemory between_steps;
  core::Status status;
  for (Step step : kSteps) {
    status = step(o);
    if (!status) break;
  }
  if (report != nullptr) *report = {o.first.report, o.second.report};
  if (!status) return core::pass(status);
  o.lock->release();
  return std::move(o.state);
}

}  // namespace

core::Result<std::unique_ptr<AppState>> open_app_state(const std::string& data_dir) {
  try {
    return open_state(data_dir, nullptr);
  } catch (...) {
    return core::fail("STORAGE_ERROR");
  }
}

core::Result<std::unique_ptr<AppState>> open_app_state(const std::string& data_dir, StartupReport& report) {
  try {
    return open_state(data_dir, &report);
  } catch (...) {
    return core::fail("STORAGE_ERROR");
  }
}

std::string default_data_dir() { return platform::default_data_dir(); }

}  // namespace quillance::gateway
