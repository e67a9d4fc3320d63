// The import of a full file of 10,000 clients: reading and checking its rows, and matching them
// against 10,000 stored clients, with distinct codes and with one code repeated on every row
// under the policy "new" (each row then needs a fresh "-IMP-<k>" suffix). Then the two requests
// through the gateway against a data folder of 10,000 clients: the preview of a file that
// updates half of them and creates 5,000 more, and its commit. Each reports the peak memory of
// the process so far (getrusage), so run it alone to read its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "core/sqlite.hpp"
#include "gateway/gateway.hpp"
#include "masterdata/csv_format.hpp"
#include "masterdata/csv_import.hpp"

namespace md = quillance::masterdata;
namespace core = quillance::core;
namespace gw = quillance::gateway;
namespace fs = std::filesystem;
using quillance::json;

namespace {

using quillance::bench::must;
using quillance::bench::step;
using quillance::bench::kPassword;

constexpr int kRows = 10'000;

std::string code(const char* prefix, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%05d", prefix, i);
  return buf;
}

std::string client_file(bool same_code) {
  std::string csv = md::header_line(md::ImportEntity::Clients) + "\r\n";
  for (int i = 0; i < kRows; ++i) {
    const std::string c = same_code ? std::string("SAME") : code("F", i);
    csv += c + ";company;Client " + std::to_string(i) + ";;;;;" + std::to_string(i) +
           " rue de la Paix;Casablanca;Maroc;;c" + std::to_string(i) + "@example.ma;0522000000;;;1\r\n";
  }
  return csv;
}

json stored_clients() {
  json rows = json::array();
  for (int i = 0; i < kRows; ++i) {
    rows.push_back({{"id", code("id", i)},
                    {"code", code("S", i)},
                    {"type", "company"},
                    {"name", "Stored " + std::to_string(i)},
                    {"ice", ""},
                    {"address", std::to_string(i) + " avenue Hassan II"},
                    {"city", "Rabat"},
                    {"country", "Maroc"},
                    {"email", ""},
                    {"active", 1}});
  }
  return rows;
}

md::TaxRateCheck no_rates() {
  return [](std::int64_t) -> quillance::core::Result<bool> { return true; };
}

void BM_ReadImportRows(benchmark::State& state) {
  const std::string csv = client_file(false);
  for (auto _ : state) {
    auto rows = md::read_import_rows(md::ImportEntity::Clients, csv, no_rates());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ReadImportRows)->Unit(benchmark::kMillisecond);

void BM_MatchImportRows(benchmark::State& state) {
  const bool same_code = state.range(0) == 1;
  const auto rows = md::read_import_rows(md::ImportEntity::Clients, client_file(same_code), no_rates());
  if (!rows) std::abort();
  const json stored = stored_clients();
  for (auto _ : state) {
    auto decided = *rows;
    md::match_import_rows(md::ImportEntity::Clients, md::ImportPolicy::New, stored, decided);
    benchmark::DoNotOptimize(decided);
  }
}
BENCHMARK(BM_MatchImportRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Through the gateway

std::string ice_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%015d", 100'000'000 + i);
  return buf;
}

// 10,000 stored clients S00000…, each with an address (so each has an identity signature), one
// in three with an ICE.
struct StoredCompany {
  std::string root;
  std::unique_ptr<gw::AppState> state;
  std::string token;

  StoredCompany() {
    std::string tmpl = (fs::temp_directory_path() / "quillance-import-bench-XXXXXX").string();
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    root = tmpl;
    auto opened = gw::open_app_state(root + "/data");
    must(opened.has_value(), "open_app_state");
    state = std::move(*opened);
    must(gw::handle_request(*state, std::nullopt, "auth.setup",
                            {{"username", "admin"}, {"name", "Admin"}, {"password", kPassword}})
             .has_value(),
         "auth.setup");
    auto& db = state->db;
    auto tx = core::Transaction::begin(db);
    must(tx.has_value(), "begin");
    for (int i = 0; i < kRows; ++i) {
      step(db,
          "INSERT INTO clients(id,code,type,name,ice,address,city,email,phone) "
          "VALUES(?1,?2,'company',?3,?4,?5,'Rabat',?6,'0537000000')",
          {code("id", i), code("S", i), "Stored " + std::to_string(i), i % 3 == 0 ? ice_of(i) : std::string(),
           std::to_string(i) + " avenue Hassan II", "s" + std::to_string(i) + "@example.ma"});
    }
    must(tx->commit().has_value(), "commit");
    auto login = gw::handle_request(*state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    must(login.has_value(), "auth.login");
    token = (*login)["token"];
  }
  ~StoredCompany() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

StoredCompany& stored_company() {
  static StoredCompany c;
  return c;
}

// 5,000 rows that update stored clients (found by ICE where they have one, else by code) and
// 5,000 new clients F05000…
std::string mixed_client_file() {
  std::string csv = std::string(md::kUtf8Bom) + md::header_line(md::ImportEntity::Clients) + "\r\n";
  for (int i = 0; i < kRows; ++i) {
    const bool update = i < kRows / 2;
    const std::string c = update ? code("S", i) : code("F", i);
    const std::string ice = update && i % 3 == 0 ? ice_of(i) : std::string();
    csv += c + ";company;Client " + std::to_string(i) + ";" + ice + ";;;;" + std::to_string(i) +
           " rue de la Paix;Casablanca;Maroc;;c" + std::to_string(i) + "@example.ma;'+212522000000;;Import " +
           std::to_string(i) + ";1\r\n";
  }
  return csv;
}

json import_args(const std::string& csv) {
  return {{"entity", "clients"}, {"csv", csv}, {"policy", "update"}, {"page", 1}};
}

void report_memory(benchmark::State& s) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  s.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_ImportPreviewThroughGateway(benchmark::State& s) {
  StoredCompany& c = stored_company();
  const json args = import_args(mixed_client_file());
  for (auto _ : s) {
    auto r = gw::handle_request(*c.state, c.token, "imports.preview", args);
    if (!r) s.SkipWithError(r.error().code.c_str());
    else if ((*r)["summary"]["created"] != kRows / 2) s.SkipWithError("unexpected summary");
    benchmark::DoNotOptimize(r);
  }
  report_memory(s);
}
BENCHMARK(BM_ImportPreviewThroughGateway)->Unit(benchmark::kMillisecond);

// Each commit writes 5,000 new clients and rewrites 5,000 stored ones, with 10,001 audit records
// and its run. Between two commits (untimed) the new clients are removed again and the file is
// previewed for its fingerprint.
void BM_ImportCommitThroughGateway(benchmark::State& s) {
  StoredCompany& c = stored_company();
  json args = import_args(mixed_client_file());
  // Across repetitions too: a request id used again would be answered by its replay.
  static int n = 0;
  for (auto _ : s) {
    s.PauseTiming();
    step(c.state->db, "DELETE FROM clients WHERE code LIKE 'F%'", {});
    auto shown = gw::handle_request(*c.state, c.token, "imports.preview", args);
    must(shown.has_value(), "preview");
    args["fingerprint"] = (*shown)["fingerprint"];
    args["request_id"] = "bench-" + std::to_string(++n);
    s.ResumeTiming();
    auto r = gw::handle_request(*c.state, c.token, "imports.commit", args);
    if (!r) s.SkipWithError(r.error().code.c_str());
    else if ((*r)["updated"] != kRows / 2) s.SkipWithError("unexpected summary");
    benchmark::DoNotOptimize(r);
  }
  report_memory(s);
}
BENCHMARK(BM_ImportCommitThroughGateway)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
