// Delivery notes on a database of reference size: 20,000 confirmed orders of two lines over five
// years and 40,000 delivery notes of two lines (confirmed, drafts, cancelled and reversed ones,
// an eighth of the orders closed), with their numbering, reversals, closures and audit records.
// Measured: the verification of every note that runs at each start and inside each delivery
// write, the detail of a confirmed note for a user who may reverse it (with the verification
// remembered and without), a draft's creation, a confirmation and the first page of the list.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/ids.hpp"
#include "core/query.hpp"
#include "deliveries/deliveries.hpp"
#include "gateway/gateway.hpp"

namespace {

using quillance::bench::must;
using quillance::bench::step;
using quillance::bench::kPassword;

namespace fs = std::filesystem;
using quillance::json;
using quillance::core::Connection;
using quillance::core::SqlValue;
namespace gw = quillance::gateway;

// Orders spread evenly: 4,000 a year, from 2022 to 2026. The drafts the benchmarks create are
// dated in that last year.
constexpr int kYears = 5;
constexpr int kFirstYear = 2022;
constexpr int kOrders = 20000;
constexpr int kClients = 200;

// The triggers that read the quantity views scan every note line for each row they check;
// loading 40,000 notes through them would take hours. They are set aside while the reference
// rows are written and put back with their stored text, so the file's schema is unchanged.
constexpr const char* kViewTriggers[] = {"dn_confirm_guard", "closure_guard", "so_frozen"};

std::string& root_dir() {
  static std::string dir;
  return dir;
}

void remove_root_dir() {
  std::error_code ec;
  if (!root_dir().empty()) fs::remove_all(root_dir(), ec);
}

// What the benchmarks share once the rows are loaded. `state` owns the open database, and `token`
// is the session obtained from that same state.
struct Reference {
  std::unique_ptr<gw::AppState> state;
  std::string token;
  std::string confirmed_note;            // a confirmed, unclaimed note
  std::vector<std::string> open_orders;  // confirmed orders with something left
  // Parallel to `open_orders`: entry k holds the two line ids of order k, the ten-unit line first.
  // Both vectors must be appended together.
  std::vector<std::vector<std::string>> open_lines;
};

// Days stop at 28, so the date exists in every month, February included. For i = 30 in 2022: month
// 1 + 6, day 1 + 2, giving 2022-07-03. Dates don't rise with i.
std::string date_of(int year, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, 1 + i % 12, 1 + i % 28);
  return buf;
}

// Four digits is a minimum width, not a limit: 7 gives BC-2022-0007, and a sequence above 9999
// simply prints longer.
std::string number_of(const char* prefix, int year, long long seq) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s-%04d-%04lld", prefix, year, seq);
  return buf;
}

// `type` comes before `entity` in the parameters but after it in the bound values, which follow
// the column order. Both are strings, so a swap at a call would compile.
void audit(Connection& db, const std::string& action, const std::string& type, const std::string& entity,
           const json& context) {
  step(db,
       "INSERT INTO audit_logs(id,actor_id,action,entity_id,entity_type,context) VALUES(?1,'bench-admin',?2,?3,?4,?5)",
       {quillance::core::new_id(), action, entity, type, context.dump()});
}

// Fills the database and the note and order ids of `ref`. Dropping the triggers, the rows and
// restoring the triggers share one transaction, so they are committed together or not at all.
void load_reference_rows(Reference& ref, Connection& db) {
  must(db.exec("BEGIN IMMEDIATE").has_value(), "begin");
  std::vector<std::string> saved;
  for (const char* name : kViewTriggers) {
    // The text must be read before the drop, which deletes the trigger's row from `sqlite_master`.
    // Requiring exactly one row stops the run if a trigger in the list no longer exists under that
    // name.
    auto rows = quillance::core::query_json(db, "SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1",
                                            {std::string(name)});
    must(rows && rows->size() == 1, name);
    saved.push_back((*rows)[0]["sql"]);
    // An identifier can't be a bound parameter, so the name is concatenated; it comes from the
    // constant list above.
    must(db.exec(std::string("DROP TRIGGER ") + name).has_value(), name);
  }
  std::vector<std::string> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(quillance::core::new_id());
    step(db, "INSERT INTO clients(id,code,type,name) VALUES(?1,?2,'company',?3)",
         {clients.back(), "C" + std::to_string(c), "Client " + std::to_string(c)});
  }
  const std::string company = json{{"name", "Quillance SARL"}}.dump();
  for (int y = 0; y < kYears; ++y) {
    const int year = kFirstYear + y;
    // Restarts each year, as the order numbers do. Only notes that reach confirmation advance it,
    // so the year's delivery numbers have no gaps.
    long long delivery_seq = 0;
    const int per_year = kOrders / kYears;
    for (int i = 0; i < per_year; ++i) {
      const std::string order = quillance::core::new_id();
      const int c = i % kClients;
      const std::string snapshot = json{{"id", clients[c]}, {"name", "Client " + std::to_string(c)}}.dump();
      const std::string date = date_of(year, i);
      step(db,
           "INSERT INTO sales_orders(id,client_id,date,status,revision,client_snapshot,company_snapshot,created_by) "
           "VALUES(?1,?2,?3,'draft',1,?4,?5,'bench-admin')",
           {order, clients[c], date, snapshot, company});
      std::vector<std::string> lines = {quillance::core::new_id(), quillance::core::new_id()};
      // Quantities are in thousandths: 10 units on the first line and 6 on the second.
      const std::int64_t ordered[] = {10000, 6000};
      for (std::int64_t p = 0; p < 2; ++p) {
        step(
            db,
            "INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
            "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
            "VALUES(?1,?2,?3,'descriptive','','Article','u',?4,0,0,0,0,0,0,0,0)",
            {lines[p], order, p, ordered[p]});
      }
      // The year's first order creates the counter row at 1 and the later ones add 1, so
      // `last_value` equals the i + 1 used in the order's number.
      if (i == 0) {
        step(db, "INSERT INTO sales_document_sequences VALUES('order',?1,1)", {std::int64_t{year}});
      } else {
        step(db, "UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='order' AND year=?1",
             {std::int64_t{year}});
      }
      // The order is inserted as a draft, gets its lines and only then is confirmed, with the
      // revision going from 1 to 2.
      step(db,
           "UPDATE sales_orders SET status='confirmed',revision=2,number=?1,number_year=?2,number_seq=?3,"
           "confirmed_by='bench-admin',confirmed_at=CURRENT_TIMESTAMP WHERE id=?4",
           {number_of("BC", year, i + 1), std::int64_t{year}, std::int64_t{i + 1}, order});

      // Two notes per order: 4 + 3 units, then 3 + 1 units.
      const std::int64_t delivered[2][2] = {{4000, 3000}, {3000, 1000}};
      // Counts only notes that stay confirmed; drafts, cancelled and reversed notes leave the
      // ordered quantity open.
      std::int64_t delivered_total[2] = {0, 0};
      bool something_delivered = false;
      for (int n = 0; n < 2; ++n) {
        const std::string note = quillance::core::new_id();
        // `i * 2 + n` numbers the year's notes in sequence, so the pattern repeats every five
        // orders. Order 0 gets a draft and a cancelled note, order 1 a reversed and a confirmed
        // one, orders 2 to 4 two confirmed each. Of 8,000 notes a year, 6,400 take a number.
        const int kind = (i * 2 + n) % 10;  // 0 draft, 1 cancelled, 2 reversed, else confirmed
        step(db,
             "INSERT INTO delivery_notes(id,order_id,date,status,revision,client_snapshot,company_snapshot,"
             "recipient_name,created_by) VALUES(?1,?2,?3,'draft',1,?4,?5,'','bench-admin')",
             {note, order, date, snapshot, company});
        for (std::int64_t p = 0; p < 2; ++p) {
          step(db, "INSERT INTO delivery_note_lines VALUES(?1,?2,?3,?4,?5,?6)",
               {quillance::core::new_id(), note, order, lines[p], p, delivered[n][p]});
        }
        audit(db, "DELIVERY_DRAFT_CREATED", "delivery", note, {{"request_id", quillance::core::new_id()}});
        // Leaves before `delivery_seq` moves: a draft has no number, nor does the cancelled note
        // below.
        if (kind == 0) continue;
        if (kind == 1) {
          step(db, "UPDATE delivery_notes SET status='cancelled',revision=2 WHERE id=?1", {note});
          audit(db, "DELIVERY_CANCELLED", "delivery", note, {{"reason", "Duplicate"}, {"request_id", "r"}});
          continue;
        }
        ++delivery_seq;
        // The test is on the sequence, not on `i == 0` as for orders: order 0 has only a draft and
        // a cancelled note, so the year's first delivery number goes to order 1.
        if (delivery_seq == 1) {
          step(db, "INSERT INTO sales_document_sequences VALUES('delivery',?1,1)", {std::int64_t{year}});
        } else {
          step(db, "UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='delivery' AND year=?1",
               {std::int64_t{year}});
        }
        step(db,
             "UPDATE delivery_notes SET status='confirmed',revision=2,number=?1,number_year=?2,number_seq=?3,"
             "confirmed_by='bench-admin',confirmed_at=CURRENT_TIMESTAMP,recipient_name='Karim Alaoui',"
             "received_date=?4 WHERE id=?5",
             {number_of("BL", year, delivery_seq), std::int64_t{year}, std::int64_t{delivery_seq}, date, note});
        audit(db, "DELIVERY_CONFIRMED", "delivery", note, {{"reason", nullptr}, {"request_id", "r"}});
        // A reversed note was confirmed first and keeps its number. Its reversal row goes in
        // before the status changes, and its quantities are not added to the totals.
        if (kind == 2) {
          step(db,
               "INSERT INTO delivery_reversals(id,delivery_id,reason,actor_id) VALUES(?1,?2,'Returned','bench-admin')",
               {quillance::core::new_id(), note});
          step(db, "UPDATE delivery_notes SET status='reversed',revision=3 WHERE id=?1", {note});
          audit(db, "DELIVERY_REVERSED", "delivery", note, {{"reason", "Returned"}, {"request_id", "r"}});
        } else {
          something_delivered = true;
          delivered_total[0] += delivered[n][0];
          delivered_total[1] += delivered[n][1];
          // Keeps the first one met: the second note of order 1 in 2022. That order is not among
          // those closed below.
          if (ref.confirmed_note.empty()) ref.confirmed_note = note;
        }
      }
      // An order with nothing delivered is not closed: order 35 meets `i % 8 == 3`, but its notes
      // are a draft and a cancelled one, so it stays confirmed.
      if (something_delivered && i % 8 == 3) {
        for (std::size_t p = 0; p < 2; ++p) {
          // Order 3 has two confirmed notes: 10000 - 7000 leaves 3000 and 6000 - 4000 leaves 2000.
          // Order 11 has its first note reversed, so 7000 and 5000 are left.
          const std::int64_t left = ordered[p] - delivered_total[p];
          // Not reached with the present quantities, which always leave something; it keeps empty
          // closures out if they are changed.
          if (left <= 0) continue;
          step(db,
               "INSERT INTO order_line_closures(id,order_id,order_line_id,quantity_milli,reason,actor_id) "
               "VALUES(?1,?2,?3,?4,'Not needed','bench-admin')",
               {quillance::core::new_id(), order, lines[p], left});
        }
        step(db, "UPDATE sales_orders SET status='closed',revision=3 WHERE id=?1", {order});
        audit(db, "ORDER_REMAINDER_CLOSED", "order", order, {{"reason", "Not needed"}, {"request_id", "r"}});
      } else if (y == kYears - 1) {
        // Only orders of the last year are kept, 3,600 of them. At most 7 of the 10 units of the
        // first line are delivered, so each has at least 3000 thousandths left for new drafts.
        ref.open_orders.push_back(order);
        ref.open_lines.push_back(lines);
      }
    }
  }
  // SQLite does not run a new trigger on rows already present, so restoring them costs no scan.
  // The rows are checked when the folder is opened again in `reference()`.
  for (const auto& sql : saved) must(db.exec(sql).has_value(), sql);
  must(db.exec("COMMIT").has_value(), "commit");
}

// Built by the first benchmark that asks, before its timed loop, then shared, so rows written by
// one benchmark are seen by those that run after it.
Reference& reference() {
  static Reference ref = [] {
    Reference r;
    std::string tmpl = (fs::temp_directory_path() / "quillance-bench-XXXXXX").string();
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    root_dir() = tmpl;
    // Exit work runs in reverse order. `ref` finishes its construction after this registration, so
    // its state is destroyed before the folder is deleted, and the path string, created earlier,
    // outlives both.
    std::atexit(remove_root_dir);
    const std::string data = tmpl + "/data";
    {
      auto opened = gw::open_app_state(data);
      must(opened.has_value(), "open_app_state");
      must(gw::handle_request(**opened, std::nullopt, "auth.setup",
                              {{"username", "bench"}, {"name", "Bench"}, {"password", kPassword}})
               .has_value(),
           "auth.setup");
      // A fixed id lets the SQL texts name the actor directly. Nobody signs in with this account;
      // the benchmarks use the one made by `auth.setup`.
      step((*opened)->db,
           "INSERT INTO users(id,username,name,password_hash,role_id) VALUES('bench-admin','loader',"
           "'Loader','not-a-phc-string','admin')");
      load_reference_rows(r, (*opened)->db);
    }
    // Opened again as the program starts: the whole verification passes on the reference rows.
    auto opened = gw::open_app_state(data);
    // The error is read only when opening failed, because the message is built even on success.
    must(opened.has_value(), std::string("reopen: ") + (opened ? "" : opened.error().code));
    r.state = std::move(*opened);
    auto login =
        gw::handle_request(*r.state, std::nullopt, "auth.login", {{"username", "bench"}, {"password", kPassword}});
    must(login.has_value(), "auth.login");
    r.token = (*login)["token"];
    return r;
  }();
  return ref;
}

void BM_VerifyDeliveryRecords(benchmark::State& s) {
  auto& ref = reference();
  for (auto _ : s) {
    // Called directly rather than through `handle_request`, so the figure holds the verification
    // alone.
    auto r = quillance::deliveries::verify_delivery_records(ref.state->db);
    if (!r) s.SkipWithError(r.error().code.c_str());
  }
}
BENCHMARK(BM_VerifyDeliveryRecords)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void detail(benchmark::State& s, bool remembered) {
  auto& ref = reference();
  const json args = {{"id", ref.confirmed_note}};
  for (auto _ : s) {
    // Cleared inside the timed loop, so each pass starts with nothing remembered. In the other
    // mode, only what earlier calls left there is reused.
    if (!remembered) ref.state->verification_memo = {};
    auto r = gw::handle_request(*ref.state, ref.token, "deliveries.detail", args);
    if (!r) s.SkipWithError(r.error().code.c_str());
    // Guards the meaning of the figure: if reversal were not offered, the request measured would
    // not be the one for a user who may reverse the note.
    if (r && (*r)["eligibility"]["reverse"] != true) s.SkipWithError("reverse not offered");
  }
}
void BM_DetailForReverserRemembered(benchmark::State& s) { detail(s, true); }
void BM_DetailForReverserVerifiedEachTime(benchmark::State& s) { detail(s, false); }
BENCHMARK(BM_DetailForReverserRemembered)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetailForReverserVerifiedEachTime)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Each call has its own `request_id`, and k wraps round the open orders. It asks for one
// thousandth of a unit on the first line, so many drafts fit in what is left of an order.
json draft_args(const Reference& ref, std::size_t k) {
  const std::size_t o = k % ref.open_orders.size();
  return {{"request_id", quillance::core::new_id()},
          {"order_id", ref.open_orders[o]},
          {"date", "2026-12-30"},
          {"lines", {{{"order_line_id", ref.open_lines[o][0]}, {"quantity_milli", 1}}}}};
}

void BM_Create(benchmark::State& s) {
  auto& ref = reference();
  // Starts again at 0 for each repetition, so the same first orders receive further drafts.
  std::size_t k = 0;
  for (auto _ : s) {
    auto r = gw::handle_request(*ref.state, ref.token, "deliveries.create", draft_args(ref, k++));
    if (!r) s.SkipWithError(r.error().code.c_str());
  }
}
// The fixed iteration count bounds how many notes the benchmark adds: speed doesn't decide how far
// the database grows.
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Confirm(benchmark::State& s) {
  auto& ref = reference();
  // Starts at 1000, well within the 3,600 open orders, to stay away from the orders `BM_Create`
  // uses.
  std::size_t k = 1000;
  for (auto _ : s) {
    // A draft can be confirmed once, so each pass needs a new one; creating it and building the
    // arguments are kept out of the timing.
    s.PauseTiming();
    auto created = gw::handle_request(*ref.state, ref.token, "deliveries.create", draft_args(ref, k++));
    if (!created) {
      s.SkipWithError(created.error().code.c_str());
      break;
    }
    const json args = {{"request_id", quillance::core::new_id()},
                       {"id", (*created)["delivery"]["id"]},
                       {"expected_revision", 1},
                       {"recipient_name", "Karim"},
                       {"received_date", "2026-12-30"}};
    s.ResumeTiming();
    auto r = gw::handle_request(*ref.state, ref.token, "deliveries.confirm", args);
    if (!r) s.SkipWithError(r.error().code.c_str());
  }
}
BENCHMARK(BM_Confirm)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_IndexFirstPage(benchmark::State& s) {
  auto& ref = reference();
  for (auto _ : s) {
    // Empty arguments ask for the list with its defaults. By registration order this runs after
    // the creations and confirmations, so their notes are in the table too.
    auto r = gw::handle_request(*ref.state, ref.token, "deliveries.index", json::object());
    if (!r) s.SkipWithError(r.error().code.c_str());
  }
}
BENCHMARK(BM_IndexFirstPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
