/*
 * Takes one write through a fixed order of steps in a single transaction, with the handler's own
 * parts passed in as callbacks. run_write first asks find_request whether the request was already
 * served; if not, it runs the handler and feeds the returned Written to the audit, request-record
 * and ledger steps. The rule's kind selects which of those steps apply. An early return before the
 * commit destroys the open transaction, which undoes its writes.
 */
#include "state/write_frame.hpp"

#include <optional>

#include "core/audit.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "state/data_files.hpp"
#include "state/sessions.hpp"

namespace quillance::state {

namespace {

// One hook per thread, handed out by reference so that ScopedWriteFrameHook can move it out and
// put it back.
WriteFrameHook& installed_hook() {
  thread_local WriteFrameHook hook;
  return hook;
}

// The files still the state's own at this point of the frame.
core::Status files_held_at(AppState& state, std::string_view point) {
  if (const WriteFrameHook& hook = installed_hook()) hook(point);
  return check_data_files(state);
}

// FinancialRequest is not among them: it keeps a request record but makes no ledger entry.
bool is_financial(WriteKind kind) { return kind == WriteKind::Ledger || kind == WriteKind::LedgerRequest; }

// The entity of an earlier identical request, or none; a different reuse of the id is refused.
core::Result<std::optional<std::string>> find_request(core::Connection& db, const Actor& actor, const WriteRule& rule,
                                                      const WriteRequest& request) {
  switch (rule.kind) {
    case WriteKind::FinancialRequest:
    case WriteKind::LedgerRequest:
      return core::find_financial_request(db, *request.args, rule.operation, actor.id);
    case WriteKind::SalesRequest: {
      auto found = core::find_sales_request(db, request.request_id, actor.id, rule.operation, request.fingerprint);
      if (!found) return core::pass(found);
      if (!*found) return std::optional<std::string>();
      return std::optional<std::string>((*found)->entity_id);
    }
    // There is no record to find, so a repeated Ledger call reaches the handler again.
    case WriteKind::Ledger:
      break;
  }
  return std::optional<std::string>();
}

// Must store the same operation, actor and key that find_request looks up, or a repeat would not
// be recognised.
core::Status record_request(core::Connection& db, const Actor& actor, const WriteRule& rule,
                            const WriteRequest& request, const std::string& entity_id) {
  switch (rule.kind) {
    case WriteKind::FinancialRequest:
    case WriteKind::LedgerRequest:
      return core::insert_financial_request(db, *request.args, rule.operation, entity_id, actor.id);
    case WriteKind::SalesRequest:
      return core::record_sales_request(db, request.request_id, rule.operation, actor.id, request.fingerprint,
                                        rule.entity_type, entity_id);
    case WriteKind::Ledger:
      break;
  }
  return {};
}

}  // namespace

// The current hook is saved before the new one replaces it. Nested objects must end in reverse
// order of creation for the right hook to come back.
ScopedWriteFrameHook::ScopedWriteFrameHook(WriteFrameHook hook) : previous_(std::move(installed_hook())) {
  installed_hook() = std::move(hook);
}
ScopedWriteFrameHook::~ScopedWriteFrameHook() { installed_hook() = std::move(previous_); }

// request.args must be set for FinancialRequest and LedgerRequest, whose record functions
// dereference it. steps.write and steps.reply must hold a callable; steps.check may be empty.
core::Result<json> run_write(AppState& state, const Actor& actor, const WriteRule& rule, const WriteRequest& request,
                             const WriteSteps& steps) {
  core::Connection& db = state.db;
  const bool financial = is_financial(rule.kind);
  if (financial && state.ledger == nullptr) return core::fail("STORAGE_ERROR");
  std::string before;
  if (financial) {
    auto digest = state.ledger->before_digest(state);
    if (!digest) return core::pass(digest);
    before = std::move(*digest);
  }

  // Immediate takes SQLite's write lock at BEGIN, before the request record is looked up. Two
  // connections therefore cannot both find no record and both write.
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::Immediate);
  if (!tx) return core::pass_db(tx);
  if (!actor.recheck_permissions.empty()) {
    if (auto s = require_permissions(db, actor.id, actor.recheck_permissions); !s) return core::pass(s);
  }

  auto found = find_request(db, actor, rule, request);
  if (!found) return core::pass(found);
  if (*found) {
    // On a repeat the frame runs no handler write, audit, check or ledger step; it only builds the
    // reply for the entity found.
    auto replay = steps.reply(**found, true);
    if (!replay) return replay;
    if (auto s = files_held_at(state, "before-commit"); !s) return core::pass(s);
    if (auto c = tx->commit(); !c) return core::pass_db(c);
    return replay;
  }

  auto written = steps.write();
  if (!written) return core::pass(written);
  // Audit records share the transaction with the rows they describe, so a later failure takes both
  // back.
  for (const AuditRecord& a : written->audits) {
    if (auto s = core::write_audit_with_context(db, actor.id, a.action, a.entity_type, a.entity_id, a.context); !s) {
      return core::pass(s);
    }
  }
  if (!written->request_recorded) {
    if (auto s = record_request(db, actor, rule, request, written->entity_id); !s) return core::pass(s);
  }
  if (steps.check) {
    if (auto s = steps.check(); !s) return core::pass(s);
  }
  // Comes after the frame's last other write, because the ledger's "after" digest must describe
  // the content that is committed.
  if (financial) {
    if (auto s = files_held_at(state, "before-record"); !s) return core::pass(s);
    if (auto s = state.ledger->record(state, before, actor.id, written->ledger_kind,
                                      written->ledger_entity_id);
        !s) {
      return core::pass(s);
    }
  }
  // Built before the commit, so a reply that fails rolls the write back instead of leaving it done
  // but unanswered.
  auto reply = steps.reply(written->entity_id, false);
  if (!reply) return reply;
  if (auto s = files_held_at(state, "before-commit"); !s) return core::pass(s);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  // The change stands once committed, but in a file the path may no longer name: then it is not
  // answered as done, and the ledger's prepared event is left for the next start to settle
  // against whatever file is there.
  if (auto s = files_held_at(state, "after-commit"); !s) return core::pass(s);
  // A gate that now fails is still answered.
  if (financial) {
    if (auto g = state.ledger->gate(state); !g) return core::pass(g);
  }
  return reply;
}

}  // namespace quillance::state
