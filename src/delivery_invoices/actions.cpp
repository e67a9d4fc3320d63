// Releasing, re-acquiring and validating the batch of an invoice made from delivery notes. The
// three share one path in the write frame: the record's checks, the request id looked up, the
// batch at the revision the client saw and in the state the action starts from, the whole
// history checked before and after the change. A validation is a fact of the recovery ledger.
#include <limits>

#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/reading.hpp"
#include "state/write_frame.hpp"

namespace quillance::delivery_invoices {

namespace {

constexpr std::string_view kTransition =
    "UPDATE invoice_delivery_batches SET state=?1,revision=revision+1,reason=?2,transition_by=?4,"
    "updated_at=CURRENT_TIMESTAMP WHERE id=?3";

struct Step {
  state::WriteRule rule;
  std::string_view from;         // the state the action starts from
  std::string_view to;           // the state it leaves (release and re-acquisition)
  std::string_view audit_action;
};

constexpr Step kRelease{{"delivery_invoices.release", state::WriteKind::FinancialRequest, "invoice"},
                        "reserved",
                        "released",
                        "DELIVERY_INVOICE_RELEASED"};
constexpr Step kReacquire{{"delivery_invoices.reacquire", state::WriteKind::FinancialRequest, "invoice"},
                          "released",
                          "reserved",
                          "DELIVERY_INVOICE_REACQUIRED"};
constexpr Step kValidate{{"delivery_invoices.validate", state::WriteKind::LedgerRequest, "invoice"},
                         "reserved",
                         "validated",
                         ""};

// The record's checks in the order a client meets them.
core::Result<Action> normalise(const ActionArgs& a, const Step& step) {
  Action out;
  auto request_id = normalize_uuid(a.request_id);
  if (!request_id) return core::pass(request_id);
  out.request_id = std::move(*request_id);
  auto invoice_id = normalize_uuid(a.invoice_id);
  if (!invoice_id) return core::pass(invoice_id);
  out.invoice_id = std::move(*invoice_id);
  if (a.expected_revision < 1 || a.expected_revision > std::numeric_limits<std::int64_t>::max() - 1)
    return core::fail("INVALID_INPUT");
  out.expected_revision = a.expected_revision;
  auto reason = checked_text(a.reason, &step == &kRelease);
  if (!reason) return core::pass(reason);
  if (&step == &kValidate && !reason->empty()) return core::fail("INVALID_INPUT");
  out.reason = std::move(*reason);
  return out;
}

// The batch of the invoice at the expected revision and in the action's starting state: its
// detail, else "NOT_FOUND", "INVALID_SOURCE", "REVISION_CONFLICT" or "INVALID_TRANSITION".
core::Result<json> batch_ready(core::Connection& db, const Action& a, std::string_view from) {
  auto detail = delivery_invoice_detail(db, a.invoice_id);
  if (!detail) return core::pass(detail);
  const json& batch = (*detail)["batch"];
  auto revision = json_count_field(batch, "revision");
  if (!revision) return core::pass(revision);
  // A stale revision is reported as such even when the state moved on too.
  if (*revision != a.expected_revision) return core::fail("REVISION_CONFLICT");
  const std::string* state = text_member(batch, "state");
  if (state == nullptr || *state != from) return core::fail("INVALID_TRANSITION");
  return detail;
}

core::Result<state::Written> write_transition(state::AppState& state, const state::Actor& actor, const Action& a,
                                              const Step& step) {
  core::Connection& db = state.db;
  auto detail = batch_ready(db, a, step.from);
  if (!detail) return core::pass(detail);
  if (auto s = run_ledger_check(state); !s) return core::pass(s);
  if (&step == &kReacquire) {
    // The notes must still be free and unchanged in status; the lines themselves stay as stored.
    std::vector<std::string> notes;
    for (const json& d : (*detail)["deliveries"]) {
      const std::string* id = text_member(d, "delivery_id");
      if (id == nullptr) return core::fail("INVALID_SOURCE");
      notes.push_back(*id);
    }
    if (auto built = build_invoice_lines_from_deliveries(db, notes, true); !built) return core::pass(built);
  }
  const std::string* batch_id = text_member((*detail)["batch"], "id");
  if (batch_id == nullptr) return core::fail("INVALID_SOURCE");
  if (auto s = core::execute(db, kTransition, {std::string(step.to), a.reason, *batch_id, actor.id}); !s)
    return core::pass(s);
  return state::Written{a.invoice_id,
                        {{std::string(step.audit_action), "invoice", a.invoice_id,
                          json{{"reason", a.reason}, {"request_id", a.request_id}}}},
                        {},
                        {}};
}

core::Result<json> run_action(state::AppState& state, const state::Actor& actor, const json& args, const Step& step) {
  auto read = read_action_args(args);
  if (!read) return core::pass(read);
  auto action = normalise(*read, step);
  if (!action) return core::pass(action);
  // The frame keys the request record by this object: its request id and its fingerprint.
  const json record = action_record(*action);
  if (auto fp = action_fingerprint(*action); !fp) return core::pass(fp);

  auto reply = [&](const std::string& invoice_id, bool replayed) -> core::Result<json> {
    auto detail = delivery_invoice_detail(state.db, invoice_id);
    if (detail && replayed) (*detail)["replayed"] = true;
    return detail;
  };
  if (&step != &kValidate) {
    auto write = [&] { return write_transition(state, actor, *action, step); };
    auto check = [&] { return run_ledger_check(state); };
    return state::run_write(state, actor, step.rule, {.args = &record}, {write, reply, check});
  }

  auto write = [&]() -> core::Result<state::Written> {
    core::Connection& db = state.db;
    if (auto ready = batch_ready(db, *action, step.from); !ready) return core::pass(ready);
    if (auto s = run_ledger_check(state); !s) return core::pass(s);
    auto supported = validation_schema_supported(db);
    if (!supported) return core::pass(supported);
    if (!*supported) return core::fail("DELIVERY_INVOICE_VALIDATION_DISABLED");
    if (auto s = validate_delivery_invoice(state, actor.id, action->request_id, action->invoice_id,
                                           action->expected_revision);
        !s) {
      return core::pass(s);
    }
    // The validation row is accepted only once its request record and both audit records are
    // in, so the validation has written all three itself.
    return state::Written{action->invoice_id, {}, "invoice", action->invoice_id, true};
  };
  return state::run_write(state, actor, step.rule, {.args = &record}, {write, reply, {}});
}

}  // namespace

core::Result<json> handle_release(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_action(state, actor, args, kRelease);
}

core::Result<json> handle_reacquire(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_action(state, actor, args, kReacquire);
}

core::Result<json> handle_validate(state::AppState& state, const state::Actor& actor, const json& args) {
  return run_action(state, actor, args, kValidate);
}

}  // namespace quillance::delivery_invoices
