/*
 * Exercises run_write with a ledger that only counts its calls and a handler that can be told
 * where to fail. Frame::run builds the steps and starts the write; the tests compare the answer's
 * code with what remains, such as audit rows and the number of handler runs. The last test builds
 * its own steps, because its handler also writes the request record.
 */
#include "state/write_frame.hpp"

#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "core/requests.hpp"
#include "support/domain_fixture.hpp"

namespace quillance::state {
namespace {

using quillance::testing::code_of;
using quillance::testing::DomainFixture;

// This kind keeps no request record, so the tests can pass an empty request id and no run is taken
// for a replay.
constexpr WriteRule kLedger{"payments.reverse", WriteKind::Ledger, "payment"};

// The ledger's three steps, counted: the frame's own order is under test here, the ledger's
// answers are the recovery module's.
struct CountingLedger final : FinancialLedger {
  int digests = 0, records = 0, gates = 0;
  core::Status gate(AppState&) override {
    ++gates;
    return {};
  }
  core::Result<std::string> before_digest(AppState&) override {
    ++digests;
    // Any text serves, since record ignores its arguments.
    return std::string(64, '0');
  }
  core::Status record(AppState&, std::string_view, std::string_view, std::string_view, std::string_view) override {
    ++records;
    return {};
  }
  void forget() override {}
};

// The user and role are stored in the database because the frame reads them again by actor.id. The
// actor's own permission list can stay empty: the frame looks only at recheck_permissions.
struct Frame : DomainFixture {
  Actor actor;
  int writes = 0;
  Frame() {
    add_role("clerk", std::vector<std::string>{"orders.manage"});
    add_user("u1", "clerk");
    actor.id = "u1";
    state->ledger = std::make_unique<CountingLedger>();
  }
  // A write that leaves one audit record and answers its entity, or fails at the chosen step.
  core::Result<json> run(const WriteRule& rule, const std::string& request_id, std::string_view fail_at = "") {
    WriteSteps steps;
    steps.write = [&]() -> core::Result<Written> {
      // Counted before the chosen failure, so a count of 0 shows that the frame stopped before it
      // reached the handler.
      ++writes;
      if (fail_at == "write") return core::fail("INVALID_INPUT");
      // request_recorded keeps its default of false.
      return Written{"e1", {{"ORDER_DRAFT_CREATED", "order", "e1", json::object()}}, "payment_reversal", "e1"};
    };
    steps.reply = [](const std::string& id, bool replayed) -> core::Result<json> {
      return json{{"id", id}, {"replayed", replayed}};
    };
    steps.check = [&]() -> core::Status {
      if (fail_at == "check") return core::fail("INVALID_BACKUP");
      return {};
    };
    return run_write(*state, actor, rule, {.request_id = request_id, .fingerprint = "f"}, steps);
  }
};

TEST(WriteFrame, AFailureAtAnyStepKeepsNothing) {
  struct Case {
    std::string_view fail_at;
    const char* code;
    const char* why;
  };
  const Case cases[] = {
      {"write", "INVALID_INPUT", "the handler's own refusal"},
      {"check", "INVALID_BACKUP", "the module's check after the audit records were written"},
  };
  // A new fixture for each case keeps one failure from affecting the next.
  for (const auto& c : cases) {
    Frame f;
    const auto audits = f.audit_count();
    EXPECT_EQ(code_of(f.run(kLedger, "", c.fail_at)), c.code) << c.why;
    // In the "check" case the audit row had already been inserted, so an equal count shows the
    // rollback. In the "write" case the frame stopped before the audits.
    EXPECT_EQ(f.audit_count(), audits) << c.why;
  }
}

TEST(WriteFrame, TheRoleIsReadAgainInsideTheTransaction) {
  Frame f;
  // The clerk role holds only orders.manage, so orders.confirm is the one refused. The second run,
  // on the same fixture, also shows that the refusal left no transaction open.
  f.actor.recheck_permissions = {"orders.manage", "orders.confirm"};
  EXPECT_EQ(code_of(f.run(kLedger, "")), "FORBIDDEN");
  EXPECT_EQ(f.writes, 0);
  f.actor.recheck_permissions = {"orders.manage"};
  auto held = f.run(kLedger, "");
  EXPECT_TRUE(held) << code_of(held);
}

TEST(WriteFrame, AFinancialWriteNeedsTheLedger) {
  Frame f;
  f.state->ledger = nullptr;
  EXPECT_EQ(code_of(f.run(kLedger, "")), "STORAGE_ERROR");
  // The missing ledger is noticed before the transaction begins, so the handler has not run.
  EXPECT_EQ(f.writes, 0);
}

// A handler whose rows are accepted only after their request record writes that record itself;
// the frame must not write a second one, and the same request later is a replay.
TEST(WriteFrame, AHandlerThatRecordsItsRequestIsReplayedOnItsRecord) {
  Frame f;
  constexpr WriteRule kValidate{"delivery_invoices.validate", WriteKind::LedgerRequest, "invoice"};
  // Both calls pass this same object, so the second carries the same request id and is found as a
  // repeat.
  const json args{{"request_id", core::new_id()}, {"invoice_id", "e1"}};
  WriteSteps steps;
  steps.write = [&]() -> core::Result<Written> {
    ++f.writes;
    if (auto s = core::insert_financial_request(f.db(), args, kValidate.operation, "e1", f.actor.id); !s) {
      return core::pass(s);
    }
    // The final true sets request_recorded, which makes the frame skip its own insert of the
    // record.
    return Written{"e1", {}, "invoice", "e1", true};
  };
  steps.reply = [](const std::string& id, bool replayed) -> core::Result<json> {
    return json{{"id", id}, {"replayed", replayed}};
  };
  auto first = run_write(*f.state, f.actor, kValidate, {.args = &args}, steps);
  ASSERT_TRUE(first) << code_of(first);
  EXPECT_EQ((*first)["replayed"], false);
  EXPECT_EQ(f.count("SELECT count(*) FROM financial_requests"), 1);
  // The lookup now finds "e1", so the reply is built with replayed true and the handler is not
  // called: writes stays at 1.
  auto again = run_write(*f.state, f.actor, kValidate, {.args = &args}, steps);
  ASSERT_TRUE(again) << code_of(again);
  EXPECT_EQ((*again)["replayed"], true);
  EXPECT_EQ(f.writes, 1);
}

}  // namespace
}  // namespace quillance::state
