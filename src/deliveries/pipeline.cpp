// The six delivery writes, each in the write frame of state: the request id looked up before any
// business check, the body, its audit and request records, every delivery record of the database
// verified, COMMIT; any failure rolls all of it back. The gateway has checked the session and the
// operation's permissions just before, and its route row has the frame read the role again inside
// the transaction, since what is written depends on the role as it stands then.
#include <array>
#include <functional>

#include "deliveries/deliveries.hpp"
#include "deliveries/handlers.hpp"
#include "deliveries/store.hpp"
#include "state/write_frame.hpp"

namespace quillance::deliveries {

namespace {

// One write of this module: the frame's rule and the audit record of its entity.
struct Write {
  state::WriteRule rule;
  std::string_view audit_action;
  bool has_reason;  // the audit context carries "reason" (null for a draft)
};

constexpr Write kCreate{{"deliveries.create", state::WriteKind::SalesRequest, "delivery"}, "DELIVERY_DRAFT_CREATED",
                        false};
constexpr Write kUpdate{{"deliveries.update", state::WriteKind::SalesRequest, "delivery"}, "DELIVERY_DRAFT_UPDATED",
                        false};
constexpr Write kConfirm{{"deliveries.confirm", state::WriteKind::SalesRequest, "delivery"}, "DELIVERY_CONFIRMED",
                         true};
constexpr Write kCancel{{"deliveries.cancel", state::WriteKind::SalesRequest, "delivery"}, "DELIVERY_CANCELLED",
                        true};
constexpr Write kReverse{{"deliveries.reverse", state::WriteKind::SalesRequest, "delivery"}, "DELIVERY_REVERSED",
                         true};
constexpr Write kCloseRemaining{{"orders.close_remaining", state::WriteKind::SalesRequest, "order"},
                                "ORDER_REMAINDER_CLOSED", true};

using Body = std::function<core::Result<std::string>()>;

core::Result<json> run_write(state::AppState& state, const state::Actor& actor, const Write& w,
                             const std::string& request_id, const std::string& fingerprint,
                             const std::optional<std::string>& reason, const Body& body) {
  core::Connection& db = state.db;
  auto write = [&]() -> core::Result<state::Written> {
    auto entity_id = body();
    if (!entity_id) return core::pass(entity_id);
    json context = json::object();
    if (w.has_reason) context["reason"] = reason ? json(*reason) : json(nullptr);
    context["request_id"] = request_id;
    return state::Written{*entity_id,
                          {{std::string(w.audit_action), std::string(w.rule.entity_type), *entity_id, context}},
                          {},
                          {}};
  };
  auto reply = [&](const std::string& entity_id, bool replayed) -> core::Result<json> {
    auto r = replay_sales_request(db, w.rule.entity_type, entity_id);
    if (r && replayed) (*r)["replayed"] = true;
    return r;
  };
  auto check = [&] { return state::run_check(state, delivery_records_check()); };
  return state::run_write(state, actor, w.rule, {.request_id = request_id, .fingerprint = fingerprint},
                          {write, reply, check});
}

core::Result<json> run_draft(state::AppState& state, const state::Actor& actor, const json& args,
                             const Write& rule) {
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
                              const Write& rule, BodyFn&& body) {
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
