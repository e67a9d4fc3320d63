// The write frame of the six delivery writes. Each is one BEGIN IMMEDIATE transaction that looks
// its request id up before any business check, runs its body, writes its audit and request
// records, verifies every delivery record of the database and commits; any failure rolls all
// of it back. The gateway has checked the session and the operation's permissions just before.
#include <array>
#include <functional>

#include "core/audit.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "deliveries/deliveries.hpp"
#include "deliveries/handlers.hpp"
#include "deliveries/store.hpp"
#include "state/sessions.hpp"

namespace quillance::deliveries {

namespace {

struct WriteRule {
  std::string_view operation;
  // The same permissions as the operation's route: the role is read again inside the
  // transaction, since it may have changed since the session check.
  std::array<std::string_view, 2> permissions;
  std::string_view audit_action;
  std::string_view entity_type;
  bool has_reason;  // the audit context carries "reason" (null for a confirmation)
};

constexpr WriteRule kCreate{
    "deliveries.create", {"deliveries.manage", "orders.view"}, "DELIVERY_DRAFT_CREATED", "delivery", false};
constexpr WriteRule kUpdate{
    "deliveries.update", {"deliveries.manage", "orders.view"}, "DELIVERY_DRAFT_UPDATED", "delivery", false};
constexpr WriteRule kConfirm{
    "deliveries.confirm", {"deliveries.confirm", "deliveries.view"}, "DELIVERY_CONFIRMED", "delivery", true};
constexpr WriteRule kCancel{
    "deliveries.cancel", {"deliveries.manage", "deliveries.view"}, "DELIVERY_CANCELLED", "delivery", true};
constexpr WriteRule kReverse{
    "deliveries.reverse", {"deliveries.reverse", "deliveries.view"}, "DELIVERY_REVERSED", "delivery", true};
constexpr WriteRule kCloseRemaining{
    "orders.close_remaining", {"orders.cancel", "orders.view"}, "ORDER_REMAINDER_CLOSED", "order", true};

using Body = std::function<core::Result<std::string>()>;

core::Result<json> run_write(state::AppState& state, const state::Actor& actor, const WriteRule& rule,
                             const std::string& request_id, const std::string& fingerprint,
                             const std::optional<std::string>& reason, const Body& body) {
  core::Connection& db = state.db;
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::Immediate);
  if (!tx) return core::pass_db(tx);
  const std::vector<std::string> permissions(rule.permissions.begin(), rule.permissions.end());
  if (auto s = state::require_permissions(db, actor.id, permissions); !s) return core::pass(s);

  auto found = core::find_sales_request(db, request_id, actor.id, rule.operation, fingerprint);
  if (!found) return core::pass(found);
  if (*found) {
    auto replay = replay_sales_request(db, (*found)->entity_type, (*found)->entity_id);
    if (!replay) return core::pass(replay);
    (*replay)["replayed"] = true;
    if (auto c = tx->commit(); !c) return core::pass_db(c);
    return replay;
  }

  auto entity_id = body();
  if (!entity_id) return core::pass(entity_id);

  json context = json::object();
  if (rule.has_reason) context["reason"] = reason ? json(*reason) : json(nullptr);
  context["request_id"] = request_id;
  if (auto s = core::write_audit_with_context(db, actor.id, rule.audit_action, rule.entity_type, *entity_id, context);
      !s) {
    return core::pass(s);
  }
  if (auto s = core::record_sales_request(db, request_id, rule.operation, actor.id, fingerprint, rule.entity_type,
                                          *entity_id);
      !s) {
    return core::pass(s);
  }
  if (auto s = state::run_check(state, delivery_records_check()); !s) return core::pass(s);

  auto reply = replay_sales_request(db, rule.entity_type, *entity_id);
  if (!reply) return core::pass(reply);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return reply;
}

core::Result<json> run_draft(state::AppState& state, const state::Actor& actor, const json& args,
                             const WriteRule& rule) {
  auto draft = read_draft(args);
  if (!draft) return core::pass(draft);
  const bool update = &rule == &kUpdate;
  if (auto s = validate_delivery_draft(*draft); !s) return core::pass(s);
  if (auto s = check_draft_shape(update, *draft); !s) return core::pass(s);
  const std::string fingerprint = fingerprint_delivery_draft(*draft);
  if (fingerprint.empty()) return core::fail("INVALID_INPUT");
  return run_write(state, actor, rule, draft->request_id, fingerprint, std::nullopt,
                   [&] { return write_delivery_draft(state.db, actor, *draft); });
}

template <class BodyFn>
core::Result<json> run_action(state::AppState& state, const state::Actor& actor, const json& args,
                              const WriteRule& rule, BodyFn&& body) {
  auto action = read_action(args);
  if (!action) return core::pass(action);
  if (auto s = check_delivery_action(&rule == &kConfirm, *action); !s) return core::pass(s);
  const std::string fingerprint = fingerprint_delivery_action(*action);
  if (fingerprint.empty()) return core::fail("INVALID_INPUT");
  return run_write(state, actor, rule, action->request_id, fingerprint, action->reason, [&] { return body(*action); });
}

}  // namespace

core::Result<json> handle_create(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_draft(state, actor, args, kCreate);
}

core::Result<json> handle_update(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_draft(state, actor, args, kUpdate);
}

core::Result<json> handle_confirm(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_action(state, actor, args, kConfirm,
                    [&](const Action& a) { return confirm_delivery(state.db, actor, a); });
}

core::Result<json> handle_cancel(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_action(state, actor, args, kCancel, [&](const Action& a) { return cancel_delivery(state.db, a); });
}

core::Result<json> handle_reverse(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_action(state, actor, args, kReverse, [&](const Action& a) { return reverse_delivery(state, actor, a); });
}

core::Result<json> handle_close_remaining(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_action(state, actor, args, kCloseRemaining,
                    [&](const Action& a) { return close_order_remaining(state.db, actor, a); });
}

}  // namespace quillance::deliveries
