// Commercial documents through the gateway on a database of reference size: 50,000 invoices of
// three lines over five years (90 % validated, half of those paid once, 1,000 credited once)
// with their audit records, and 10,000 quotations of two lines, over 500 clients. Measured:
// saving a draft invoice of 100 lines, the live preview of the same lines, the detail of an
// invoice with 10 payments and 3 credit notes, the list of the 10,000 quotations and that of the
// 50,000 invoices. Each benchmark reports the size of its reply.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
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

constexpr int kClients = 500;
// Gives 10,000 invoices a year, numbered from 1 in each.
constexpr int kInvoices = 50'000;
constexpr int kQuotations = 10'000;
constexpr int kYears = 5;  // 2021 to 2025

// Takes results of different types, as long as they test as a boolean and carry an error message.
// Unlike `must`, it prints that message.
template <class R>
void must_ok(const R& r, const std::string& what) {
  if (!r) {
    std::fprintf(stderr, "reference data: %s failed: %s\n", what.c_str(), r.error().message.c_str());
    std::exit(1);
  }
}

// The sequence is padded to at least four digits and never cut: 2 gives FAC-2023-0002, 10001 gives
// FAC-2025-10001.
std::string number(const char* prefix, int year, int seq) {
  char text[32];
  std::snprintf(text, sizeof text, "%s-%d-%04d", prefix, year, seq);
  return text;
}
// The day stays between 1 and 28, so each month accepts it.
std::string date_of(int year, int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%d-%02d-%02d", year, 1 + i % 12, 1 + i % 28);
  return text;
}

// Parameters are positional: the list in `Seeder::document` must keep this order. The status is
// not among them; validation is a separate update made once the lines are in.
constexpr std::string_view kInsertDocument =
    "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,created_by,"
    "source_invoice_id,reason) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
constexpr std::string_view kInsertLine =
    "INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,price_cents,"
    "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents,source_line_id) "
    "VALUES(?1,?2,?3,NULL,?4,?5,'u',?6,?7,?8,?9,?10,?11,?12,?13,?14)";
constexpr std::string_view kValidate =
    "UPDATE commercial_documents SET status='validated',validated_at=CURRENT_TIMESTAMP WHERE id=?1";
constexpr std::string_view kAudit =
    "INSERT INTO audit_logs(id,actor_id,action,entity_id,entity_type) VALUES(?1,?2,?3,?4,?5)";
constexpr std::string_view kPayment =
    "INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) VALUES(?1,?2,?3,?4,'transfer',?5)";

// Writes reference rows on a connection it only refers to, so it must not outlive the state that
// owns it. It opens no transaction itself; `seed` wraps all its calls in one.
struct Seeder {
  core::Connection& db;
  std::string user;

  // Any index is accepted and wraps at 500: 503 gives client-3. The snapshot uses the same rule,
  // so it names the same client.
  std::string client(int i) { return "client-" + std::to_string(i % kClients); }
  std::string snapshot(int i) { return json{{"id", client(i)}, {"name", "Client " + std::to_string(i % kClients)}}.dump(); }

  // A line with the amounts the line rules give; returns its id and total.
  std::pair<std::string, std::int64_t> line(const std::string& doc, int position, std::int64_t quantity,
                                            std::int64_t price, std::int64_t discount, std::int64_t tax,
                                            const std::string& description, const SqlValue& source = core::SqlNull{}) {
    // The stored amounts come from the program's own line computation instead of being made up
    // here, so they agree with quantity, price, discount and tax.
    auto a = core::compute_line_amounts(core::LineInput{description, quantity, "u", price, discount, tax});
    must(a.has_value(), "line amounts");
    std::string id = core::new_id();
    step(db, kInsertLine,
         {id, doc, std::int64_t{position}, description, quantity, price, discount, tax, a->gross_cents,
          a->discount_cents, a->net_cents, a->tax_cents, a->total_cents, source});
    return {id, a->total_cents};
  }
  // The entity type is fixed to invoice, so this is only for invoices; the quotations get no audit
  // rows.
  void audit(const std::string& action, const std::string& entity) {
    step(db, kAudit, {core::new_id(), user, action, entity, std::string("invoice")});
  }
  std::string document(const std::string& kind, const std::string& num, int client_index, const std::string& date,
                       const SqlValue& source = core::SqlNull{}, const std::string& reason = "") {
    std::string id = core::new_id();
    step(db, kInsertDocument,
         {id, kind, num, client(client_index), snapshot(client_index), std::string("{\"name\":\"Atlas\"}"), date,
          SqlValue(core::SqlNull{}), user, source, reason});
    return id;
  }
  // A validated credit note of `quantity` thousandths of the invoice line, prorated as the first
  // credit of that line.
  void credit(const std::string& invoice, int client_index, const std::string& source_line, std::int64_t line_quantity,
              std::int64_t quantity, std::int64_t price, std::int64_t tax, const std::string& description, int seq) {
    const std::string id = document("credit", number("AV", 2025, seq), client_index, "2025-12-31", invoice, "Retour");
    auto whole = core::compute_line_amounts(core::LineInput{description, line_quantity, "u", price, 0, tax});
    must(whole.has_value(), "credit amounts");
    // Integer proration, rounded half up for amounts that are not negative: 1000 of 10000
    // thousandths of an amount of 1005 is (1005000 + 5000) / 10000 = 101. Multiplying before
    // dividing keeps the precision.
    auto part = [&](std::int64_t amount) { return (amount * quantity + line_quantity / 2) / line_quantity; };
    const std::int64_t net = part(whole->net_cents), tax_cents = part(whole->tax_cents);
    // Gross equals net and the discount is 0, so the source line must have no discount. The total
    // is the sum of the two rounded parts rather than a third rounding, so it always matches them.
    step(db, kInsertLine,
         {core::new_id(), id, std::int64_t{0}, description, quantity, price, std::int64_t{0}, tax, net, std::int64_t{0},
          net, tax_cents, net + tax_cents, source_line});
    step(db, kValidate, {id});
  }
};

// Owns the temporary folder and the open state for the whole run. The constructor opens, signs in
// and loads the data; the destructor undoes it at exit.
struct Reference {
  std::string root;
  std::unique_ptr<gw::AppState> state;
  std::string token;
  std::string detailed_invoice;

  Reference() {
    std::string tmpl = (fs::temp_directory_path() / "quillance-documents-bench-XXXXXX").string();
    must(::mkdtemp(tmpl.data()) != nullptr, "temporary folder");
    root = tmpl;
    auto opened = gw::open_app_state(root + "/data");
    must(opened.has_value(), "open");
    state = std::move(*opened);
    must(gw::handle_request(*state, std::nullopt, "auth.setup", {{"username", "admin"}, {"name", "Admin"}, {"password", kPassword}})
             .has_value(),
         "setup");
    auto login = gw::handle_request(*state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    must(login.has_value(), "login");
    token = (*login)["token"];
    // The signed-in administrator is the author of the rows loaded directly, so their user
    // references point to a real account.
    const std::string user = (*login)["user"]["id"];
    seed(user);
  }
  ~Reference() {
    // The state goes first, so the database is closed before its files are deleted.
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void seed(const std::string& user) {
    core::Connection& db = state->db;
    Seeder s{db, user};
    // All rows go into one transaction; a commit for each of them would make the load far slower.
    must_ok(db.exec("BEGIN IMMEDIATE"), "begin");
    for (int c = 0; c < kClients; ++c) {
      step(db, "INSERT INTO clients(id,code,type,name) VALUES(?1,?2,'company',?3)",
           {s.client(c), "C" + std::to_string(c), "Client " + std::to_string(c)});
    }
    int credits = 0;
    for (int i = 0; i < kInvoices; ++i) {
      // Years alternate while the sequence rises every five invoices: i = 7 gives 2023 and
      // sequence 2. Each year is thus numbered 1 to 10,000 without a gap.
      const int year = 2021 + i % kYears;
      const int seq = i / kYears + 1;
      const std::string id = s.document("invoice", number("FAC", year, seq), i, date_of(year, i));
      std::string first_line;
      std::int64_t total = 0;
      for (int p = 0; p < 3; ++p) {
        auto [line_id, line_total] = s.line(id, p, 1000 + 500 * p, 10'000 + i % 977, p == 1 ? 1000 : 0, p == 2 ? 0 : 2000,
                                            "Article " + std::to_string(p));
        if (p == 0) first_line = line_id;
        total += line_total;
      }
      s.audit("DOCUMENT_SAVED", id);
      s.audit("INVOICE_CREATED", id);
      // The draft keeps its two audit rows but skips validation, payment and credit.
      if (i % 10 == 9) continue;  // one in ten stays a draft
      step(db, kValidate, {id});
      s.audit("INVOICE_VALIDATED", id);
      // Even indexes never end in 9, so no draft is paid. The division drops an odd cent, and half
      // the total leaves the invoice partly paid.
      if (i % 2 == 0) step(db, kPayment, {core::new_id(), id, date_of(year, i + 3), total / 2, user});
      if (i % 50 == 1) s.credit(id, i, first_line, 1000, 1000, 10'000 + i % 977, 2000, "Article 0", ++credits);
    }
    // The invoice of the detail: three lines of ten units, ten payments, three credit notes.
    detailed_invoice = s.document("invoice", number("FAC", 2025, kInvoices / kYears + 1), 7, "2025-12-01");
    std::vector<std::string> lines;
    for (int p = 0; p < 3; ++p) lines.push_back(s.line(detailed_invoice, p, 10'000, 100'000, 0, 2000, "Prestation").first);
    s.audit("DOCUMENT_SAVED", detailed_invoice);
    s.audit("INVOICE_CREATED", detailed_invoice);
    step(db, kValidate, {detailed_invoice});
    s.audit("INVOICE_VALIDATED", detailed_invoice);
    // The payments add up to 1,000,000 cents, below the 3,000,000 the three lines cost before tax,
    // so the invoice still has a balance after them and the credits.
    for (int k = 0; k < 10; ++k) {
      step(db, kPayment, {core::new_id(), detailed_invoice, std::string("2025-12-15"), std::int64_t{100'000}, user});
      s.audit("INVOICE_PAYMENT", detailed_invoice);
    }
    // Each credit note takes one unit of a different line, because `credit` prorates as if it were
    // the first on its line.
    for (int k = 0; k < 3; ++k) s.credit(detailed_invoice, 7, lines[k], 10'000, 1000, 100'000, 2000, "Prestation", ++credits);
    for (int year = 2021; year <= 2025; ++year) {
      // The counters are set to the highest number loaded: 10,001 for the invoices of 2025, 10,000
      // for other years, and 2,000 for quotations. A lower value would let a later number repeat
      // one already present.
      step(db, "INSERT INTO sequences VALUES('invoice',?1,?2)", {std::int64_t{year}, std::int64_t{kInvoices / kYears + (year == 2025 ? 1 : 0)}});
      step(db, "INSERT INTO sequences VALUES('quotation',?1,?2)", {std::int64_t{year}, std::int64_t{kQuotations / kYears}});
    }
    // The same counter numbered the credit notes, so it now holds the last one used: 1,000 from
    // the loop and 3 from the detailed invoice, 1003.
    step(db, "INSERT INTO sequences VALUES('credit',2025,?1)", {std::int64_t{credits}});

    const char* statuses[] = {"draft", "sent", "accepted", "refused", "expired"};
    for (int i = 0; i < kQuotations; ++i) {
      const int year = 2021 + i % kYears;
      const std::string id = s.document("quotation", number("DEV", year, i / kYears + 1), i, date_of(year, i));
      for (int p = 0; p < 2; ++p) s.line(id, p, 2000, 25'000 + i % 313, 0, 2000, "Service " + std::to_string(p));
      // Year and status both follow `i % 5`: the quotations of 2021 are drafts, those of 2022
      // sent, and those of 2025 expired.
      const std::string status = statuses[i % 5];
      // A final status is reached in two updates, through sent, rather than straight from draft.
      if (status != "draft") step(db, "UPDATE commercial_documents SET status='sent' WHERE id=?1", {id});
      if (status != "draft" && status != "sent") {
        step(db, "UPDATE commercial_documents SET status=?2 WHERE id=?1", {id, status});
      }
    }
    must_ok(db.exec("COMMIT"), "commit");
    // Run after the commit, so SQLite's planner has statistics on the full tables when the queries
    // are measured.
    must_ok(db.exec("ANALYZE"), "analyze");
  }
};

Reference& reference() {
  static Reference r;
  return r;
}

json hundred_lines() {
  json lines = json::array();
  const std::int64_t rates[] = {2000, 1400, 1000, 700, 0};
  for (int i = 0; i < 100; ++i) {
    lines.push_back({{"description", "Ligne " + std::to_string(i)},
                     {"quantity_milli", 1000 + 250 * (i % 7)},
                     {"unit", "u"},
                     {"price_cents", 1'999 + 37 * i},
                     {"discount_bp", (i % 4) * 500},
                     {"tax_bp", rates[i % 5]}});
  }
  return lines;
}

// Sends one fixed request repeatedly through the gateway. The reference is fetched before the
// loop, so building it is never timed.
void run(benchmark::State& s, const std::string& operation, const json& args) {
  Reference& r = reference();
  json last;
  for (auto _ : s) {
    auto reply = gw::handle_request(*r.state, r.token, operation, args);
    if (!reply) {
      s.SkipWithError(reply.error().code.c_str());
      // A failed reply holds no value to move, so the loop must end before the next statement.
      break;
    }
    // Keeps the latest reply for the size below; releasing the previous one falls within the
    // timing.
    last = std::move(*reply);
    benchmark::DoNotOptimize(last);
  }
  // The size of the reply line quillance-cli would write; measured once, outside the timing.
  s.counters["reply_bytes"] = static_cast<double>(last.dump().size());
}

void BM_SaveInvoice100Lines(benchmark::State& s) {
  // The arguments are built once, before the timed loop. They carry no id, and client-3 is one of
  // the clients loaded by `seed`.
  run(s, "documents.save",
      {{"kind", "invoice"}, {"client_id", "client-3"}, {"date", "2025-06-01"}, {"lines", hundred_lines()}});
}
BENCHMARK(BM_SaveInvoice100Lines)->Unit(benchmark::kMillisecond);

void BM_Preview100Lines(benchmark::State& s) {
  // The same hundred lines as the save, without client or date, so the two figures can be
  // compared.
  run(s, "documents.preview", {{"kind", "invoice"}, {"lines", hundred_lines()}});
}
BENCHMARK(BM_Preview100Lines)->Unit(benchmark::kMillisecond);

void BM_DetailInvoiceWithPaymentsAndCredits(benchmark::State& s) {
  // Reading the id may be the first use of the reference, in which case the load happens here,
  // before `run` starts timing.
  run(s, "documents.detail", {{"id", reference().detailed_invoice}});
}
BENCHMARK(BM_DetailInvoiceWithPaymentsAndCredits)->Unit(benchmark::kMillisecond);

void BM_ListTenThousandQuotations(benchmark::State& s) { run(s, "documents.list", {{"kind", "quotation"}}); }
BENCHMARK(BM_ListTenThousandQuotations)->Unit(benchmark::kMillisecond);

// The source numbers of the credit-note page: every invoice, with its money status.
void BM_ListFiftyThousandInvoices(benchmark::State& s) { run(s, "documents.list", {{"kind", "invoice"}}); }
BENCHMARK(BM_ListFiftyThousandInvoices)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
