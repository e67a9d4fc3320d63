#pragma once
// For tests that put validated financial history into a database with SQL rather than through the
// operations: when the database's facts or delivery commitments differ from the ledger's, the
// ledger is written afresh with every one of them as a completed operation and the database bound
// to its last event, as if each had been recorded when it was made. The gate then accepts that history like
// any other; a test that wants to see it refused simply does not call this.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/verified_open.hpp"
#include "recovery/binding.hpp"
#include "recovery/commitments.hpp"
#include "recovery/digest.hpp"
#include "recovery/facts.hpp"
#include "recovery/ledger.hpp"
#include "state/app_state.hpp"
#include "state/data_files.hpp"

namespace quillance::testing {

// Answers whether anything was entered.
// `holdable` is set false, and nothing is written, when a seeded record cannot be held by a ledger
// at all (an identifier that is not a UUID, a validated document without its validation time).
inline void adopt_history(const std::string& data_dir, core::Connection& db, const std::string& actor_id,
                          bool* adopted_any = nullptr, bool* holdable = nullptr) {
  namespace rec = recovery;
  if (adopted_any != nullptr) *adopted_any = false;
  if (holdable != nullptr) *holdable = true;
  auto facts = rec::collect_financial_facts(db);
  ASSERT_TRUE(facts) << facts.error().code;
  auto commitments = rec::collect_commitments(db);
  ASSERT_TRUE(commitments) << commitments.error().code;
  {
    auto ledger = rec::open_ledger(data_dir);
    ASSERT_TRUE(ledger) << ledger.error().code;
    auto chain = rec::verify_ledger_chain(*ledger);
    ASSERT_TRUE(chain) << chain.error().code;
    auto known_facts = rec::collect_ledger_facts(*chain);
    auto known_commitments = rec::collect_ledger_commitments(*chain);
    bool same = known_facts && known_commitments && known_facts->size() == facts->size() &&
                known_commitments->size() == commitments->size();
    for (std::size_t i = 0; same && i < facts->size(); ++i) same = rec::facts_equal((*known_facts)[i], (*facts)[i]);
    for (std::size_t i = 0; same && i < commitments->size(); ++i) {
      same = rec::commitments_equal((*known_commitments)[i], (*commitments)[i]);
    }
    if (same) return;
  }
  // The ledger is written afresh, with every fact of the database completed in fact order.
  std::vector<rec::Event> events;
  for (const rec::Fact& fact : *facts) {
    rec::Event e;
    e.version = 2;
    e.database_id = platform::new_uuid_text();
    e.ledger_id = e.database_id;
    e.operation = platform::new_uuid_text();
    e.stage = std::string(rec::kStageFinancialPrepared);
    e.actor = actor_id;
    e.before = std::string(64, '0');
    e.target = e.before;
    e.financial = {fact};
    for (const rec::Commitment& c : *commitments) {
      if (fact.kind == "invoice" && c.invoice_id == fact.id) {
        e.version = 3;
        e.commitments = {c};
      }
    }
    if (!rec::check_event_shape(e)) {
      if (holdable != nullptr) *holdable = false;
      return;
    }
    events.push_back(std::move(e));
  }
  // A validated batch whose invoice has no fact could never have been recorded either.
  std::size_t attached = 0;
  for (const rec::Event& e : events) attached += e.commitments.size();
  if (attached != commitments->size()) {
    if (holdable != nullptr) *holdable = false;
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(data_dir) / "recovery", ec);
  ASSERT_FALSE(ec);
  auto digest = rec::database_digest(db);
  ASSERT_TRUE(digest) << digest.error().code;
  auto created = rec::create_ledger(data_dir, rec::genesis_event(*digest));
  ASSERT_TRUE(created) << created.error().code;
  rec::ChainEntry last = created->genesis;
  for (rec::Event& e : events) {
    e.database_id = last.event.database_id;
    e.ledger_id = last.event.ledger_id;
    e.before = *digest;
    e.target = *digest;
    auto prepared = rec::append_ledger_event(created->ledger, e);
    ASSERT_TRUE(prepared) << prepared.error().code;
    auto completed = rec::append_ledger_event(created->ledger, rec::closing_event(prepared->event, true));
    ASSERT_TRUE(completed) << completed.error().code;
    last = *completed;
  }
  auto bound = rec::write_recovery_binding(db, last.event, last.hash, std::nullopt);
  ASSERT_TRUE(bound) << bound.error().code;
  if (adopted_any != nullptr) *adopted_any = true;
}

// Stands in for the ledger of a test whose seeded history no ledger could hold: such a test is
// about something else, and every gate passes for it.
struct LedgerLeftOut final : state::FinancialLedger {
  core::Status gate(state::AppState&) override { return {}; }
  core::Result<std::string> before_digest(state::AppState&) override { return std::string(64, '0'); }
  core::Status record(state::AppState&, std::string_view, std::string_view, std::string_view,
                      std::string_view) override {
    return {};
  }
  void forget() override {}
};

// The same for an application state: its ledger forgets what it had verified, and the new ledger
// file is the one the state holds from now on (it replaced the old one on purpose). Answers false
// when the ledger had to be left out.
inline bool adopt_history(state::AppState& state, const std::string& actor_id) {
  bool adopted = false;
  bool holdable = true;
  adopt_history(state.data_dir, state.db, actor_id, &adopted, &holdable);
  if (!holdable) {
    state.ledger = std::make_unique<LedgerLeftOut>();
    return false;
  }
  if (adopted) {
    if (state.ledger) state.ledger->forget();
    if (state.data_files.held) {
      EXPECT_TRUE(state::hold_data_files(state));
    }
  }
  return true;
}

}  // namespace quillance::testing
