// Money operations through the gateway on five years of invoicing: 50,000 validated invoices of
// three lines over 500 clients, 60,000 payments (a fifth of the invoices unpaid, two fifths paid
// in part, two fifths paid in two instalments, a thousand second instalments reversed) and 5,000
// validated credit notes. Measured: the clerk's writes (validating a 20-line invoice, recording
// and reversing a payment, saving and validating a credit note), the receivables pages, the
// invoices page, the payable-invoice list, credit-note preparation, the printed page of a 200-line
// invoice, and the check of every stored credit note that runs at each start.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commercial/commercial.hpp"
// The in-memory receivables rule, kept as the reference the SQL pages are tested against, is
// timed here too: it is how these lists were answered before they were read in SQL.
#include "commercial/handlers.hpp"
#include "core/dates.hpp"
#include "core/ids.hpp"
#include "core/line_amounts.hpp"
#include "core/sqlite.hpp"
#include "gateway/gateway.hpp"

namespace fs = std::filesystem;
using quillance::json;
using quillance::core::SqlValue;
namespace gw = quillance::gateway;
namespace core = quillance::core;

namespace {

using quillance::bench::must;
using quillance::bench::step;
using quillance::bench::kPassword;

// Invoice i belongs to client i % 500, so each client gets 100 invoices. 500 is a multiple of 5,
// 10 and 50, so the payment pattern chosen by i % 5 is the same for all invoices of one client:
// changing this number changes what the one-client benchmark reads.
constexpr int kClients = 500;
constexpr int kInvoices = 50'000;
// Leap days are left out: the last invoice falls 1,824 days after 2021-12-01, on 2026-11-29, just
// before the 2026-12-01 used for the documents and payments made during the run.
constexpr int kDaysOfHistory = 5 * 365;

// Gives ISO dates with leading zeros, such as 2024-02-09, so that comparing the texts also
// compares the days.
std::string day_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return out;
}

// No status is given here: the row keeps the table's default until kValidate runs on it, after its
// lines are in.
constexpr std::string_view kInsertInvoice =
    "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,"
    "created_by) VALUES(?1,'invoice',?2,?3,?4,'{}',?5,?6,?7)";
// Discount 0 and tax 2000 are fixed in the text, so the amounts bound to ?6 to ?10 must be
// computed with the same two values. The last parameter is null on an invoice line and names the
// credited invoice line on a credit note.
constexpr std::string_view kInsertLine =
    "INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,price_cents,"
    "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents,source_line_id) "
    "VALUES(?1,?2,?3,'Article',?4,'u',?5,0,2000,?6,?7,?8,?9,?10,?11)";
constexpr std::string_view kValidate =
    "UPDATE commercial_documents SET status='validated',validated_at=CURRENT_TIMESTAMP WHERE id=?1";
constexpr std::string_view kInsertPayment =
    "INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) VALUES(?1,?2,?3,?4,'transfer',?5)";
constexpr std::string_view kInsertReversal =
    "INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES(?1,?2,'Erreur de saisie',?3)";
constexpr std::string_view kInsertCredit =
    "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by,"
    "source_invoice_id,reason) VALUES(?1,'credit',?2,?3,?4,'{}',?5,?6,?7,'Retour')";
// There is no column list, so the values follow the table's own column order: the kind of number,
// the year, the last number used.
constexpr std::string_view kYearCounter = "INSERT INTO sequences VALUES(?1,?2,?3)";

// One data folder with its open state and a logged-in session, shared by the benchmarks through
// reference(). The write benchmarks change it for good: they use up creditable and add invoices,
// payments and credit notes, so what a later benchmark reads depends on which ones ran before it.
struct Reference {
  std::string root;
  std::unique_ptr<gw::AppState> state;
  std::string token;
  std::vector<std::string> creditable;  // validated, unpaid, never credited: one credit note each
  // Invoice 25,000, the middle of the history. As 25,000 is a multiple of 10, it is unpaid and its
  // first line is already credited, so preparing a credit note for it has an earlier one to take
  // into account.
  std::string some_invoice;
  std::string printed_invoice;

  // The order matters: the account must exist before the login, the login gives the token and the
  // user id that seed() writes into its rows, and the printed invoice needs both the token and the
  // client "client-7" made by seed().
  Reference() {
    std::string tmpl = (fs::temp_directory_path() / "quillance-money-bench-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so root may only be taken from tmpl
    // after this call.
    must(::mkdtemp(tmpl.data()) != nullptr, "temporary folder");
    root = tmpl;
    auto opened = gw::open_app_state(root + "/data");
    must(opened.has_value(), "open");
    state = std::move(*opened);
    must(gw::handle_request(*state, std::nullopt, "auth.setup",
                            {{"username", "admin"}, {"name", "Admin"}, {"password", kPassword}})
             .has_value(),
         "setup");
    auto login = gw::handle_request(*state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    must(login.has_value(), "login");
    token = (*login)["token"];
    seed((*login)["user"]["id"].get<std::string>());
    printed_invoice = validated_invoice_of(200);
    // A copy of the seeded file, for looking at query plans and indexes with sqlite3.
    if (const char* copy = std::getenv("QUILLANCE_MONEY_BENCH_COPY")) step(state->db, "VACUUM INTO ?1", {std::string(copy)});
  }
  // The state is released before the folder is removed, so the files are not deleted under an open
  // database. The error_code form of remove_all reports a failure without throwing, which a
  // destructor must not do.
  ~Reference() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Fills the tables with direct SQL in a single transaction, since one gateway request or one
  // commit per row would make the set-up far longer. The SQL bypasses the handlers, so this method
  // must itself supply what they would: numbers, line amounts, validation and, at the end, the
  // year counters.
  void seed(const std::string& user) {
    core::Connection& db = state->db;
    must(db.exec("BEGIN IMMEDIATE").has_value(), "begin");
    for (int c = 0; c < kClients; ++c) {
      step(db, "INSERT INTO clients(id,code,type,name) VALUES(?1,?2,'company',?3)",
           {"client-" + std::to_string(c), "C" + std::to_string(c), "Client " + std::to_string(c)});
    }
    const auto first_day = std::chrono::sys_days(std::chrono::year(2021) / 12 / 1);
    // Last invoice number given out in each year, indexed by the year itself; the size of 3000
    // covers the years that occur, 2021 to 2026.
    int year_seq[3000] = {};
    // What the second pass needs to credit an invoice, copied here because the locals of the
    // invoice loop are gone by then.
    struct CreditTarget {
      std::string invoice, client, snapshot, date, line;
      json amounts;
    };
    std::vector<CreditTarget> credit_targets;
    for (int i = 0; i < kInvoices; ++i) {
      const std::string id = core::new_id();
      // Integer division spreads the invoices evenly and never goes back in time: invoices 0 to 27
      // fall on the first day and 28 on the second. Numbers therefore rise with the dates within
      // each year.
      const auto day = first_day + std::chrono::days(static_cast<long long>(i) * kDaysOfHistory / kInvoices);
      const int year = static_cast<int>(std::chrono::year_month_day(day).year());
      char num[32];
      // The counter is raised before use, so each year starts at 00001, the first invoice being
      // FAC-2021-00001.
      std::snprintf(num, sizeof num, "FAC-%d-%05d", year, ++year_seq[year]);
      const std::string date = day_text(day);
      // Every 97th invoice, starting with the first, has no due date, so the queries also meet
      // nulls; the others fall due 30 days after their date.
      const SqlValue due = i % 97 == 0 ? SqlValue(core::SqlNull{}) : SqlValue(day_text(day + std::chrono::days(30)));
      const std::string client = "client-" + std::to_string(i % kClients);
      const std::string snapshot = json{{"name", "Client " + std::to_string(i % kClients)}}.dump();
      step(db, kInsertInvoice, {id, std::string(num), client, snapshot, date, due, user});
      std::int64_t total = 0;
      std::string first_line;
      json first_amounts;
      for (int p = 0; p < 3; ++p) {
        // Quantities of 1000, 1500 and 2000 thousandths, at a price from 10,000 to 10,976 cents
        // that changes with the invoice, so totals differ from one invoice to the next.
        const std::int64_t quantity = 1000 + 500 * p;
        const std::int64_t price = 10'000 + i % 977;
        // The discount of 0 and the tax of 2000 repeat the constants written in kInsertLine;
        // change them in both places, or the stored amounts no longer agree with their rates.
        auto a = core::compute_line_amounts(core::LineInput{"Article", quantity, "u", price, 0, 2000});
        must(a.has_value(), "amounts");
        const std::string line_id = core::new_id();
        step(db, kInsertLine,
             {line_id, id, std::int64_t{p}, quantity, price, a->gross_cents, a->discount_cents, a->net_cents,
              a->tax_cents, a->total_cents, core::SqlNull{}});
        if (p == 0) {
          first_line = line_id;
          // A JSON array of seven numbers, read back by position as a[0] to a[6] in the credit
          // pass: this order must stay that of the parameters ?4 to ?10 of kInsertLine.
          first_amounts = {quantity, price, a->gross_cents, a->discount_cents, a->net_cents, a->tax_cents,
                           a->total_cents};
        }
        total += a->total_cents;
      }
      // Validated only once its three lines are in, and before its payments are recorded.
      step(db, kValidate, {id});
      // Five equal groups of 10,000: 0 is unpaid, 1 and 2 are half paid, 3 and 4 are paid in two
      // instalments.
      const int kind = i % 5;
      if (kind == 1 || kind == 2) {
        step(db, kInsertPayment, {core::new_id(), id, date, total / 2, user});
      } else if (kind == 3 || kind == 4) {
        step(db, kInsertPayment, {core::new_id(), id, date, total / 2, user});
        const std::string second = core::new_id();
        // The remainder, not a second half, so that an odd total is still paid to the cent: 54,001
        // splits into 27,000 and 27,001.
        step(db, kInsertPayment, {second, id, date, total - total / 2, user});
        // i % 50 == 3 implies i % 5 == 3, so this picks 1,000 invoices out of group 3; they go
        // back to being half paid.
        if (i % 50 == 3) step(db, kInsertReversal, {core::new_id(), second, user});
      } else if (i % 10 == 0) {
        // Only group 0 gets here. Its multiples of 10 (5,000 invoices) receive a credit note
        // below, and the other 5,000 stay untouched for BM_CreditSaveAndValidate.
        credit_targets.push_back({id, client, snapshot, date, first_line, first_amounts});
      } else {
        creditable.push_back(id);
      }
      if (i == kInvoices / 2) some_invoice = id;
    }
    // Credit notes last: every payment inserted before them checks its balance through a view
    // that reads every validated credit note (no index leads from an invoice to its credit notes).
    int credit_seq = 0;
    for (const CreditTarget& t : credit_targets) {
      // The whole first line given back.
      const std::string credit = core::new_id();
      char cnum[32];
      // These numbers carry the year 2020 whatever the date of the note, which is that of its
      // invoice. They run from 00001 to 05000, and the "credit" counter stored below for 2020 must
      // match them.
      std::snprintf(cnum, sizeof cnum, "AV-2020-%05d", ++credit_seq);
      step(db, kInsertCredit, {credit, std::string(cnum), t.client, t.snapshot, t.date, user, t.invoice});
      const json& a = t.amounts;
      // Same quantity, price and amounts as the invoice line, with its id as the source line, so
      // the line is credited in full while the other two stay due.
      step(db, kInsertLine,
           {core::new_id(), credit, std::int64_t{0}, a[0].get<std::int64_t>(), a[1].get<std::int64_t>(),
            a[2].get<std::int64_t>(), a[3].get<std::int64_t>(), a[4].get<std::int64_t>(), a[5].get<std::int64_t>(),
            a[6].get<std::int64_t>(), t.line});
      step(db, kValidate, {credit});
    }
    // Brings the stored counters into line with the numbers written by hand above. Years without
    // an invoice get no row.
    for (int y = 2000; y < 3000; ++y) {
      if (year_seq[y] > 0) step(db, kYearCounter, {"invoice", std::int64_t{y}, std::int64_t{year_seq[y]}});
    }
    step(db, kYearCounter, {"credit", std::int64_t{2020}, std::int64_t{credit_seq}});
    must(db.exec("COMMIT").has_value(), "commit");
  }

  // Sends a request under the stored session and ends the program if it fails, so callers can read
  // the reply without a check. std::exit still destroys static objects, so once reference() has
  // returned, the temporary folder is removed in that case too. The reply is copied out, and that
  // copy counts in the measured time.
  json call(const std::string& op, const json& args) {
    auto r = gw::handle_request(*state, token, op, args);
    if (!r) {
      std::fprintf(stderr, "%s failed: %s\n", op.c_str(), r.error().code.c_str());
      std::exit(1);
    }
    return *r;
  }

  std::string draft_of(int count) {
    json lines = json::array();
    for (int p = 0; p < count; ++p) {
      lines.push_back({{"description", "Prestation " + std::to_string(p)},
                       {"quantity_milli", 1000 + p},
                       {"unit", "h"},
                       {"price_cents", 45'000},
                       {"discount_bp", p % 3 == 0 ? 500 : 0},
                       {"tax_bp", p % 2 ? 2000 : 1000}});
    }
    json reply = call("documents.save",
                      {{"kind", "invoice"}, {"client_id", "client-7"}, {"date", "2026-12-01"}, {"lines", lines}});
    return reply["document"]["id"].get<std::string>();
  }

  std::string validated_invoice_of(int count) {
    const std::string id = draft_of(count);
    call("invoices.validate", {{"id", id}});
    return id;
  }
};

// Built on the first call, which takes long. Each benchmark calls it before its loop, where the
// timer is not yet running, so the seeding is never measured; later calls return the same object.
Reference& reference() {
  static Reference r;
  return r;
}

// Validating uses up the draft, so each iteration needs a new one, saved while the timer is
// stopped.
void BM_ValidateInvoiceOf20Lines(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    st.PauseTiming();
    const std::string id = r.draft_of(20);
    st.ResumeTiming();
    benchmark::DoNotOptimize(r.call("invoices.validate", {{"id", id}}));
  }
}
BENCHMARK(BM_ValidateInvoiceOf20Lines)->Unit(benchmark::kMillisecond);

// Each payment goes to a fresh validated invoice so that the balance never runs out; the
// reversal benchmark after this one reverses them.
std::vector<std::string> g_payments;

void BM_RecordPayment(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    st.PauseTiming();
    const std::string id = r.validated_invoice_of(20);
    st.ResumeTiming();
    json reply = r.call("payments.record", {{"invoice_id", id},
                                            {"date", "2026-12-01"},
                                            {"amount_cents", 10'000},
                                            {"method", "cash"},
                                            {"request_id", core::new_id()}});
    // Only the request is timed; storing the id for BM_ReversePayment is not.
    st.PauseTiming();
    g_payments.push_back(reply["id"].get<std::string>());
    st.ResumeTiming();
  }
}
BENCHMARK(BM_RecordPayment)->Unit(benchmark::kMillisecond);

void BM_ReversePayment(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    st.PauseTiming();
    // The list is empty when this benchmark runs alone through a filter, or for more iterations
    // than payments were recorded; a payment is then made on the spot, untimed.
    if (g_payments.empty()) {
      const std::string id = r.validated_invoice_of(20);
      g_payments.push_back(r.call("payments.record", {{"invoice_id", id},
                                                      {"date", "2026-12-01"},
                                                      {"amount_cents", 10'000},
                                                      {"method", "cash"}})["id"]
                               .get<std::string>());
    }
    const std::string payment = g_payments.back();
    // Taken off the list so that no payment is reversed twice.
    g_payments.pop_back();
    st.ResumeTiming();
    benchmark::DoNotOptimize(r.call("payments.reverse", {{"payment_id", payment}, {"reason", "Erreur de saisie"}}));
  }
}
BENCHMARK(BM_ReversePayment)->Unit(benchmark::kMillisecond);

// A full credit of a three-line invoice: its draft, then its validation.
void BM_CreditSaveAndValidate(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    st.PauseTiming();
    // Each iteration uses up one of the 5,000 invoices, and the library's trial runs and
    // repetitions draw on the same stock. SkipWithError does not leave the loop by itself, hence
    // the break.
    if (r.creditable.empty()) {
      st.SkipWithError("no creditable invoice left");
      break;
    }
    const std::string invoice = r.creditable.back();
    r.creditable.pop_back();
    st.ResumeTiming();
    // No lines are sent, only the invoice and the reason. Both requests are timed together, and
    // the second takes the id of the draft from the reply to the first.
    json saved = r.call("credits.save", {{"invoice_id", invoice}, {"reason", "Retour"}, {"request_id", core::new_id()}});
    benchmark::DoNotOptimize(r.call("credits.validate", {{"id", saved["document"]["id"]}}));
  }
}
BENCHMARK(BM_CreditSaveAndValidate)->Unit(benchmark::kMillisecond);

void BM_ReceivablesFirstPage(benchmark::State& st) {
  auto& r = reference();
  double total = 0;
  for (auto _ : st) total = r.call("receivables", {{"page", 1}})["total"].get<double>();
  // Shows how many rows matched beside the time, so that two runs can be seen to have answered the
  // same question; earlier write benchmarks change this figure.
  st.counters["total"] = total;
}
BENCHMARK(BM_ReceivablesFirstPage)->Unit(benchmark::kMillisecond);

void BM_ReceivablesFilteredPage(benchmark::State& st) {
  auto& r = reference();
  double total = 0;
  for (auto _ : st) {
    // Among the seeded names, "Client 7" and "Client 70" to "Client 79" contain the search text.
    // Page 3 also makes the query pass over the rows of two pages.
    json page = r.call("receivables", {{"page", 3}, {"category", "partial"}, {"search", "client 7"}});
    total = page["total"].get<double>();
  }
  st.counters["total"] = total;
}
BENCHMARK(BM_ReceivablesFilteredPage)->Unit(benchmark::kMillisecond);

void BM_ReceivablesOverdueOfOneClient(benchmark::State& st) {
  auto& r = reference();
  double total = 0;
  for (auto _ : st) {
    // Client 42 owns the seeded invoices 42, 542, 1042 and so on. All have i % 5 == 2, so its 100
    // seeded invoices are half paid and none is settled.
    json page = r.call("receivables", {{"page", 1}, {"status", "overdue"}, {"client_id", "client-42"}});
    total = page["total"].get<double>();
  }
  st.counters["total"] = total;
}
BENCHMARK(BM_ReceivablesOverdueOfOneClient)->Unit(benchmark::kMillisecond);

// The invoices page: every invoice, drafts included, read in SQL as the receivables are; the
// drafts filter finds the few drafts among 50,000 validated invoices.
void BM_InvoicesIndexFirstPage(benchmark::State& st) {
  auto& r = reference();
  double total = 0;
  for (auto _ : st) total = r.call("invoices.index", {{"page", 1}})["total"].get<double>();
  st.counters["total"] = total;
}
BENCHMARK(BM_InvoicesIndexFirstPage)->Unit(benchmark::kMillisecond);

void BM_InvoicesIndexDrafts(benchmark::State& st) {
  auto& r = reference();
  double total = 0;
  for (auto _ : st) total = r.call("invoices.index", {{"page", 1}, {"status", "draft"}})["total"].get<double>();
  st.counters["total"] = total;
}
BENCHMARK(BM_InvoicesIndexDrafts)->Unit(benchmark::kMillisecond);

// The unpaged answers: every validated invoice, and every one with something left to pay.
void BM_ReceivablesWhole(benchmark::State& st) {
  auto& r = reference();
  std::size_t rows = 0;
  // Without a page the reply is a bare list, so size() counts invoices; on a paged reply it would
  // count the fields of the object.
  for (auto _ : st) rows = r.call("receivables", json::object()).size();
  st.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReceivablesWhole)->Unit(benchmark::kMillisecond);

// The seed leaves 31,000 invoices with a balance: 10,000 unpaid (a credited first line leaves two
// more due), 20,000 half paid and 1,000 whose second instalment was reversed. The printed invoice
// and those made by earlier benchmarks come on top.
void BM_PayableInvoices(benchmark::State& st) {
  auto& r = reference();
  std::size_t rows = 0;
  for (auto _ : st) rows = r.call("payments.invoices", json::object()).size();
  st.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PayableInvoices)->Unit(benchmark::kMillisecond);

void BM_CreditsPrepare(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) benchmark::DoNotOptimize(r.call("credits.prepare", {{"invoice_id", r.some_invoice}}));
}
BENCHMARK(BM_CreditsPrepare)->Unit(benchmark::kMillisecond);

// The size of the page is reported with the time, since a change to the template alters both.
void BM_RenderInvoiceOf200Lines(benchmark::State& st) {
  auto& r = reference();
  std::size_t bytes = 0;
  for (auto _ : st) {
    bytes = r.call("documents.render", {{"id", r.printed_invoice}, {"language", "fr"}})["html"].get<std::string>().size();
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderInvoiceOf200Lines)->Unit(benchmark::kMillisecond);

// The former way of answering: every invoice built as a row in memory, the validated ones kept,
// then filtered and paged (or searched for the one invoice of a credit note).
json in_memory_validated(core::Connection& db) {
  auto rows = quillance::commercial::list_invoice_financials(db, core::today_text());
  if (!rows) std::exit(1);
  json kept = json::array();
  for (json& row : *rows) {
    if (row["status"] == "validated") kept.push_back(std::move(row));
  }
  return kept;
}

void BM_InMemoryReceivablesFirstPage(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    benchmark::DoNotOptimize(quillance::commercial::filter_invoice_rows(in_memory_validated(r.state->db), {{"page", 1}}));
  }
}
BENCHMARK(BM_InMemoryReceivablesFirstPage)->Unit(benchmark::kMillisecond);

void BM_InMemoryReceivablesFilteredPage(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    // Same filter as BM_ReceivablesFilteredPage, so the two times can be compared; change both
    // together.
    benchmark::DoNotOptimize(quillance::commercial::filter_invoice_rows(
        in_memory_validated(r.state->db), {{"page", 3}, {"category", "partial"}, {"search", "client 7"}}));
  }
}
BENCHMARK(BM_InMemoryReceivablesFilteredPage)->Unit(benchmark::kMillisecond);

// "invoices.index" as it was answered before: every invoice a row in memory, then the page.
void BM_InMemoryInvoicesIndexFirstPage(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    auto rows = quillance::commercial::list_invoice_financials(r.state->db, core::today_text());
    if (!rows) std::exit(1);
    for (json& row : *rows) row.erase("days_overdue");
    benchmark::DoNotOptimize(quillance::commercial::filter_invoice_rows(*rows, {{"page", 1}}));
  }
}
BENCHMARK(BM_InMemoryInvoicesIndexFirstPage)->Unit(benchmark::kMillisecond);

void BM_InMemoryCreditsPrepareRow(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    // The whole list is built to find a single row, and the search stops at the first match. This
    // covers only the lookup of the invoice, not the rest of what "credits.prepare" does.
    json rows = in_memory_validated(r.state->db);
    for (json& row : rows) {
      if (row["id"] == r.some_invoice) {
        benchmark::DoNotOptimize(row);
        break;
      }
    }
  }
}
BENCHMARK(BM_InMemoryCreditsPrepareRow)->Unit(benchmark::kMillisecond);

// Called on the connection directly, without the gateway. It covers the 5,000 seeded credit notes
// plus those validated by BM_CreditSaveAndValidate if that ran first.
void BM_VerifyCreditNotes(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    auto checked = quillance::commercial::verify_credit_notes(r.state->db);
    if (!checked) {
      st.SkipWithError(checked.error().code.c_str());
      break;
    }
  }
}
BENCHMARK(BM_VerifyCreditNotes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
