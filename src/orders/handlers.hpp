#pragma once
// The handlers of the order operations, as the module's table lists them. The gateway has
// checked the session and the permissions of each row before any of them runs.
#include "core/error.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"

namespace quillance::orders {

core::Result<json> order_index(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> quotation_conversion_state(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> order_detail(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> order_create(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> order_update(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> order_preview(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> order_confirm(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> order_from_quotation(state::AppState& state, const state::Actor& actor, const json& args);
// "orders.render" and "orders.print": the printable order form.
core::Result<json> order_render(state::AppState& state, const state::Actor& actor, const json& args);

}  // namespace quillance::orders
