// The integrity check of stored sales data: what it accepts, what it refuses, at each schema
// version, and the start of a data folder whose file was changed behind the program's back.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/ids.hpp"
#include "database/test_fixtures.hpp"
#include "orders/orders.hpp"
#include "orders/test_support.hpp"

namespace quillance::orders::testing::sales_check_test {
namespace {

namespace fs = std::filesystem;

// Switches trigger execution for this one connection. The setting belongs to the connection, not
// to the file or the transaction, so no rollback restores it: a caller that goes on using the
// connection has to switch it back on itself.
void set_triggers(core::Connection& db, bool on) {
  int state = -1;
  // The call is variadic, so the value must be an int and the last argument a pointer to int,
  // which receives the resulting setting. A failed ASSERT leaves just this helper; the calling
  // test runs on.
  ASSERT_EQ(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, &state), SQLITE_OK);
}

// Fixed rather than generated, because the constructor creates the quotation under this id and a
// case further down deletes its route by the same id.
const std::string kQuote = "7c3e0d8f-2b4e-4d9a-8f0b-0e2c4a6d8f97";

// A data folder with a confirmed order of two lines, a draft and an order made from a quotation.
struct StoredSales {
  DomainFixture f;
  // Ids of the three orders. One stays empty if the call that should have produced it failed, and
  // statements bound to it would then match no row.
  std::string token, confirmed, draft_id, from_quote;

  // The steps depend on each other: the token is needed by every order call, the order must exist
  // before it is confirmed, and the quotation before an order is made from it. Failures are
  // reported with EXPECT, since ASSERT returns from the function and cannot be used in a
  // constructor.
  StoredSales() {
    add_basics(f);
    token = f.sign_in_with({"orders.manage", "orders.view", "orders.confirm", "quotations.view", "quotations.validate"});
    add_quotation(f, Quote{.id = kQuote, .lines = {{.id = core::new_id()}, {.id = core::new_id(), .item_id = kProduct}}});
    confirmed = create("2027-01-10");
    draft_id = create("2027-01-12");
    // A new order stands at revision 1, which is what the confirmation must expect. The confirmed
    // order therefore ends above 1, and a case below relies on that by setting it back to 1.
    auto c = f.call("orders.confirm", {{"request_id", core::new_id()}, {"id", confirmed}, {"expected_revision", 1}}, token);
    EXPECT_TRUE(c) << code_of(c);
    auto q = f.call("orders.from_quotation", {{"request_id", core::new_id()}, {"quotation_id", kQuote}}, token);
    EXPECT_TRUE(q) << code_of(q);
    if (q) from_quote = (*q)["order"]["id"];
  }
  std::string create(const std::string& date) {
    json args = draft(core::new_id(), json::array({draft_line("A"), product_line()}), date);
    // Later than both order dates in use, so the stored orders start out valid. The cases then
    // move it around the draft's date of 2027-01-12: the 11th is refused, the 12th accepted.
    args["expected_date"] = "2027-02-01";
    auto r = f.call("orders.create", args, token);
    EXPECT_TRUE(r) << code_of(r);
    return r ? (*r)["order"]["id"].get<std::string>() : std::string();
  }
};

// Each case makes one change inside a savepoint, runs the whole check on the same connection and
// undoes the change, so all cases share one set of stored orders.
TEST(SalesCheck, EveryBrokenRuleOfAStoredOrderIsRefused) {
  StoredSales s;
  DomainFixture& f = s.f;
  // The unchanged data has to pass first; otherwise a refusal below would prove nothing about the
  // change that was made.
  ASSERT_EQ(code_of(verify_sales_data(f.db())), "OK");
  struct Case {
    const char* why;
    // Where a length matters the statement builds it: hex(zeroblob(1001)) gives 2002 digits and
    // substr from position 2 drops one, leaving 2001. An update without a WHERE clause changes
    // every row of its table.
    std::string sql;
    std::vector<core::SqlValue> params;
    // The exact code is compared because check_orders hands on the code of whichever sub-check
    // failed, so a difference from the quotation shows as INVALID_SOURCE and not as
    // INVALID_BACKUP.
    const char* code;
  } cases[] = {
      {"line positions 0 and 2", "UPDATE sales_order_lines SET position=2 WHERE order_id=?1 AND position=1", {s.draft_id},
       "INVALID_BACKUP"},
      {"an order without lines", "DELETE FROM sales_order_lines WHERE order_id=?1", {s.draft_id}, "INVALID_BACKUP"},
      {"a line amount one cent off",
       "UPDATE sales_order_lines SET gross_cents=gross_cents+1,net_cents=net_cents+1,total_cents=total_cents+1 "
       "WHERE order_id=?1 AND position=0",
       {s.confirmed}, "INVALID_BACKUP"},
      {"a tab in a draft's notes", "UPDATE sales_orders SET notes='A\tB' WHERE id=?1", {s.draft_id}, "INVALID_BACKUP"},
      {"line feeds in notes", "UPDATE sales_orders SET notes='A\nB' WHERE id=?1", {s.draft_id}, "OK"},
      {"notes of 2001 bytes", "UPDATE sales_orders SET notes=substr(hex(zeroblob(1001)),2) WHERE id=?1", {s.draft_id},
       "INVALID_BACKUP"},
      {"an expected date a day before the date", "UPDATE sales_orders SET expected_date='2027-01-11' WHERE id=?1",
       {s.draft_id}, "INVALID_BACKUP"},
      {"an expected date on the date", "UPDATE sales_orders SET expected_date='2027-01-12' WHERE id=?1", {s.draft_id},
       "OK"},
      {"a date that is no day", "UPDATE sales_orders SET date='2027-02-30',expected_date=NULL WHERE id=?1",
       {s.draft_id}, "INVALID_BACKUP"},
      {"a client snapshot of another client",
       "UPDATE sales_orders SET client_snapshot=json_set(client_snapshot,'$.id',?2) WHERE id=?1",
       {s.draft_id, kOtherClient}, "INVALID_BACKUP"},
      {"a company snapshot that is no object", "UPDATE sales_orders SET company_snapshot='[]' WHERE id=?1",
       {s.draft_id}, "INVALID_BACKUP"},
      {"a line id that is no UUID", "UPDATE sales_order_lines SET id='L1' WHERE order_id=?1 AND position=0",
       {s.draft_id}, "INVALID_BACKUP"},
      {"a hand-drafted line naming a quotation line",
       "UPDATE sales_order_lines SET source_quote_line_id=(SELECT id FROM commercial_document_lines LIMIT 1) "
       "WHERE order_id=?1 AND position=0",
       {s.draft_id}, "INVALID_SOURCE"},  // the quotation comparison's own code, which the start turns into INVALID_BACKUP
      {"a draft with a number",
       "UPDATE sales_orders SET number='BC-2027-0002',number_year=2027,number_seq=2 WHERE id=?1", {s.draft_id},
       "INVALID_BACKUP"},
      {"a confirmed order at revision 1", "UPDATE sales_orders SET revision=1 WHERE id=?1", {s.confirmed},
       "INVALID_BACKUP"},
      {"a number that does not spell its sequence", "UPDATE sales_orders SET number='BC-2027-1' WHERE id=?1",
       {s.confirmed}, "INVALID_BACKUP"},
      {"a confirmation time that is no time", "UPDATE sales_orders SET confirmed_at='hier' WHERE id=?1", {s.confirmed},
       "INVALID_BACKUP"},
      {"a counter ahead of the numbers used",
       "UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='order'", {}, "INVALID_BACKUP"},
      {"a cancelled order", "UPDATE sales_orders SET status='cancelled' WHERE id=?1", {s.draft_id}, "INVALID_BACKUP"},
      {"an order no longer equal to its quotation", "UPDATE sales_orders SET conditions='60 jours' WHERE id=?1",
       {s.from_quote}, "INVALID_SOURCE"},
      {"a quotation-sourced order without its route", "DELETE FROM quotation_routes WHERE quote_id=?1", {kQuote},
       "INVALID_BACKUP"},
      {"a fingerprint of 63 digits", "UPDATE sales_requests SET fingerprint=substr(fingerprint,2)", {},
       "INVALID_BACKUP"},
      {"a fingerprint with a g", "UPDATE sales_requests SET fingerprint='g'||substr(fingerprint,2)", {},
       "INVALID_BACKUP"},
      {"a fingerprint in upper case", "UPDATE sales_requests SET fingerprint=upper(fingerprint)", {}, "OK"},
      {"a delivery operation recorded against an order", "UPDATE sales_requests SET operation='deliveries.create'",
       {}, "INVALID_BACKUP"},
      {"an operation no order write has", "UPDATE sales_requests SET operation='orders.delete'", {}, "INVALID_BACKUP"},
      {"a request naming no order", "UPDATE sales_requests SET entity_id=?1", {core::new_id()}, "INVALID_BACKUP"},
  };
  for (const auto& c : cases) {
    f.seed("SAVEPOINT probe");
    // With triggers off, none can refuse the change or alter further rows. CHECK constraints still
    // apply, so the cases here are limited to values the table definitions accept.
    set_triggers(f.db(), false);
    f.seed(c.sql, c.params);
    set_triggers(f.db(), true);
    // The check sees the uncommitted change because it reads through the same connection. EXPECT
    // lets a mismatch be reported and the rollback below still run, so the next case starts from
    // intact data.
    EXPECT_EQ(code_of(verify_sales_data(f.db())), c.code) << c.why;
    f.seed("ROLLBACK TO probe");
    // ROLLBACK TO undoes the change but keeps the savepoint open. Without the release, every pass
    // would nest another savepoint of the same name.
    f.seed("RELEASE probe");
  }
  // Passing again shows that the rollbacks left nothing of any case behind.
  EXPECT_EQ(code_of(verify_sales_data(f.db())), "OK");

  // No amount is ever a floating-point value: one read back is a fault of the file.
  f.seed("SAVEPOINT probe");
  // Lets the update store a value that a CHECK constraint could refuse. Like the trigger switch,
  // this is a setting of the connection that the rollback does not reset, so it is turned off
  // again before the check.
  f.seed("PRAGMA ignore_check_constraints=ON");
  set_triggers(f.db(), false);
  // 0.5 has no exact integer form, so even an integer column keeps it as a REAL.
  f.seed("UPDATE sales_order_lines SET discount_bp=0.5 WHERE order_id=?1 AND position=1", {s.draft_id});
  set_triggers(f.db(), true);
  f.seed("PRAGMA ignore_check_constraints=OFF");
  // The code is STORAGE_ERROR because reading the row into cells fails in LineCursor::take, before
  // check_order_record sees the line.
  EXPECT_EQ(code_of(verify_sales_data(f.db())), "STORAGE_ERROR");
  f.seed("ROLLBACK TO probe");
  f.seed("RELEASE probe");
}

using database::testing::build_at_version;
using database::testing::run;

// A valid hand-drafted order of one line, written directly.
void add_plain_order(core::Connection& db, const std::string& id) {
  // Status, number, source quotation and confirmation columns are left to their defaults. Below
  // version 6 the shape query refuses anything but an unnumbered draft without a source, so this
  // row must stay that plain to pass there.
  run(db, "INSERT INTO sales_orders(id,client_id,date,revision,client_snapshot,company_snapshot,created_by) "
          "VALUES(?1,?2,'2025-03-10',1,?3,'{}','u-admin')",
      {id, kClient, client_snapshot_of(kClient)});
  // The amounts must agree with each other: 1000 thousandths at 1000 cents is a gross of 1000, no
  // discount leaves a net of 1000, tax at 2000 basis points (20 %) is 200, and the total is 1200.
  run(db, "INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
          "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
          "VALUES(?1,?2,0,'descriptive','','Article','u',1000,1000,0,2000,1000,0,1000,200,1200)",
      {core::new_id(), id});
}

// The same rows can be right at one version and wrong at another: a record of orders.confirm is
// refused at version 5 and accepted at version 6, where known_operation first admits it.
TEST(SalesCheck, TheRulesFollowTheSchemaVersion) {
  quillance::testing::TempDir dir{"quillance-sales-check"};
  struct Case {
    const char* why;
    std::uint64_t version;
    // An empty text leaves the file without any sales rows. SELECT 1 changes nothing either, but
    // being non-empty it has the client, order and quotation inserted, which tests the plain draft
    // itself.
    std::string sql;
    // Request cases bind a fresh UUID here, and their printf('%064d',0) yields 64 digits. Id and
    // fingerprint thus pass their format rules, leaving the operation name as the reason for a
    // refusal.
    std::vector<core::SqlValue> params;
    const char* code;
  } cases[] = {
      {"an empty file at version 5", 5, "", {}, "OK"},
      {"an empty file at version 6", 6, "", {}, "OK"},
      {"an empty file at version 7", 7, "", {}, "OK"},
      {"a plain draft at version 5", 5, "SELECT 1", {}, "OK"},
      {"a document counter at version 5", 5, "INSERT INTO sales_document_sequences VALUES('order',2025,1)", {},
       "INVALID_BACKUP"},
      {"a draft from a quotation at version 5", 5, "UPDATE sales_orders SET source_quote_id='q-1'", {}, "INVALID_BACKUP"},
      {"a delivery counter at version 6", 6, "INSERT INTO sales_document_sequences VALUES('delivery',2025,1)", {},
       "INVALID_BACKUP"},
      {"a cancelled order at version 7", 7, "UPDATE sales_orders SET status='cancelled'", {}, "INVALID_BACKUP"},
      {"a confirmation record at version 5", 5,
       "INSERT INTO sales_requests(request_id,operation,actor_id,fingerprint,entity_type,entity_id) "
       "SELECT ?1,'orders.confirm','u-admin',printf('%064d',0),'order',id FROM sales_orders",
       {core::new_id()}, "INVALID_BACKUP"},
      {"a confirmation record at version 6", 6,
       "INSERT INTO sales_requests(request_id,operation,actor_id,fingerprint,entity_type,entity_id) "
       "SELECT ?1,'orders.confirm','u-admin',printf('%064d',0),'order',id FROM sales_orders",
       {core::new_id()}, "OK"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case gets its own file (v1.db, v2.db and so on), so nothing has to be rolled back
    // between versions.
    core::Connection db = build_at_version(dir.file("v" + std::to_string(++n) + ".db"), c.version);
    database::testing::add_admin_user(db);
    if (!c.sql.empty()) {
      run(db, "INSERT INTO clients(id,code,type,name) VALUES(?1,'C1','company','Atlas Négoce')", {kClient});
      add_plain_order(db, core::new_id());
      // Gives the case that sets source_quote_id to 'q-1' a quotation to point at, so what version
      // 5 refuses is the link itself and not a missing document.
      database::testing::add_document(db, "q-1", "quotation", kClient);
      set_triggers(db, false);
      run(db, c.sql, c.params);
      set_triggers(db, true);
    }
    EXPECT_EQ(code_of(verify_sales_data(db)), c.code) << c.why;
  }
}

// Copies of a real data folder, each changed with a plain connection, are refused at start;
// the untouched copy opens.
TEST(SalesCheck, AChangedFileIsRefusedAtStart) {
  std::string source;
  quillance::testing::TempDir copies{"quillance-sales-copies"};
  {
    StoredSales s;
    // Taken before the reset below, after which the state can no longer be asked for its folder.
    source = s.f.state->data_dir;
    // Gives up the running state before the folder is copied, so that the copies are not taken
    // from files still in use.
    s.f.state.reset();
    struct Case {
      const char* why;
      std::string sql;
      const char* code;
    } cases[] = {
        {"untouched", "", "OK"},
        {"the order counter one ahead", "UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='order'",
         "INVALID_BACKUP"},
        {"a line amount one cent off",
         "UPDATE sales_order_lines SET gross_cents=gross_cents+1,net_cents=net_cents+1,total_cents=total_cents+1 "
         "WHERE rowid=(SELECT min(rowid) FROM sales_order_lines)",
         "INVALID_BACKUP"},
        {"a tab in an order's notes", "UPDATE sales_orders SET notes='A'||char(9)||'B' WHERE status='confirmed'",
         "INVALID_BACKUP"},
    };
    int n = 0;
    for (const auto& c : cases) {
      const std::string copy = copies.file("copy" + std::to_string(++n));
      fs::copy(source, copy, fs::copy_options::recursive);
      // The untouched copy is never opened by the plain connection. That it opens shows that
      // copying alone does not cause the refusals of the others.
      if (!c.sql.empty()) {
        // Declared inside this block so that the connection is closed, and the change committed,
        // before open_app_state opens the same file.
        core::Connection db = database::testing::raw_open(copy + "/" + gateway::kDatabaseFileName);
        // Not switched back on: the setting ends with this connection and is not stored in the
        // file.
        set_triggers(db, false);
        database::testing::exec_or_throw(db, c.sql);
      }
      // Goes through the real start instead of calling verify_sales_data, which shows that the
      // check is run there and that its refusal stops the folder from opening.
      auto opened = gateway::open_app_state(copy);
      EXPECT_EQ(code_of(opened), c.code) << c.why;
    }
  }
}

}  // namespace
}  // namespace quillance::orders::testing::sales_check_test
