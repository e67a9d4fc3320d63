// The scoped consistency check against the whole one over a random run of the operations, with
// damage made and rolled back along the way.
#include <gtest/gtest.h>

#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/test_operations.hpp"
#include "state/change_log.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// Drives the delivery and invoicing operations with seeded random choices and compares two forms
// of the ledger check, the whole one and the one limited to a scope from the change log. Each step
// either calls an operation on rows picked from the database or damages one row inside a
// transaction. After a damage both checks must return the same code; after every step the whole
// check must return OK and the state's own check must agree. Closing counts make sure the run was
// varied enough for the agreement to mean something.
struct RandomRun : OpsFixture {
  // The fixed seed repeats the same choices, so a failing step can be reached again. The
  // distribution used by pick is left to the standard library, so another library may give another
  // run.
  std::mt19937_64 random{20270115};
  std::vector<Order> orders;
  // Counts the damages the whole check refused. Without it the two checks could agree simply by
  // both accepting everything.
  int damaged_refusals = 0;

  // Gives 0 to n-1, so n must be at least 1; callers return on an empty list before they pick from
  // it.
  std::int64_t pick(std::int64_t n) { return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random); }

  // A random row's first column among the rows of the query, or null. The queries of the steps
  // give their rows in the order they were written: in the order of their ids (random UUIDs) the
  // same seed made another run each time, and a short one now and then reversed a single note.
  json any(const std::string& sql, const std::vector<core::SqlValue>& params = {}) {
    json r = rows(sql, params);
    if (r.empty()) return nullptr;
    // The queries passed here select a single column, so the first value of the row is the one
    // meant.
    return r[static_cast<std::size_t>(pick(static_cast<std::int64_t>(r.size())))].begin().value();
  }

  // Asks for the scope under the check's own name, the key its runs are logged by. A missing scope
  // fails the test and returns a text that cannot pass for OK.
  std::string scoped_code() {
    auto scope = state->change_log->scope_since(std::string(delivery_invoice_ledger_check().name));
    EXPECT_TRUE(scope);
    if (!scope) return "NO_SCOPE";
    return code_of(check_delivery_invoice_ledger_scoped(db(), *scope));
  }

  // Of twelve equal chances, notes, invoices and release or validation have two each, new orders,
  // reacquiring and reversals one each, and damage three. A step that finds nothing to act on
  // returns early but still counts towards the run.
  void step() {
    switch (pick(12)) {
      case 0: {
        std::vector<OrderLineSpec> lines;
        for (std::int64_t i = 0, n = 1 + pick(3); i < n; ++i) {
          // Quantities run from 20000 to 24000, while a note takes at most 1500 of a line, so an
          // order line lasts for at least 13 notes. Braces evaluate from left to right, which
          // keeps the random draws in a fixed order.
          lines.push_back({20000 + pick(5) * 1000, 100 + pick(5000), pick(3) * 500, pick(3) * 1000, "Article"});
        }
        orders.push_back(confirmed_order(lines));
        break;
      }
      case 1:
      case 2: {
        if (orders.empty()) return;
        const Order& o = orders[static_cast<std::size_t>(pick(static_cast<std::int64_t>(orders.size())))];
        std::vector<std::pair<std::size_t, std::int64_t>> lines;
        for (std::size_t i = 0; i < o.lines.size(); ++i) {
          // The empty test puts the first order line in every note, so a note is never empty; each
          // further line has an even chance.
          if (pick(2) == 0 || lines.empty()) lines.emplace_back(i, 1 + pick(1500));
        }
        confirmed_note(o, lines);
        break;
      }
      case 3:
      case 4: {
        // Picks an order that has at least one confirmed note neither claimed nor reversed. Orders
        // are ranked by the rowid of their oldest such note.
        const json order = any("SELECT order_id FROM delivery_notes d WHERE status='confirmed' AND NOT EXISTS("
                               "SELECT 1 FROM active_delivery_claims WHERE delivery_id=d.id) AND NOT EXISTS(SELECT 1 "
                               "FROM delivery_reversals WHERE delivery_id=d.id) "
                               "GROUP BY order_id ORDER BY min(d.rowid)");
        if (order.is_null()) return;
        // The same conditions as above, limited to the chosen order, so at least one row comes
        // back and notes[0] below exists.
        json notes = rows("SELECT id FROM delivery_notes d WHERE order_id=?1 AND status='confirmed' AND NOT EXISTS("
                          "SELECT 1 FROM active_delivery_claims WHERE delivery_id=d.id) AND NOT EXISTS(SELECT 1 FROM "
                          "delivery_reversals WHERE delivery_id=d.id) ORDER BY d.rowid",
                          {order.get<std::string>()});
        std::vector<std::string> chosen;
        for (const json& n : notes) {
          // Up to three notes of one order go on an invoice, each with an even chance; if none is
          // drawn, the oldest is taken.
          if (chosen.size() < 3 && pick(2) == 0) chosen.push_back(n["id"]);
        }
        if (chosen.empty()) chosen.push_back(notes[0]["id"]);
        (void)call("delivery_invoices.create", create_args(chosen), admin_token);
        break;
      }
      case 5:
      case 6: {
        const json batch =
            any("SELECT invoice_id||' '||revision FROM invoice_delivery_batches WHERE state='reserved' ORDER BY rowid");
        if (batch.is_null()) return;
        // The text is a 36-character id, a space and the revision, so the id is cut at 36 and the
        // number read from 37.
        const std::string text = batch;
        // Validation has one chance in three, which leaves more batches to be released and later
        // reacquired.
        const std::string op = pick(3) == 0 ? "delivery_invoices.validate" : "delivery_invoices.release";
        (void)call(op, action_args(text.substr(0, 36), std::stoll(text.substr(37)),
                                   op == "delivery_invoices.release" ? "Erreur" : ""),
                   admin_token);
        break;
      }
      case 7: {
        const json batch =
            any("SELECT invoice_id||' '||revision FROM invoice_delivery_batches WHERE state='released' ORDER BY rowid");
        if (batch.is_null()) return;
        // The call may be refused, for instance when another batch has claimed a note since the
        // release. Its result is dropped because the checks after the step matter, not its
        // success.
        const std::string text = batch;
        (void)call("delivery_invoices.reacquire", action_args(text.substr(0, 36), std::stoll(text.substr(37))),
                   admin_token);
        break;
      }
      case 8: {
        const json note = any("SELECT id FROM delivery_notes d WHERE status='confirmed' AND NOT EXISTS(SELECT 1 FROM "
                              "active_delivery_claims WHERE delivery_id=d.id) ORDER BY d.rowid");
        // Two times in three the step does nothing, so reversals stay rare and do not use up the
        // notes the other steps need.
        if (note.is_null() || pick(3) != 0) return;
        (void)call("deliveries.reverse",
                   {{"request_id", core::new_id()}, {"id", note}, {"expected_revision", 2}, {"reason", "Retour"}},
                   admin_token);
        break;
      }
      default:
        harm();
    }
  }

  // One row damaged past the guards inside a transaction that is rolled back.
  void harm() {
    struct Harm {
      const char* target;  // a query whose rows' first column is the ?1 of the write
      const char* write;
    };
    // The damages touch amounts, digests, claims, sources, audit and request rows. The first one
    // raises gross, net and total together, so the line still adds up and only a comparison with
    // its source can show the change.
    static const Harm harms[] = {
        {"SELECT i.id FROM commercial_document_lines i JOIN invoice_delivery_batches b ON b.invoice_id=i.document_id",
         "UPDATE commercial_document_lines SET gross_cents=gross_cents+1,net_cents=net_cents+1,total_cents=total_cents+1 "
         "WHERE id=?1"},
        {"SELECT id FROM invoice_delivery_batches", "UPDATE invoice_delivery_batches SET source_digest=printf('%.64c','b') "
                                                    "WHERE id=?1"},
        {"SELECT delivery_id FROM active_delivery_claims", "DELETE FROM active_delivery_claims WHERE delivery_id=?1"},
        {"SELECT id FROM sales_order_lines", "UPDATE sales_order_lines SET price_cents=price_cents+1 WHERE id=?1"},
        {"SELECT delivery_id FROM active_delivery_claims", "UPDATE delivery_notes SET status='cancelled' WHERE id=?1"},
        {"SELECT delivery_id FROM invoice_delivery_links",
         "UPDATE delivery_note_lines SET quantity_milli=quantity_milli+1 WHERE delivery_id=?1"},
        {"SELECT rowid FROM audit_logs WHERE action LIKE 'DELIVERY_INVOICE_%'", "DELETE FROM audit_logs WHERE rowid=?1"},
        {"SELECT id FROM invoice_delivery_batches WHERE state='released'",
         "UPDATE invoice_delivery_batches SET reason='' WHERE id=?1"},
        {"SELECT invoice_line_id FROM delivery_rounding_allocations",
         "UPDATE delivery_rounding_allocations SET previous=json_set(previous,'$.gross_cents',json_extract(previous,"
         "'$.gross_cents')+1) WHERE invoice_line_id=?1"},
        {"SELECT request_id FROM financial_requests WHERE operation LIKE 'delivery_invoices.%'",
         "DELETE FROM financial_requests WHERE request_id=?1"},
        {"SELECT invoice_id FROM invoice_delivery_batches", "UPDATE commercial_documents SET notes='x' WHERE id=?1"},
        {"SELECT id FROM delivery_notes WHERE status='confirmed'",
         "INSERT INTO delivery_reversals(id,delivery_id,reason,actor_id) VALUES(lower(hex(randomblob(16))),?1,'x',"
         "(SELECT id FROM users LIMIT 1))"},
    };
    const Harm& h = harms[pick(std::size(harms))];
    const json target = any(h.target);
    if (target.is_null()) return;
    // The audit rows are found by their numeric rowid and the others by a text id, so the key is
    // bound with the type of the value found.
    const core::SqlValue key =
        target.is_number() ? core::SqlValue(target.get<std::int64_t>()) : core::SqlValue(target.get<std::string>());
    // The call reports the setting after it, so the one in force is read first.
    int previous = -1, ignored = -1;
    // A negative value makes SQLite report the setting without changing it.
    sqlite3_db_config(db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &previous);
    // With the triggers off, the guards do not refuse the write. The setting belongs to the
    // connection and not to the transaction, so the rollback does not restore it.
    sqlite3_db_config(db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &ignored);
    seed("BEGIN");
    auto st = db().prepare(h.write);
    ASSERT_TRUE(st) << h.write;
    ASSERT_TRUE(st->bind_all({key}));
    if (st->step()) {  // a write a constraint refuses damages nothing
      const std::string whole = code_of(check_delivery_invoice_ledger(db()));
      // The codes themselves must match, not just the fact of a refusal. A damage that the whole
      // check accepts is compared too.
      EXPECT_EQ(scoped_code(), whole) << h.write << " on " << target.dump();
      if (whole != "OK") ++damaged_refusals;
    }
    // Assigning an empty statement lets go of the prepared write before the transaction is rolled
    // back.
    st = core::Statement();
    seed("ROLLBACK");
    // Puts back the value read at the start, so the guards work again for the next operation.
    sqlite3_db_config(db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, previous, &ignored);
  }
};

// Under the sanitizers every step runs several times slower: there the run is half as long.
#ifdef QUILLANCE_SHORTER_RUNS
constexpr int kRunSteps = 200;
#else
// The length also sets the minimum counts at the end of the test, so both run lengths are held to
// the same proportions.
constexpr int kRunSteps = 400;
#endif

TEST(ScopedLedgerCheck, AgreesWithTheWholeCheckOverARandomRun) {
  RandomRun f;
  constexpr int kSteps = kRunSteps;
  for (int i = 0; i < kSteps; ++i) {
    f.step();
    // A fatal assertion inside a step leaves only the function it stands in, so the loop has to
    // stop the run itself.
    if (::testing::Test::HasFatalFailure()) return;
    const std::string whole = code_of(check_delivery_invoice_ledger(f.db()));
    // Must hold after a damage as well, which shows that the rollback undid it.
    ASSERT_EQ(whole, "OK") << "the operations never leave a state the check refuses, after step " << i;
    ASSERT_EQ(code_of(run_ledger_check(*f.state)), whole) << "after step " << i;
  }
  // The run reached the states it is meant to compare, in proportion to its length.
  EXPECT_GT(f.count("SELECT count(*) FROM invoice_delivery_batches WHERE state='validated'"), kSteps / 80);
  // The divisions are whole: with 400 steps this asks for more than 3 released batches, with 200
  // for more than 1.
  EXPECT_GT(f.count("SELECT count(*) FROM invoice_delivery_batches WHERE state='released'"), kSteps / 130);
  EXPECT_GT(f.count("SELECT count(*) FROM financial_requests WHERE operation='delivery_invoices.reacquire'"), kSteps / 130);
  EXPECT_GT(f.count("SELECT count(*) FROM delivery_reversals"), kSteps / 200);
  // About a quarter of the steps try a damage, some 100 of 400, and more than 30 of them must be
  // refused.
  EXPECT_GT(f.damaged_refusals, kSteps * 3 / 40);
  const auto& runs = f.state->change_log->runs["delivery_invoice_ledger"];
  // Shows that the state's own check mostly took the scoped path; had it fallen back to the whole
  // check, the agreement in the loop would prove little.
  EXPECT_GT(runs.scoped, runs.whole);
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
