#pragma once
// The handlers of the delivery operations (listed by name in operations.cpp) and the bodies the
// write frame runs. Inside this module only.
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "deliveries/records.hpp"
#include "state/app_state.hpp"

namespace quillance::deliveries {

// The write frame (pipeline.cpp): one idempotent BEGIN IMMEDIATE transaction each.
core::Result<json> handle_create(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_update(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_confirm(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_cancel(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_reverse(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_close_remaining(state::AppState& state, const state::Actor& actor, const json& args);

// The read side (detail.cpp, listing.cpp).
core::Result<json> handle_detail(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_sources(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_index(state::AppState& state, const state::Actor& actor, const json& args);
// "deliveries.render" and "deliveries.print": the printable note (delivery_page.cpp).
core::Result<json> handle_note_page(state::AppState& state, const state::Actor& actor, const json& args);

// Bodies of the writes; each answers the id of the entity it changed (draft.cpp, lifecycle.cpp).
core::Result<std::string> write_delivery_draft(core::Connection& db, const state::Actor& actor, const Draft& draft);
core::Result<std::string> confirm_delivery(core::Connection& db, const state::Actor& actor, const Action& action);
core::Result<std::string> cancel_delivery(core::Connection& db, const Action& action);
core::Result<std::string> reverse_delivery(state::AppState& state, const state::Actor& actor, const Action& action);
core::Result<std::string> close_order_remaining(core::Connection& db, const state::Actor& actor, const Action& action);

// The detail of a loaded note for one user: its order, claim, eligibility and reversal history.
core::Result<json> delivery_detail(state::AppState& state, const state::Actor& actor, json record);

}  // namespace quillance::deliveries
