// Master data of a company that has been at work for years: 20,000 clients and 5,000 catalogue
// items. Each case is one request through the gateway (data-folder lock, recovery gate, session
// check, handler): the first page of the client index, a page in the middle, a search that
// matches 1 % of the clients (with accented names, so the Unicode path runs), the first page and
// a search of the catalogue, and the save of one client.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "core/ids.hpp"
#include "core/sqlite.hpp"
#include "gateway/gateway.hpp"

namespace fs = std::filesystem;
using quillance::json;
namespace core = quillance::core;
namespace gw = quillance::gateway;

namespace {

using quillance::bench::must;
using quillance::bench::step;
using quillance::bench::kPassword;

constexpr int kClients = 20'000;
constexpr int kItems = 5'000;

// A few first names, some accented; every hundredth client is an "Émeraude" company, which the
// 1 % search looks for.
std::string client_name(int i) {
  static const char* const first[] = {"Youssef", "\xC3\x89lodie", "Karim", "Sana", "Hamid", "Fatima-Zahra", "Omar",
                                      "In\xC3\xA8s", "Mehdi", "Salma", "R\xC3\xA9my", "Nadia"};
  static const char* const trade[] = {"Soci\xC3\xA9t\xC3\xA9", "Atelier", "Caf\xC3\xA9", "Garage", "Librairie",
                                      "Boulangerie", "Pharmacie", "Imprimerie"};
  if (i % 100 == 0) return std::string("\xC3\x89meraude ") + trade[i % 8] + " " + std::to_string(i);
  return std::string(trade[i % 8]) + " " + first[i % 12] + " " + std::to_string(i);
}

struct Company {
  std::string root;
  std::unique_ptr<gw::AppState> state;
  std::string token;
  std::string client_id;

  Company() {
    std::string tmpl = (fs::temp_directory_path() / "quillance-bench-XXXXXX").string();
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
    char code[16];
    for (int i = 1; i <= kClients; ++i) {
      std::snprintf(code, sizeof code, "C%05d", i);
      step(db,
          "INSERT INTO clients(id,code,type,name,ice,city,email,phone) VALUES(?1,?2,'company',?3,?4,'Casablanca',?5,?6)",
          {core::new_id(), std::string(code), client_name(i), i % 3 == 0 ? std::string("00123456700") + std::to_string(1000 + i % 9000) : std::string(),
           "contact" + std::to_string(i) + "@exemple.ma", "0522" + std::to_string(100000 + i)});
    }
    for (int i = 1; i <= kItems; ++i) {
      std::snprintf(code, sizeof code, "ART-%05d", i);
      step(db,
          "INSERT INTO catalog_items(id,reference,type,name,description,price_cents,tax_bp) VALUES(?1,?2,?3,?4,?5,?6,2000)",
          {core::new_id(), std::string(code), std::string(i % 4 == 0 ? "service" : "product"),
           std::string(i % 100 == 0 ? "Pi\xC3\xA8" "ce \xC3\xA9tanche " : "Article ") + std::to_string(i),
           std::string("Conditionnement de ") + std::to_string(i % 50) + " unit\xC3\xA9s", std::int64_t{1000 + i}});
    }
    must(tx->commit().has_value(), "commit");
    auto login = gw::handle_request(*state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    must(login.has_value(), "auth.login");
    token = (*login)["token"];
    auto found = gw::handle_request(*state, token, "records.index", {{"entity", "clients"}, {"search", "c10000 "}});
    must(found.has_value() && (*found)["total"] == 1, "client C10000");
    client_id = (*found)["rows"][0]["id"];
  }
  ~Company() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Company& company() {
  static Company c;
  return c;
}

void request(benchmark::State& s, const std::string& operation, const json& args) {
  Company& c = company();
  for (auto _ : s) {
    auto r = gw::handle_request(*c.state, c.token, operation, args);
    if (!r) s.SkipWithError(r.error().code.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_ClientIndexFirstPage(benchmark::State& s) { request(s, "records.index", {{"entity", "clients"}}); }
BENCHMARK(BM_ClientIndexFirstPage)->Unit(benchmark::kMillisecond);

void BM_ClientIndexMiddlePage(benchmark::State& s) {
  request(s, "records.index", {{"entity", "clients"}, {"page", 400}});
}
BENCHMARK(BM_ClientIndexMiddlePage)->Unit(benchmark::kMillisecond);

// 200 of the 20,000 names hold "Émeraude"; the search is typed in lower case.
void BM_ClientIndexSearchOnePercent(benchmark::State& s) {
  request(s, "records.index", {{"entity", "clients"}, {"search", "\xC3\xA9meraude"}, {"status", "1"}});
}
BENCHMARK(BM_ClientIndexSearchOnePercent)->Unit(benchmark::kMillisecond);

void BM_ItemIndexFirstPage(benchmark::State& s) { request(s, "records.index", {{"entity", "catalog_items"}}); }
BENCHMARK(BM_ItemIndexFirstPage)->Unit(benchmark::kMillisecond);

void BM_ItemIndexSearchOnePercent(benchmark::State& s) {
  request(s, "records.index", {{"entity", "catalog_items"}, {"search", "PI\xC3\x88" "CE"}});
}
BENCHMARK(BM_ItemIndexSearchOnePercent)->Unit(benchmark::kMillisecond);

// Every field of one client replaced, with its audit record, in one transaction.
void BM_ClientSave(benchmark::State& s) {
  Company& c = company();
  json record = {{"id", c.client_id}, {"code", "C10000"}, {"type", "company"}, {"name", "Soci\xC3\xA9t\xC3\xA9 R\xC3\xA9my 10000"},
                 {"ice", "001234567000089"}, {"city", "Casablanca"}, {"email", "contact@exemple.ma"},
                 {"phone", "0522100000"}, {"notes", "Client depuis 2019"}};
  int n = 0;
  for (auto _ : s) {
    record["notes"] = "Client depuis 2019, mise a jour " + std::to_string(++n);
    auto r = gw::handle_request(*c.state, c.token, "records.save", {{"entity", "clients"}, {"record", record}});
    if (!r) s.SkipWithError(r.error().code.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClientSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
