#pragma once
// For tests that put validated financial history into a database with SQL rather than through the
// operations: records in the data folder's ledger, as completed operations, every fact and
// delivery commitment the database holds and the ledger lacks, and binds the database to the last
// event, as if each had been recorded when it was made. The gate then accepts that history like
// any other; a test that wants to see it refused simply does not call this.
#include <gtest/gtest.h>

#include <string>

#include "platform/verified_open.hpp"
#include "recovery/binding.hpp"
#include "recovery/commitments.hpp"
#include "recovery/digest.hpp"
#include "recovery/facts.hpp"
#include "recovery/ledger.hpp"
#include "state/app_state.hpp"

namespace quillance::testing {

// Answers whether anything was entered.
inline void adopt_history(const std::string& data_dir, core::Connection& db, const std::string& actor_id,
                          bool* adopted_any = nullptr) {
  namespace rec = recovery;
  auto ledger = rec::open_ledger(data_dir);
  ASSERT_TRUE(ledger) << ledger.error().code;
  auto chain = rec::verify_ledger_chain(*ledger);
  ASSERT_TRUE(chain) << chain.error().code;
  auto known_facts = rec::collect_ledger_facts(*chain);
  ASSERT_TRUE(known_facts) << known_facts.error().code;
  auto known_commitments = rec::collect_ledger_commitments(*chain);
  ASSERT_TRUE(known_commitments) << known_commitments.error().code;
  auto facts = rec::collect_financial_facts(db);
  ASSERT_TRUE(facts) << facts.error().code;
  auto commitments = rec::collect_commitments(db);
  ASSERT_TRUE(commitments) << commitments.error().code;

  rec::ChainEntry last = chain->back();
  bool adopted = false;
  for (const rec::Fact& fact : *facts) {
    bool known = false;
    for (const rec::Fact& k : *known_facts) known = known || rec::facts_equal(k, fact);
    if (known) continue;
    auto digest = rec::database_digest(db);
    ASSERT_TRUE(digest) << digest.error().code;
    rec::Event e;
    e.version = 2;
    e.database_id = last.event.database_id;
    e.ledger_id = last.event.ledger_id;
    e.operation = platform::new_uuid_text();
    e.stage = std::string(rec::kStageFinancialPrepared);
    e.actor = actor_id;
    e.before = *digest;
    e.target = *digest;
    e.financial = {fact};
    for (const rec::Commitment& c : *commitments) {
      if (fact.kind == "invoice" && c.invoice_id == fact.id && !rec::contains_commitment(*known_commitments, c)) {
        e.version = 3;
        e.commitments = {c};
      }
    }
    auto prepared = rec::append_ledger_event(*ledger, e);
    ASSERT_TRUE(prepared) << prepared.error().code;
    auto completed = rec::append_ledger_event(*ledger, rec::closing_event(prepared->event, true));
    ASSERT_TRUE(completed) << completed.error().code;
    last = *completed;
    adopted = true;
  }
  if (adopted_any != nullptr) *adopted_any = adopted;
  if (!adopted) return;
  auto bound = rec::write_recovery_binding(db, last.event, last.hash, std::nullopt);
  ASSERT_TRUE(bound) << bound.error().code;
}

// The same for an application state: its ledger forgets what it had verified.
inline void adopt_history(state::AppState& state, const std::string& actor_id) {
  bool adopted = false;
  adopt_history(state.data_dir, state.db, actor_id, &adopted);
  if (adopted && state.ledger) state.ledger->forget();
}

}  // namespace quillance::testing
