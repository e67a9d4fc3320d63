#pragma once
// The application state and the signed-in user, as every handler of the process sees them.
// They live in this low module so that the domain modules, which sit below the gateway and
// receive the state from it, can name them; the gateway re-exports them as gateway::AppState
// and friends.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "database/database.hpp"
#include "database/domain_checks.hpp"
#include "platform/file_identity.hpp"
#include "state/change_log.hpp"
#include "state/epoch.hpp"

namespace quillance::state {

// One signed-in session, keyed in AppState::sessions by its token (a UUID v4 text).
struct Session {
  std::string user_id;
  std::int64_t created_at = 0;  // Unix seconds of the sign-in
  std::int64_t last_seen = 0;   // Unix seconds of the last successful check_session
};

// Failed sign-ins of one lower-cased user name.
struct LoginAttempts {
  std::int64_t failures = 0;
  std::int64_t last_failure = 0;
};

// The sections of an invoice made from delivery notes that its detail and its printed page show
// ({batch, deliveries, order}, or null for any other document). The module that assembles such
// invoices sits above the documents, so the gateway hands its reader down through the state.
using DeliveryInvoiceSections = core::Result<json> (*)(core::Connection& db, std::string_view invoice_id);

// The last answer of the whole database verification, with the epoch it was given in
// (state/verification.hpp, state/epoch.hpp).
struct VerificationMemo {
  bool valid = false;
  EpochMark at;
  core::Status result;
  std::uint64_t runs = 0;  // how often the verification really ran, for tests and benchmarks
};

// The data folder, its database and its recovery ledger as the state opened them, by device and
// inode (state/data_files.hpp).
struct DataFiles {
  bool held = false;      // taken when the state opened them; a state without files checks nothing
  bool replaced = false;  // a path was seen naming another object: nothing is answered any more
  platform::FileIdentity folder;
  platform::FileIdentity database;
  platform::FileIdentity ledger;
};

struct AppState;

// Figures a module keeps between requests on the state's connection and alone reads, each
// following the change log (state/change_log.hpp) so that it never outlives what it describes,
// and dropped with everything else by state::forget (state/epoch.hpp).
class ModuleMemo : public Remembered {};

// The recovery ledger around every financial write (state/write_frame.hpp) and before every
// request. The ledger sits above this module, so the gateway hands an implementation over when it
// opens the state. It may remember what it verified: `forget` drops that, called through
// state::forget alone (state/epoch.hpp).
class FinancialLedger : public Remembered {
 public:
  // The recovery gate on the state's database and data folder.
  virtual core::Status gate(AppState& state) = 0;
  // The digest of the database as it stands, taken before a financial write's transaction; empty
  // when the recording is to take it inside, from the committed content, together with its own.
  virtual core::Result<std::string> before_digest(AppState& state) = 0;
  // Inside the write's transaction, after all of its writes: records the new fact.
  virtual core::Status record(AppState& state, std::string_view before_digest, std::string_view actor_id,
                              std::string_view kind, std::string_view entity_id) = 0;
  // The digest of the database as it stands, outside any transaction: the one remembered while it
  // still holds, read now otherwise. None from a ledger that keeps no digest.
  virtual core::Result<std::string> current_digest(AppState& state) {
    (void)state;
    return core::fail("STORAGE_ERROR");
  }
  // Reads the ledger's side of the next gate ahead of it (its chain and what its events say), on
  // the calling thread, touching no database. Nothing it finds is an answer: the gate checks the
  // ledger file again and reads whatever changed since. For a start-up, beside the database's
  // verification.
  virtual void read_ahead(const std::string& data_dir) { (void)data_dir; }
  // What the next gate would read of the database whole, to be read beside the start-up's
  // verification on the content it verifies (database::open_database); none by default.
  virtual database::SideReading* database_reading() { return nullptr; }
};

struct AppState {
  std::string data_dir;
  // The rows `db` changed since its checks last passed (state/scoped_verification.hpp). Declared
  // before `db`: the connection's hooks point at it, so the connection must close first.
  std::unique_ptr<ChangeLog> change_log;
  core::Connection db;
  std::unordered_map<std::string, Session> sessions;
  std::unordered_map<std::string, LoginAttempts> login_attempts;
  // The checks of stored data that the domain modules own, set by the gateway when it opens the
  // state, so that a handler can run the whole verification without reaching up to the gateway.
  const database::DomainChecks* domain_checks = nullptr;
  // Their scoped forms; without them the verification inside a request runs whole.
  const database::ScopedDomainChecks* scoped_checks = nullptr;
  // Set by the gateway with the domain checks; without it such an invoice has no detail.
  DeliveryInvoiceSections delivery_invoice_sections = nullptr;
  // Set by the gateway beside domain_checks; a financial write without it fails.
  std::unique_ptr<FinancialLedger> ledger;
  // What every remembered answer below hangs from; state::forget drops them all together
  // (state/epoch.hpp). Another connection goes into `db` through state::reconnect.
  Epoch epoch;
  VerificationMemo verification_memo;
  // The reports' whole-business figures, kept up to date from the change log.
  std::unique_ptr<ModuleMemo> reports_memo;
  // Which files `data_dir`, its database and its ledger were when the state opened them.
  DataFiles data_files;
};

// The signed-in user, loaded afresh for each checked request and never stored.
struct Actor {
  std::string id;
  std::string name;
  std::string username;
  std::string role_id;
  std::vector<std::string> permissions;
  // The permissions the write frame reads again inside its transaction, from the route of the
  // request when its row asks for it; empty for every other request.
  std::vector<std::string> recheck_permissions;
  // The token the request came with, for a handler that must find its session again later in
  // its own work (a restore checks it once more just before it replaces the database).
  std::optional<std::string> session_token;
};

}  // namespace quillance::state
