// The import of a full file of 10,000 clients: reading and checking its rows, and matching them
// against 10,000 stored clients, with distinct codes and with one code repeated on every row
// under the policy "new" (each row then needs a fresh "-IMP-<k>" suffix).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "masterdata/csv_format.hpp"
#include "masterdata/csv_import.hpp"

namespace md = quillance::masterdata;
using quillance::json;

namespace {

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

}  // namespace

BENCHMARK_MAIN();
