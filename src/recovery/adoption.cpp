#include "recovery/adoption.hpp"

#include <algorithm>

#include "platform/verified_open.hpp"
#include "recovery/commitments.hpp"
#include "recovery/facts.hpp"

namespace quillance::recovery {

core::Result<bool> ledger_holds_financial_event(core::Connection& ledger) {
  // The ledger's schema was compared with the reference when it was opened, so the query runs
  // on exactly the events table; a body that is not JSON never got into it (CHECK json_valid).
  auto st = ledger.prepare(
      "SELECT EXISTS(SELECT 1 FROM events WHERE substr(json_extract(body,'$.stage'),1,10)='financial_')");
  if (!st) return std::unexpected(map_recovery_storage_error(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(map_recovery_storage_error(row.error()));
  if (!*row || st->column_type(0) != SQLITE_INTEGER) return core::fail("RECOVERY_STORAGE_ERROR");
  return st->column_int64(0) != 0;
}

core::Result<RestoreCompletion> complete_restore(core::Connection& ledger, const ChainEntry& prepared,
                                                 core::Connection& restored) {
  if (prepared.event.stage != kStageRestorePrepared) return core::fail("RECOVERY_CHAIN_INVALID");
  std::vector<Event> events;
  events.push_back(closing_event(prepared.event, true));

  auto holds = ledger_holds_financial_event(ledger);
  if (!holds) return core::pass(holds);
  if (!*holds) {
    // An installation whose ledger has seen no financial operation: whatever the restored
    // database holds is history this ledger adopts. Anywhere else the restore admitted only a
    // database whose facts equal the ledger's, and nothing is added.
    auto facts = collect_financial_facts(restored);
    if (!facts) return core::pass(facts);
    std::vector<Commitment> commitments;
    if (!facts->empty()) {
      auto collected = collect_commitments(restored);
      if (!collected) return core::pass(collected);
      commitments = std::move(*collected);
    }
    for (auto& fact : *facts) {
      Event e;
      e.database_id = prepared.event.database_id;
      e.ledger_id = prepared.event.ledger_id;
      e.operation = platform::new_uuid_text();
      e.stage = std::string(kStageFinancialPrepared);
      e.actor = prepared.event.actor;
      e.before = prepared.event.target;
      e.target = prepared.event.target;
      e.version = 2;
      if (fact.kind == "invoice") {
        auto it = std::find_if(commitments.begin(), commitments.end(),
                               [&](const Commitment& c) { return c.invoice_id == fact.id; });
        if (it != commitments.end()) {
          e.version = 3;
          e.commitments.push_back(*it);
        }
      }
      e.financial.push_back(std::move(fact));
      Event completed = closing_event(e, true);
      events.push_back(std::move(e));
      events.push_back(std::move(completed));
    }
  }

  const std::size_t adopted = (events.size() - 1) / 2;
  auto appended = append_ledger_events(ledger, std::move(events));
  if (!appended) return core::pass(appended);
  RestoreCompletion out;
  out.appended = std::move(*appended);
  out.last = out.appended.back();
  out.adopted = adopted;
  return out;
}

}  // namespace quillance::recovery
