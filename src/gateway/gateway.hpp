#pragma once
// The request gateway: the application state, the request entry and the routing of operation
// names. This is what the desktop shell and quillance-cli talk to.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "database/domain_checks.hpp"
#include "state/app_state.hpp"

namespace quillance::gateway {

using Session = state::Session;
using LoginAttempts = state::LoginAttempts;
using AppState = state::AppState;
using Actor = state::Actor;

inline constexpr const char* kDatabaseFileName = "quillance.db";
inline constexpr std::chrono::milliseconds kRequestLockTimeout{5000};

// Opens the state on a data folder: preflight, path checks, folder creation, the data-folder
// lock, database opening, the recovery gate, migration and verification, then releases the
// lock. The first failing step's code is returned and nothing stays open.
core::Result<std::unique_ptr<AppState>> open_app_state(const std::string& data_dir);

// One request: takes the data-folder lock (5 s), runs the recovery gate, routes the operation.
// Never throws: anything thrown below answers "STORAGE_ERROR".
core::Result<json> handle_request(AppState& state, std::optional<std::string> token, const std::string& operation,
                                  json args);

// The checks of stored data that the domain modules own, for every file the process opens.
const database::DomainChecks& domain_checks();
// Their scoped forms, for the verification inside requests (state/scoped_verification.hpp).
const database::ScopedDomainChecks& scoped_domain_checks();

// $QUILLANCE_DATA_DIR | $XDG_DATA_HOME/com.tavmir.quillance-vexa |
// ~/.local/share/com.tavmir.quillance-vexa; empty when $QUILLANCE_DATA_DIR is set but not absolute,
// which the start refuses rather than use another folder.
std::string default_data_dir();

}  // namespace quillance::gateway
