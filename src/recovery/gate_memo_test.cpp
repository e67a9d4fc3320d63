#include "recovery/gate_memo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recovery/ledger.hpp"
#include "recovery/test_events.hpp"
#include "support/temp_dir.hpp"

namespace quillance::recovery::gate_memo_test {
namespace {

using namespace recovery::testing;
using quillance::testing::TempDir;

std::vector<std::string> invoices_of(const GateMemo& memo) {
  std::vector<std::string> ids;
  for (const Commitment& c : memo.commitments) ids.push_back(c.invoice_id);
  return ids;
}

// A ledger whose completed validations commit invoices in an order of their own, read, then read
// again after more appends: the memo's list stands in ascending invoice order with each invoice
// once, and an invoice committed a second time is seen.
TEST(GateMemoLedgerSide, CommitmentsReadFromAChainStandInInvoiceOrderAndARepeatIsSeen) {
  TempDir t("quillance-gate-memo");
  ASSERT_TRUE(create_ledger(t.path(), genesis_event(kDigestA)));
  auto ledger = open_ledger(t.path());
  ASSERT_TRUE(ledger);
  auto genesis = verify_ledger_chain(*ledger);
  ASSERT_TRUE(genesis);
  int next_delivery = 1;
  const auto validate = [&](int invoice) {
    Event e = sample_financial(uuid_n(1000 + next_delivery), 3);
    e.database_id = genesis->front().event.database_id;
    e.ledger_id = genesis->front().event.ledger_id;
    e.financial[0].id = uuid_n(invoice);
    e.commitments[0].invoice_id = uuid_n(invoice);
    e.commitments[0].deliveries = {{uuid_n(5000 + next_delivery++), uuid_n(invoice)}};
    auto prepared = append_ledger_event(*ledger, e);
    ASSERT_TRUE(prepared) << prepared.error().code;
    ASSERT_TRUE(append_ledger_event(*ledger, closing_event(prepared->event, true)));
  };
  const auto sorted = [](std::vector<int> invoices) {
    std::sort(invoices.begin(), invoices.end());
    std::vector<std::string> ids;
    for (int i : invoices) ids.push_back(uuid_n(i));
    return ids;
  };

  std::vector<int> invoices = {40, 10, 70, 20, 60, 30, 50};
  for (int i : invoices) validate(i);
  GateMemo memo;
  ASSERT_TRUE(read_ledger(t.path(), memo));
  EXPECT_EQ(invoices_of(memo), sorted(invoices));
  EXPECT_FALSE(memo.commitments_repeated);

  // Appended behind the memo's back: the new ones fall between the old ones.
  for (int i : {65, 5, 35}) {
    validate(i);
    invoices.push_back(i);
  }
  ASSERT_TRUE(read_ledger(t.path(), memo));
  EXPECT_EQ(invoices_of(memo), sorted(invoices));
  EXPECT_FALSE(memo.commitments_repeated);

  // An invoice committed again, read into the same memo and into a fresh one.
  validate(20);
  ASSERT_TRUE(read_ledger(t.path(), memo));
  EXPECT_TRUE(memo.commitments_repeated);
  EXPECT_EQ(invoices_of(memo), sorted(invoices));
  GateMemo fresh;
  ASSERT_TRUE(read_ledger(t.path(), fresh));
  EXPECT_TRUE(fresh.commitments_repeated);
  EXPECT_EQ(invoices_of(fresh), sorted(invoices));
}

}  // namespace
}  // namespace quillance::recovery::gate_memo_test
