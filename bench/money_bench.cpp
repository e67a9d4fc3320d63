// Money operations through the gateway on a database of 20,000 validated invoices of three lines
// over 500 clients, half of them paid once. Measured: validating a draft invoice of 20 lines,
// recording a payment, reversing one, and the receivables list, whole and as one filtered page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

constexpr int kClients = 500;
constexpr int kInvoices = 20'000;
const char* const kPassword = "correct horse battery";

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "reference data: %s failed\n", what.c_str());
    std::exit(1);
  }
}

void step(core::Connection& db, std::string_view sql, const std::vector<SqlValue>& values) {
  auto st = db.prepare_cached(sql);
  must(st.has_value(), std::string(sql));
  must(st->bind_all(values).has_value(), std::string(sql));
  must(st->run().has_value(), std::string(sql));
}

struct Reference {
  std::string root;
  std::unique_ptr<gw::AppState> state;
  std::string token;
  int drafts = 0;

  Reference() {
    std::string tmpl = (fs::temp_directory_path() / "quillance-money-bench-XXXXXX").string();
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
  }
  ~Reference() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void seed(const std::string& user) {
    core::Connection& db = state->db;
    must(db.exec("BEGIN IMMEDIATE").has_value(), "begin");
    for (int c = 0; c < kClients; ++c) {
      step(db, "INSERT INTO clients(id,code,type,name) VALUES(?1,?2,'company',?3)",
           {"client-" + std::to_string(c), "C" + std::to_string(c), "Client " + std::to_string(c)});
    }
    for (int i = 0; i < kInvoices; ++i) {
      const std::string id = core::new_id();
      char num[32];
      std::snprintf(num, sizeof num, "FAC-2025-%05d", i + 1);
      char date[16];
      std::snprintf(date, sizeof date, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
      const std::string client = "client-" + std::to_string(i % kClients);
      step(db,
           "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,"
           "created_by) VALUES(?1,'invoice',?2,?3,?4,'{}',?5,?5,?6)",
           {id, std::string(num), client, json{{"name", "Client " + std::to_string(i % kClients)}}.dump(),
            std::string(date), user});
      std::int64_t total = 0;
      for (int p = 0; p < 3; ++p) {
        auto a = core::compute_line_amounts(core::LineInput{"Article", 1000 + 500 * p, "u", 10'000 + i % 977, 0, 2000});
        must(a.has_value(), "amounts");
        step(db,
             "INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,price_cents,"
             "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
             "VALUES(?1,?2,?3,'Article',?4,'u',?5,0,2000,?6,?7,?8,?9,?10)",
             {core::new_id(), id, std::int64_t{p}, std::int64_t{1000 + 500 * p}, std::int64_t{10'000 + i % 977},
              a->gross_cents, a->discount_cents, a->net_cents, a->tax_cents, a->total_cents});
        total += a->total_cents;
      }
      step(db, "UPDATE commercial_documents SET status='validated',validated_at=CURRENT_TIMESTAMP WHERE id=?1", {id});
      if (i % 2 == 0) {
        step(db,
             "INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
             "VALUES(?1,?2,'2025-12-31',?3,'transfer',?4)",
             {core::new_id(), id, total / 2, user});
      }
    }
    step(db, "INSERT INTO sequences VALUES('invoice',2025,?1)", {std::int64_t{kInvoices}});
    must(db.exec("COMMIT").has_value(), "commit");
  }

  json call(const std::string& op, const json& args) {
    auto r = gw::handle_request(*state, token, op, args);
    if (!r) {
      std::fprintf(stderr, "%s failed: %s\n", op.c_str(), r.error().code.c_str());
      std::exit(1);
    }
    return *r;
  }

  std::string draft_of_twenty_lines() {
    json lines = json::array();
    for (int p = 0; p < 20; ++p) {
      lines.push_back({{"description", "Prestation " + std::to_string(p)},
                       {"quantity_milli", 1000 + p},
                       {"unit", "h"},
                       {"price_cents", 45'000},
                       {"discount_bp", p % 3 == 0 ? 500 : 0},
                       {"tax_bp", p % 2 ? 2000 : 1000}});
    }
    json reply = call("documents.save",
                      {{"kind", "invoice"}, {"client_id", "client-7"}, {"date", "2025-12-31"}, {"lines", lines}});
    ++drafts;
    return reply["document"]["id"].get<std::string>();
  }
};

Reference& reference() {
  static Reference r;
  return r;
}

void BM_ValidateInvoiceOf20Lines(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    st.PauseTiming();
    const std::string id = r.draft_of_twenty_lines();
    st.ResumeTiming();
    benchmark::DoNotOptimize(r.call("invoices.validate", {{"id", id}}));
  }
}
BENCHMARK(BM_ValidateInvoiceOf20Lines)->Unit(benchmark::kMillisecond);

// Each payment goes to a fresh validated invoice so that the balance never runs out; half the
// payments are reversed in the benchmark after this one.
std::vector<std::string> g_payments;

void BM_RecordPayment(benchmark::State& st) {
  auto& r = reference();
  for (auto _ : st) {
    st.PauseTiming();
    const std::string id = r.draft_of_twenty_lines();
    r.call("invoices.validate", {{"id", id}});
    st.ResumeTiming();
    json reply = r.call("payments.record", {{"invoice_id", id},
                                            {"date", "2025-12-31"},
                                            {"amount_cents", 10'000},
                                            {"method", "cash"},
                                            {"request_id", core::new_id()}});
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
    if (g_payments.empty()) {
      const std::string id = r.draft_of_twenty_lines();
      r.call("invoices.validate", {{"id", id}});
      g_payments.push_back(r.call("payments.record", {{"invoice_id", id},
                                                      {"date", "2025-12-31"},
                                                      {"amount_cents", 10'000},
                                                      {"method", "cash"}})["id"]
                               .get<std::string>());
    }
    const std::string payment = g_payments.back();
    g_payments.pop_back();
    st.ResumeTiming();
    benchmark::DoNotOptimize(r.call("payments.reverse", {{"payment_id", payment}, {"reason", "Erreur de saisie"}}));
  }
}
BENCHMARK(BM_ReversePayment)->Unit(benchmark::kMillisecond);

void BM_ReceivablesWhole(benchmark::State& st) {
  auto& r = reference();
  std::size_t rows = 0;
  for (auto _ : st) rows = r.call("receivables", json::object()).size();
  st.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReceivablesWhole)->Unit(benchmark::kMillisecond);

void BM_ReceivablesPage(benchmark::State& st) {
  auto& r = reference();
  double total = 0;
  for (auto _ : st) {
    json page = r.call("receivables", {{"page", 3}, {"category", "partial"}, {"search", "client 7"}});
    total = page["total"].get<double>();
  }
  st.counters["matching"] = total;
}
BENCHMARK(BM_ReceivablesPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
