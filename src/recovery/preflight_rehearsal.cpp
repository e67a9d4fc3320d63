// The rehearsal on the copies: the start-up's own opening, run in the private folder so that a
// data folder that would fail is seen failing without being touched.
#include "recovery/preflight_rehearsal.hpp"

#include <thread>

#include "database/database.hpp"
#include "platform/safe_path.hpp"
#include "recovery/data_folder.hpp"
#include "recovery/digest.hpp"
#include "recovery/guard.hpp"
#include "state/app_state.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::recovery {

// The start-up's own sequence on the copies, with the start-up's own economies: the ledger's
// chain is read beside the database's verification (two files, two long readings at once), both
// gates share what the first verified, and the verification after the first gate looks only at
// what the gate (or a migration) changed. Every answer is the one the whole checks give.
core::Status rehearse(const std::string& folder, const database::DomainChecks& checks,
                      const database::ScopedDomainChecks* scoped, bool settles, std::string& digest) {
  state::AppState copy;
  copy.data_dir = folder;
  copy.ledger = make_recovery_guard();
  std::thread ahead;
  try {
    ahead = std::thread([&copy, &folder] {
      try {
        copy.ledger->read_ahead(folder);
      } catch (...) {
        copy.ledger->forget();  // the gate reads the ledger itself
      }
    });
  } catch (...) {
    // Without a thread the gate reads the ledger itself, in its turn.
  }
  auto db = database::open_database(platform::join_path(folder, kDatabaseName), checks);
  if (ahead.joinable()) ahead.join();
  if (!db) return core::pass(db);
  copy.db = std::move(*db);
  copy.domain_checks = &checks;
  copy.scoped_checks = scoped;
  // The file has just been verified whole: the log starts from that pass. Without a log the
  // verification below runs whole.
  const bool logged = state::start_change_log(copy).has_value();
  auto verified = database::read_content_mark(copy.db);
  if (!verified) return core::fail("RECOVERY_STORAGE_ERROR");
  // The gate that settles the pending event reads the digest of the database as copied: taken
  // here, it is the same reading, and the real opening of the same bytes need not take it again.
  // Only when opening wrote nothing (no migration on opening), as on the real files.
  if (settles && logged && sqlite3_total_changes64(copy.db.get()) == 0) {
    auto taken = database_digest(copy.db);
    if (!taken) return core::pass(taken);
    digest = *taken;
    vouch_for_digest(copy, *taken);
  }
  if (auto s = copy.ledger->gate(copy); !s) return s;
  auto version = database::read_schema_version(copy.db);
  if (!version) return core::fail("RECOVERY_STORAGE_ERROR");
  if (auto s = database::migrate_database(copy.db, *version); !s) return s;
  auto now = database::read_content_mark(copy.db);
  if (!now) return core::fail("RECOVERY_STORAGE_ERROR");
  if (*now != *verified) {
    auto s = logged && scoped != nullptr ? state::verify_state_database_scoped(copy)
                                         : database::verify_database(copy.db, checks);
    if (!s) return s;
  }
  return copy.ledger->gate(copy);
}

}  // namespace quillance::recovery
