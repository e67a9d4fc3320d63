// The scoped delivery check against the whole one: over a long random run of operations with
// damage made and rolled back along the way, and over a table of damage made by another
// connection and by the application's own one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "commercial/commercial.hpp"
#include "database/database.hpp"
#include "deliveries/deliveries.hpp"
#include "deliveries/test_fixture.hpp"
#include "gateway/gateway.hpp"
#include "orders/orders.hpp"
#include "state/change_log.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::deliveries::testing::scoped_check_test {
namespace {

// The statement's parameters ?1..?n from the front of `params`.
std::vector<core::SqlValue> first_params(const core::Statement& st, const std::vector<core::SqlValue>& params) {
  const auto n = std::min(params.size(), static_cast<std::size_t>(st.parameter_count()));
  return {params.begin(), params.begin() + static_cast<std::ptrdiff_t>(n)};
}

void run(core::Connection& db, const std::string& sql, const std::vector<core::SqlValue>& params = {}) {
  auto st = db.prepare(sql);
  ASSERT_TRUE(st) << sql;
  ASSERT_TRUE(st->bind_all(first_params(*st, params))) << sql;
  ASSERT_TRUE(st->step()) << sql;
}

// The scoped answer for the changes the state's log holds since the delivery check last passed,
// asked directly: also where the entry point would not trust the log (a schema change made to
// get past the guards).
std::string scoped_code(DeliveryFixture& f) {
  auto scope = f.state->change_log->scope_since(std::string(delivery_records_check().name));
  EXPECT_TRUE(scope);
  if (!scope) return "NO_SCOPE";
  return code_of(verify_delivery_records_scoped(f.db(), *scope));
}

// Drops every trigger inside the open transaction, so that rows can be damaged past the guards.
void drop_triggers(DeliveryFixture& f) {
  for (const auto& t : f.rows("SELECT name FROM sqlite_master WHERE type='trigger'")) {
    run(f.db(), "DROP TRIGGER \"" + t["name"].get<std::string>() + "\"");
  }
}

// The triggers as they stand, to be put back after a write made past them: the file's schema is
// then the expected one again, and only its data is damaged.
std::vector<std::string> trigger_sql(DeliveryFixture& f) {
  std::vector<std::string> out;
  for (const auto& t : f.rows("SELECT sql FROM sqlite_master WHERE type='trigger' ORDER BY rowid")) {
    out.push_back(t["sql"].get<std::string>());
  }
  return out;
}
void put_back(core::Connection& db, const std::vector<std::string>& triggers) {
  for (const auto& sql : triggers) run(db, sql);
}

// The whole verification's answer in its scoped form, for the changes since it last passed,
// asked directly (the entry point would not trust a log across the schema change of dropped
// and restored triggers).
// A one-line draft of `kind` (one unit at 100.00, 20 % tax) dated 2027-01-15; its id, or "" when
// the save was refused.
std::string one_line_draft(DeliveryFixture& f, const char* kind) {
  const json line = {{"description", "Conseil"}, {"quantity_milli", 1000}, {"unit", "u"},
                     {"price_cents", 10000},     {"discount_bp", 0},      {"tax_bp", 2000}};
  auto saved = f.call("documents.save",
                      {{"kind", kind}, {"client_id", f.client_id}, {"date", "2027-01-15"}, {"lines", json::array({line})}},
                      f.admin);
  EXPECT_TRUE(saved) << code_of(saved);
  return saved ? (*saved)["document"]["id"].get<std::string>() : std::string();
}

std::string scoped_database_code(DeliveryFixture& f) {
  auto scope = f.state->change_log->scope_since(state::ChangeLog::kWholeVerification);
  EXPECT_TRUE(scope);
  if (!scope) return "NO_SCOPE";
  return code_of(
      database::verify_database_scoped(f.db(), gateway::domain_checks(), gateway::scoped_domain_checks(), *scope));
}

// One random run: orders, drafts, updates, confirmations, cancellations, reversals, closings,
// invoices, payments and credit notes, and now and then damage made inside a transaction that
// is rolled back. After each step the check through the entry point answers what the whole one
// answers; inside each damage, the scoped form answers what the whole one answers.
struct RandomRun : DeliveryFixture {
  std::mt19937_64 rng{20261214};
  int damaged_refusals = 0;
  int damaged_database_refusals = 0;
  int steps_checked = 0;

  std::int64_t pick(std::int64_t below) {
    return std::uniform_int_distribution<std::int64_t>(0, below - 1)(rng);
  }
  // A random row of a query with a "LIMIT 1 OFFSET ?1" over `total` rows; null when there is none.
  json random_row(const std::string& count_sql, const std::string& row_sql) {
    const std::int64_t total = count(count_sql);
    if (total <= 0) return nullptr;
    json r = rows(row_sql, {pick(total)});
    return r.empty() ? json(nullptr) : r[0];
  }
  json random_order() {
    return random_row("SELECT count(*) FROM sales_orders WHERE status='confirmed'",
                      "SELECT id,revision FROM sales_orders WHERE status='confirmed' ORDER BY rowid LIMIT 1 OFFSET ?1");
  }
  json random_note(const std::string& status) {
    return random_row("SELECT count(*) FROM delivery_notes WHERE status='" + status + "'",
                      "SELECT id,revision,order_id FROM delivery_notes WHERE status='" + status +
                          "' ORDER BY rowid LIMIT 1 OFFSET ?1");
  }
  json random_invoice() {
    return random_row(
        "SELECT count(*) FROM commercial_documents WHERE kind='invoice' AND status='validated'",
        "SELECT id FROM commercial_documents WHERE kind='invoice' AND status='validated' ORDER BY rowid LIMIT 1 OFFSET ?1");
  }
  json lines_for(const std::string& order_id) {
    json lines = json::array();
    for (const auto& l : rows("SELECT id FROM sales_order_lines WHERE order_id=?1 ORDER BY position", {order_id})) {
      if (pick(3) == 0 && !lines.empty()) continue;
      lines.push_back({{"order_line_id", l["id"]}, {"quantity_milli", 500 * (1 + pick(5))}});
    }
    return lines;
  }

  void step() {
    const std::string date = pick(4) == 0 ? "2026-12-20" : "2027-01-15";
    switch (pick(14)) {
      case 0:
      case 1: {
        std::vector<std::int64_t> quantities;
        for (std::int64_t n = 1 + pick(3); n > 0; --n) quantities.push_back(1000 * (1 + pick(5)));
        confirmed_order(quantities, date.substr(0, 4) + "-01-05");
        break;
      }
      case 2:
      case 3: {
        json o = random_order();
        if (o.is_null()) break;
        json args = {{"request_id", core::new_id()}, {"order_id", o["id"]}, {"date", date}, {"lines", lines_for(o["id"])}};
        (void)call("deliveries.create", args, admin);
        break;
      }
      case 4: {
        json n = random_note("draft");
        if (n.is_null()) break;
        json args = {{"request_id", core::new_id()}, {"order_id", n["order_id"]},         {"date", date},
                     {"id", n["id"]},                {"expected_revision", n["revision"]}, {"lines", lines_for(n["order_id"])}};
        (void)call("deliveries.update", args, admin);
        break;
      }
      case 5:
      case 6: {
        json n = random_note("draft");
        if (n.is_null()) break;
        (void)call("deliveries.confirm", confirm_args(n["id"], n["revision"]), admin);
        break;
      }
      case 7: {
        json n = random_note("draft");
        if (n.is_null()) break;
        (void)call("deliveries.cancel", reason_args(n["id"], n["revision"]), admin);
        break;
      }
      case 8: {
        json n = random_note("confirmed");
        if (n.is_null()) break;
        (void)call("deliveries.reverse", reason_args(n["id"], n["revision"], "Reason " + std::to_string(pick(3))), admin);
        break;
      }
      case 9: {
        json o = random_order();
        if (o.is_null()) break;
        (void)call("orders.close_remaining", reason_args(o["id"], o["revision"], "Closed"), admin);
        break;
      }
      case 10: {
        json line = {{"description", "Conseil"}, {"quantity_milli", 1000 * (1 + pick(3))}, {"unit", "u"},
                     {"price_cents", 1000 + pick(5000)}, {"discount_bp", 0}, {"tax_bp", 2000}};
        auto saved = call("documents.save",
                          {{"kind", "invoice"}, {"client_id", client_id}, {"date", date}, {"lines", json::array({line})}},
                          admin);
        if (saved && pick(4) != 0) (void)call("invoices.validate", {{"id", (*saved)["document"]["id"]}}, admin);
        break;
      }
      case 11: {
        json i = random_invoice();
        if (i.is_null()) break;
        (void)call("payments.record",
                   {{"invoice_id", i["id"]}, {"date", date}, {"amount_cents", 100 + pick(3000)}, {"method", "cash"}},
                   admin);
        break;
      }
      case 12: {
        json i = random_invoice();
        if (i.is_null()) break;
        const json line = rows("SELECT id FROM commercial_document_lines WHERE document_id=?1 ORDER BY position LIMIT 1",
                               {i["id"].get<std::string>()});
        if (line.empty()) break;
        auto saved = call("credits.save",
                          {{"invoice_id", i["id"]},
                           {"reason", "Retour"},
                           {"date", date},
                           {"lines", json::array({{{"source_line_id", line[0]["id"]}, {"quantity_milli", 100 + pick(900)}}})}},
                          admin);
        if (saved) (void)call("credits.validate", {{"id", (*saved)["document"]["id"]}}, admin);
        break;
      }
      default:
        damage();
    }
  }

  // The changes since the whole verification last passed.
  database::ChangeScope state_scope() {
    auto scope = state->change_log->scope_since(state::ChangeLog::kWholeVerification);
    EXPECT_TRUE(scope);
    return scope ? *scope : database::ChangeScope{};
  }

  // One kind of damage to a random row, past every guard, compared and rolled back.
  void damage() {
    struct Harm {
      const char* count_sql;
      const char* row_sql;  // one id, at offset ?1
      const char* write;    // with the id as ?1 and a fresh id as ?2
      const char* then = nullptr;  // a second write, with the same parameters
    };
    static const Harm harms[] = {
        // A counter one past its highest number.
        {"SELECT count(*) FROM sales_document_sequences WHERE kind='delivery'",
         "SELECT year FROM sales_document_sequences WHERE kind='delivery' ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='delivery' AND year=?1"},
        // A note line one unit off: an order line may be over-delivered.
        {"SELECT count(*) FROM delivery_note_lines", "SELECT id FROM delivery_note_lines ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE delivery_note_lines SET quantity_milli=quantity_milli+1 WHERE id=?1"},
        // A note's snapshot edited.
        {"SELECT count(*) FROM delivery_notes", "SELECT id FROM delivery_notes ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE delivery_notes SET client_snapshot=json_set(client_snapshot,'$.name','Other') WHERE id=?1"},
        // A draft confirmed without number, or a confirmed note turned back into a draft.
        {"SELECT count(*) FROM delivery_notes", "SELECT id FROM delivery_notes ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE delivery_notes SET status=CASE status WHEN 'draft' THEN 'confirmed' ELSE 'draft' END WHERE id=?1"},
        // A draft confirmed with the next number, past the quantities: only its order's lines tell.
        {"SELECT count(*) FROM delivery_notes WHERE status='draft'",
         "SELECT id FROM delivery_notes WHERE status='draft' ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE delivery_notes SET status='confirmed',revision=revision+1,number_year=2027,number_seq=(SELECT "
         "coalesce(max(number_seq),0)+1 FROM delivery_notes WHERE number_year=2027),number=printf('BL-2027-%04d',"
         "(SELECT coalesce(max(number_seq),0)+1 FROM delivery_notes WHERE number_year=2027)),date='2027-01-15',"
         "confirmed_by='admin1',confirmed_at='2027-01-15T10:00:00Z',received_date='2027-01-15',recipient_name='K' "
         "WHERE id=?1"},
        // A note's date moved to another year than its number's.
        {"SELECT count(*) FROM delivery_notes", "SELECT id FROM delivery_notes ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE delivery_notes SET date='2025-06-01' WHERE id=?1"},
        // An order closed, or sent back to draft, under its notes and lines.
        {"SELECT count(*) FROM sales_orders", "SELECT id FROM sales_orders ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE sales_orders SET status=CASE status WHEN 'confirmed' THEN 'closed' ELSE 'draft' END WHERE id=?1"},
        {"SELECT count(*) FROM sales_orders", "SELECT id FROM sales_orders ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE sales_orders SET status='draft' WHERE id=?1"},
        // An order line shortened under what was delivered.
        {"SELECT count(*) FROM sales_order_lines", "SELECT id FROM sales_order_lines ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE sales_order_lines SET quantity_milli=quantity_milli-1000 WHERE id=?1"},
        // A reversal's reason edited: it no longer matches its audit record.
        {"SELECT count(*) FROM delivery_reversals", "SELECT id FROM delivery_reversals ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE delivery_reversals SET reason='Edited' WHERE id=?1"},
        // A reversal row added to a confirmed note that stays confirmed.
        {"SELECT count(*) FROM delivery_notes WHERE status='confirmed'",
         "SELECT id FROM delivery_notes WHERE status='confirmed' ORDER BY rowid LIMIT 1 OFFSET ?1",
         "INSERT INTO delivery_reversals(id,delivery_id,reason,actor_id) VALUES(?2,?1,'Tampered','admin1')"},
        // A closure one unit larger.
        {"SELECT count(*) FROM order_line_closures", "SELECT id FROM order_line_closures ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE order_line_closures SET quantity_milli=quantity_milli+1 WHERE id=?1"},
        // A closure's reason edited.
        {"SELECT count(*) FROM order_line_closures", "SELECT id FROM order_line_closures ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE order_line_closures SET reason='Edited' WHERE id=?1"},
        // A later closing record for an order: the order of reversal and closing changes.
        {"SELECT count(*) FROM sales_orders WHERE status='closed'",
         "SELECT id FROM sales_orders WHERE status='closed' ORDER BY rowid LIMIT 1 OFFSET ?1",
         "INSERT INTO audit_logs(id,actor_id,action,entity_id,entity_type,context) VALUES(?2,'admin1',"
         "'ORDER_REMAINDER_CLOSED',?1,'order','{\"reason\":\"Closed\"}')"},
        // A reversal undone: the note counts again, which only its order's quantities can tell.
        {"SELECT count(*) FROM delivery_reversals r WHERE NOT EXISTS(SELECT 1 FROM order_line_closures x WHERE "
         "x.source_reversal_id=r.id)",
         "SELECT delivery_id FROM delivery_reversals r WHERE NOT EXISTS(SELECT 1 FROM order_line_closures x WHERE "
         "x.source_reversal_id=r.id) ORDER BY rowid LIMIT 1 OFFSET ?1",
         "DELETE FROM delivery_reversals WHERE delivery_id=?1",
         "UPDATE delivery_notes SET status='confirmed' WHERE id=?1"},
        // A draft's line deleted: positions no longer follow each other.
        {"SELECT count(*) FROM delivery_note_lines l JOIN delivery_notes n ON n.id=l.delivery_id WHERE "
         "n.status='draft' AND l.position=0",
         "SELECT l.id FROM delivery_note_lines l JOIN delivery_notes n ON n.id=l.delivery_id WHERE n.status='draft' AND "
         "l.position=0 ORDER BY l.rowid LIMIT 1 OFFSET ?1",
         "DELETE FROM delivery_note_lines WHERE id=?1"},
        // An invoice line's total one cent off: only the recomputation of its lines tells.
        {"SELECT count(*) FROM commercial_document_lines l JOIN commercial_documents d ON d.id=l.document_id WHERE "
         "d.kind='invoice'",
         "SELECT l.id FROM commercial_document_lines l JOIN commercial_documents d ON d.id=l.document_id WHERE "
         "d.kind='invoice' ORDER BY l.rowid LIMIT 1 OFFSET ?1",
         "UPDATE commercial_document_lines SET tax_cents=tax_cents+1,total_cents=total_cents+1 WHERE id=?1"},
        // A validated credit note's line raised to its invoice line's whole amount: above what is
        // left to credit, and the credited sums no longer follow the quantities.
        {"SELECT count(*) FROM commercial_document_lines l JOIN commercial_documents d ON d.id=l.document_id WHERE "
         "d.kind='credit' AND d.status='validated'",
         "SELECT l.id FROM commercial_document_lines l JOIN commercial_documents d ON d.id=l.document_id WHERE "
         "d.kind='credit' AND d.status='validated' ORDER BY l.rowid LIMIT 1 OFFSET ?1",
         "UPDATE commercial_document_lines SET (gross_cents,discount_cents,net_cents,tax_cents,total_cents)=(SELECT "
         "s.gross_cents,s.discount_cents,s.net_cents,s.tax_cents,s.total_cents FROM commercial_document_lines s WHERE "
         "s.id=commercial_document_lines.source_line_id) WHERE id=?1"},
        // A payment raised past its invoice's balance.
        {"SELECT count(*) FROM payments", "SELECT id FROM payments ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE payments SET amount_cents=amount_cents+(SELECT sum(total_cents) FROM commercial_document_lines WHERE "
         "document_id=payments.invoice_id) WHERE id=?1"},
        // A validated credit note moved onto another invoice of the client.
        {"SELECT count(*) FROM commercial_documents WHERE kind='credit' AND status='validated'",
         "SELECT id FROM commercial_documents WHERE kind='credit' AND status='validated' ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE commercial_documents SET source_invoice_id=(SELECT i.id FROM commercial_documents i WHERE "
         "i.kind='invoice' AND i.status='validated' AND i.id<>commercial_documents.source_invoice_id ORDER BY i.rowid "
         "LIMIT 1) WHERE id=?1 AND EXISTS(SELECT 1 FROM commercial_documents i WHERE i.kind='invoice' AND "
         "i.status='validated' AND i.id<>commercial_documents.source_invoice_id)"},
        // An order line's price edited under its stored amounts.
        {"SELECT count(*) FROM sales_order_lines", "SELECT id FROM sales_order_lines ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE sales_order_lines SET price_cents=price_cents+1 WHERE id=?1"},
        // The orders' counter one past the highest number of its year.
        {"SELECT count(*) FROM sales_document_sequences WHERE kind='order'",
         "SELECT year FROM sales_document_sequences WHERE kind='order' ORDER BY rowid LIMIT 1 OFFSET ?1",
         "UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='order' AND year=?1"},
    };
    const Harm& h = harms[pick(std::size(harms))];
    const std::int64_t total = count(h.count_sql);
    if (total <= 0) return;
    const json target = rows(h.row_sql, {pick(total)});
    if (target.empty()) return;
    const json& cell = target[0].begin().value();
    const core::SqlValue key = cell.is_number() ? core::SqlValue(cell.get<std::int64_t>()) : core::SqlValue(cell.get<std::string>());

    run(db(), "BEGIN");
    const auto triggers = trigger_sql(*this);
    drop_triggers(*this);
    auto st = db().prepare(h.write);
    ASSERT_TRUE(st) << h.write;
    ASSERT_TRUE(st->bind_all(first_params(*st, {key, core::new_id()})));
    bool written = static_cast<bool>(st->step());
    if (written && h.then != nullptr) {
      auto next = db().prepare(h.then);
      ASSERT_TRUE(next) << h.then;
      ASSERT_TRUE(next->bind_all(first_params(*next, {key, core::new_id()})));
      written = static_cast<bool>(next->step());
    }
    if (written) {  // a write a constraint refuses damages nothing
      const std::string whole = code_of(verify_delivery_records(db()));
      EXPECT_EQ(scoped_code(*this), whole) << h.write << " on " << cell.dump();
      if (whole != "OK") ++damaged_refusals;
      // Each domain check on its own, and the whole verification once the guards are back.
      const auto credits_scope = state_scope();
      EXPECT_EQ(code_of(commercial::verify_credit_notes_scoped(db(), credits_scope)),
                code_of(commercial::verify_credit_notes(db())))
          << h.write << " on " << cell.dump();
      EXPECT_EQ(code_of(orders::verify_sales_data_scoped(db(), credits_scope)), code_of(orders::verify_sales_data(db())))
          << h.write << " on " << cell.dump();
      put_back(db(), triggers);
      const std::string whole_db = code_of(database::verify_database(db(), gateway::domain_checks()));
      EXPECT_EQ(scoped_database_code(*this), whole_db) << h.write << " on " << cell.dump();
      if (whole_db != "OK") ++damaged_database_refusals;
    }
    st = core::Statement();
    run(db(), "ROLLBACK");
  }
};

// Under the sanitizers every step runs several times slower: there the run is a third as long.
#ifdef QUILLANCE_SHORTER_RUNS
constexpr int kRunSteps = 500;
#else
constexpr int kRunSteps = 1500;
#endif

TEST(ScopedVerification, AgreesWithTheWholeCheckOverARandomRun) {
  RandomRun f;
  constexpr int kSteps = kRunSteps;
  for (int i = 0; i < kSteps; ++i) {
    f.step();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string whole = code_of(verify_delivery_records(f.db()));
    const std::string through_entry = code_of(state::run_check(*f.state, delivery_records_check()));
    ASSERT_EQ(through_entry, whole) << "after step " << i;
    if (i % 100 == 99) {
      const std::string whole_db = code_of(database::verify_database(f.db(), gateway::domain_checks()));
      ASSERT_EQ(code_of(state::verify_state_database_scoped(*f.state)), whole_db) << "after step " << i;
    }
  }
  // The run reached the states it is meant to compare: many notes of every kind, damage that the
  // check refuses, and checks that were scoped, in proportion to the run's length.
  EXPECT_GT(f.count("SELECT count(*) FROM delivery_notes WHERE status IN('confirmed','reversed')"), kSteps / 30);
  EXPECT_GT(f.count("SELECT count(*) FROM delivery_notes WHERE status='reversed'"), kSteps / 150);
  EXPECT_GT(f.count("SELECT count(*) FROM delivery_notes WHERE status='cancelled'"), kSteps / 300);
  EXPECT_GT(f.count("SELECT count(*) FROM sales_orders WHERE status='closed'"), kSteps / 750);
  EXPECT_GT(f.count("SELECT count(*) FROM payments"), kSteps / 150);
  EXPECT_GT(f.count("SELECT count(*) FROM commercial_documents WHERE kind='credit' AND status='validated'"), kSteps / 300);
  EXPECT_GT(f.damaged_refusals, kSteps / 50);
  EXPECT_GT(f.damaged_database_refusals, kSteps * 2 / 75);
  const auto& runs = f.state->change_log->runs["delivery_records"];
  EXPECT_GT(runs.scoped, static_cast<std::uint64_t>(kSteps * 9 / 10));
}

// Damage of the three kinds users and tools make, by another connection (which the log cannot
// see: the next check is whole) and by the application's own connection outside the operations
// (seen: the check runs scoped where no guard had to be dropped). Both forms refuse alike.
TEST(ScopedVerification, DamageIsRefusedAlikeByBothForms) {
  struct Case {
    const char* why;
    const char* write;  // ?1 the confirmed note, ?2 its line
    bool needs_guards_dropped;
    const char* code;
  };
  const Case cases[] = {
      {"a note line one unit off, past the order line", "UPDATE delivery_note_lines SET quantity_milli=quantity_milli+1 WHERE id=?2",
       true, "INVALID_BACKUP"},
      {"the year's counter one past the highest number",
       "UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='delivery'", false, "INVALID_BACKUP"},
      {"the note's client snapshot edited",
       "UPDATE delivery_notes SET client_snapshot=json_set(client_snapshot,'$.name','Other') WHERE id=?1", true,
       "INVALID_BACKUP"},
  };
  for (const auto& c : cases) {
    for (const bool own_connection : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (own_connection ? " (own connection)" : " (another connection)"));
      DeliveryFixture f;
      const auto order = f.confirmed_order({1000});
      const std::string note = f.confirmed_note(order, {{0, 1000}});
      const std::string line = f.rows("SELECT id FROM delivery_note_lines WHERE delivery_id=?1", {note})[0]["id"];
      ASSERT_TRUE(state::run_check(*f.state, delivery_records_check()));
      const auto before = f.state->change_log->runs["delivery_records"];

      if (own_connection) {
        run(f.db(), "BEGIN");
        if (c.needs_guards_dropped) drop_triggers(f);
        run(f.db(), c.write, {note, line});
        EXPECT_EQ(scoped_code(f), c.code);
      } else {
        auto other = core::Connection::open(f.dir.file("data") + "/quillance.db", SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(other);
        run(*other, "BEGIN");
        if (c.needs_guards_dropped) {
          for (const auto& t : f.rows("SELECT name FROM sqlite_master WHERE type='trigger'")) {
            run(*other, "DROP TRIGGER \"" + t["name"].get<std::string>() + "\"");
          }
        }
        run(*other, c.write, {note, line});
        run(*other, "COMMIT");
      }
      EXPECT_EQ(code_of(verify_delivery_records(f.db())), c.code);
      EXPECT_EQ(code_of(state::run_check(*f.state, delivery_records_check())), c.code);
      const auto after = f.state->change_log->runs["delivery_records"];
      // Only a plain write of the own connection leaves the log trusted.
      const bool scoped = own_connection && !c.needs_guards_dropped;
      EXPECT_EQ(after.scoped - before.scoped, scoped ? 1u : 0u);
      EXPECT_EQ(after.whole - before.whole, scoped ? 0u : 1u);
      EXPECT_EQ(code_of(state::verify_state_database_scoped(*f.state)),
                code_of(database::verify_database(f.db(), gateway::domain_checks())));
      if (own_connection) run(f.db(), "ROLLBACK");
    }
  }
}

// Damage to amounts, by another connection and by the application's own one, each past the
// guards and with them put back: the whole verification and its scoped form refuse it alike.
TEST(ScopedVerification, FinancialDamageIsRefusedAlikeByBothForms) {
  struct Case {
    const char* why;
    const char* write;  // ?1 the invoice, ?2 its line, ?3 the credit note's line, ?4 the payment, ?5 an order line
  };
  const Case cases[] = {
      {"an invoice line's total one cent off",
       "UPDATE commercial_document_lines SET tax_cents=tax_cents+1,total_cents=total_cents+1 WHERE id=?2"},
      {"a credit note above its invoice's balance: its line credits the invoice line whole",
       "UPDATE commercial_document_lines SET quantity_milli=1000,gross_cents=10000,net_cents=10000,tax_cents=2000,"
       "total_cents=12000 WHERE id=?3"},
      {"a payment making the balance negative", "UPDATE payments SET amount_cents=amount_cents+12000 WHERE id=?4"},
      {"an order line's total one cent off",
       "UPDATE sales_order_lines SET tax_cents=tax_cents+1,total_cents=total_cents+1 WHERE id=?5"},
  };
  for (const auto& c : cases) {
    for (const bool own_connection : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (own_connection ? " (own connection)" : " (another connection)"));
      DeliveryFixture f;
      const auto order = f.confirmed_order({1000});
      const std::string order_line = f.rows("SELECT id FROM sales_order_lines WHERE order_id=?1", {order.id})[0]["id"];
      const std::string invoice = one_line_draft(f, "invoice");
      ASSERT_FALSE(invoice.empty());
      ASSERT_TRUE(f.call("invoices.validate", {{"id", invoice}}, f.admin));
      const std::string invoice_line =
          f.rows("SELECT id FROM commercial_document_lines WHERE document_id=?1", {invoice})[0]["id"];
      auto credit = f.call("credits.save",
                           {{"invoice_id", invoice},
                            {"reason", "Retour"},
                            {"date", "2027-01-16"},
                            {"lines", json::array({{{"source_line_id", invoice_line}, {"quantity_milli", 500}}})}},
                           f.admin);
      ASSERT_TRUE(credit) << code_of(credit);
      ASSERT_TRUE(f.call("credits.validate", {{"id", (*credit)["document"]["id"]}}, f.admin));
      const std::string credit_line = f.rows("SELECT id FROM commercial_document_lines WHERE document_id=?1",
                                             {(*credit)["document"]["id"].get<std::string>()})[0]["id"];
      ASSERT_TRUE(f.call("payments.record",
                         {{"invoice_id", invoice}, {"date", "2027-01-17"}, {"amount_cents", 1000}, {"method", "cash"}},
                         f.admin));
      const std::string payment = f.rows("SELECT id FROM payments WHERE invoice_id=?1", {invoice})[0]["id"];
      ASSERT_EQ(code_of(state::verify_state_database_scoped(*f.state)), "OK");
      const std::vector<core::SqlValue> params{invoice, invoice_line, credit_line, payment, order_line};

      const auto triggers = trigger_sql(f);
      if (own_connection) {
        run(f.db(), "BEGIN");
        drop_triggers(f);
        run(f.db(), c.write, params);
        put_back(f.db(), triggers);
        EXPECT_EQ(scoped_database_code(f), "INVALID_BACKUP");
      } else {
        auto other = core::Connection::open(f.dir.file("data") + "/quillance.db", SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(other);
        run(*other, "BEGIN");
        for (const auto& t : f.rows("SELECT name FROM sqlite_master WHERE type='trigger'")) {
          run(*other, "DROP TRIGGER \"" + t["name"].get<std::string>() + "\"");
        }
        run(*other, c.write, params);
        put_back(*other, triggers);
        run(*other, "COMMIT");
      }
      EXPECT_EQ(code_of(database::verify_database(f.db(), gateway::domain_checks())), "INVALID_BACKUP");
      EXPECT_EQ(code_of(state::verify_state_database_scoped(*f.state)), "INVALID_BACKUP");
      if (own_connection) run(f.db(), "ROLLBACK");
    }
  }
}

// A snapshot written by this connection with a logo reference that names no stored logo: the
// scoped verification looks at the snapshots the change wrote, and refuses it as the whole one does.
TEST(ScopedVerification, ALogoReferenceWithoutItsLogoIsRefusedAlikeByBothForms) {
  DeliveryFixture f;
  const std::string draft = one_line_draft(f, "quotation");
  ASSERT_FALSE(draft.empty());
  ASSERT_EQ(code_of(state::verify_state_database_scoped(*f.state)), "OK");
  run(f.db(), "BEGIN");
  run(f.db(),
      "UPDATE commercial_documents SET company_snapshot=json_set(company_snapshot,'$.logo','sha256:'||"
      "lower(hex(zeroblob(32)))) WHERE id=?1",
      {draft});
  EXPECT_EQ(scoped_database_code(f), "INVALID_BACKUP");
  EXPECT_EQ(code_of(database::verify_database(f.db(), gateway::domain_checks())), "INVALID_BACKUP");
  run(f.db(), "ROLLBACK");
  EXPECT_EQ(code_of(state::verify_state_database_scoped(*f.state)), "OK");
}

// A delivery write checks only what it touched: it does not run the whole check, and the
// reversal's verification and the reverser's detail do not either once the log is trusted.
TEST(ScopedVerification, RequestsRunTheScopedForms) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  const std::string note = f.confirmed_note(order, {{0, 1000}});
  ASSERT_TRUE(f.call("deliveries.detail", {{"id", note}}, f.admin));
  ASSERT_TRUE(f.call("deliveries.reverse", DeliveryFixture::reason_args(note, 2), f.admin));
  const auto& log = *f.state->change_log;
  EXPECT_EQ(log.runs.at("delivery_records").whole, 0u);
  EXPECT_GE(log.runs.at("delivery_records").scoped, 3u);  // create, confirm, reverse
  EXPECT_EQ(log.runs.at(state::ChangeLog::kWholeVerification).whole, 0u);
  EXPECT_GE(log.runs.at(state::ChangeLog::kWholeVerification).scoped, 1u);
}

}  // namespace
}  // namespace quillance::deliveries::testing::scoped_check_test
