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
#include "state/change_log.hpp"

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

// The last answer of the whole database verification, with the change counters of the
// connection it was given on (state/verification.hpp).
struct VerificationMemo {
  bool valid = false;
  const sqlite3* connection = nullptr;
  database::ContentMark mark;
  core::Status result;
  std::uint64_t runs = 0;  // how often the verification really ran, for tests and benchmarks
};

// The recovery ledger's three steps around a financial write (state/write_frame.hpp). The ledger
// sits above this module, so the gateway hands them over when it opens the state.
struct FinancialLedger {
  // None while the ledger records nothing: a digest of the whole database would be taken for
  // every financial write and thrown away.
  core::Result<std::string> (*digest)(core::Connection& db);
  core::Status (*record)(const std::string& data_dir, core::Connection& db, std::string_view before_digest,
                         std::string_view actor_id, std::string_view kind, std::string_view entity_id);
  core::Status (*gate)(const std::string& data_dir, core::Connection& db);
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
  const FinancialLedger* ledger = nullptr;
  // Whoever puts another connection into `db` also clears this.
  VerificationMemo verification_memo;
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
};

}  // namespace quillance::state
