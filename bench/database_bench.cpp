// Opening and verifying a database of reference size: 5,000 validated invoices of ten lines each
// (50,000 lines), 200 clients and 2,500 payments.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "core/line_amounts.hpp"
#include "database/database.hpp"
#include "gateway/gateway.hpp"

namespace {

using quillance::bench::must;
using quillance::bench::step;
using quillance::core::Connection;

// With the `i % kClients` choice below, each client gets 25 of the 5,000 invoices.
constexpr int kClients = 200;
constexpr int kInvoices = 5000;
constexpr int kLinesPerInvoice = 10;

// The string is first touched before `remove_reference_dir` is registered with `atexit`, so it is
// destroyed after that handler runs and the handler can still read it.
std::string& reference_dir() {
  static std::string dir;
  return dir;
}

// An empty path means no folder was made. The `error_code` overload keeps a failed removal from
// throwing during exit.
void remove_reference_dir() {
  std::error_code ec;
  if (!reference_dir().empty()) std::filesystem::remove_all(reference_dir(), ec);
}

// Builds the reference file once in a private folder removed at exit; every benchmark reads it.
const std::string& reference_file() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "quillance-bench-XXXXXX").string();
    // `mkdtemp` replaces the six X in place, so `dir` holds the real name only after this call.
    must(::mkdtemp(dir.data()) != nullptr, "mkdtemp");
    reference_dir() = dir;
    // Registered before the build, so the `std::exit` in `must` also removes a half-built folder.
    std::atexit(remove_reference_dir);
    std::string file = dir + "/quillance.db";
    auto db = quillance::database::open_database(file, quillance::gateway::domain_checks());
    must(db.has_value(), "open_database");
    // One transaction for the whole load; otherwise each inserted row would be a commit of its
    // own.
    must(db->exec("BEGIN IMMEDIATE;").has_value(), "begin");
    step(*db, "INSERT INTO users VALUES('u-admin','admin','Admin','$argon2id$x','admin',1)", {});
    for (int c = 0; c < kClients; ++c) {
      step(*db, "INSERT INTO clients(id,code,type,name) VALUES(?1,?1,'company','Client')", {"c" + std::to_string(c)});
    }
    for (int i = 0; i < kInvoices; ++i) {
      std::string id = "inv" + std::to_string(i);
      step(*db,
           "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
           "VALUES(?1,'invoice',?1,?2,'{\"name\":\"Client\"}','{}','2025-04-01','u-admin')",
           {id, "c" + std::to_string(i % kClients)});
      for (int l = 0; l < kLinesPerInvoice; ++l) {
        std::int64_t qty = 1000 + 250 * l, price = 999 + 37 * i % 5000, disc = (l % 3) * 500, tax = l % 2 ? 2000 : 1000;
        auto a = quillance::core::compute_line_amounts(quillance::core::LineInput{"Article", qty, "u", price, disc, tax});
        must(a.has_value(), "line amounts");
        step(*db,
             "INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,"
             "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
             "VALUES(?1,?2,?3,NULL,'Article',?4,'u',?5,?6,?7,?8,?9,?10,?11,?12)",
             {id + "-" + std::to_string(l), id, std::int64_t{l}, qty, price, disc, tax, a->gross_cents,
              a->discount_cents, a->net_cents, a->tax_cents, a->total_cents});
      }
      // The status changes only after the ten lines are in, so the invoice is complete when it
      // becomes validated.
      step(*db, "UPDATE commercial_documents SET status='validated' WHERE id=?1", {id});
      if (i % 2 == 0) {
        step(*db,
             "INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
             "VALUES(?1,?2,'2025-04-02',100,'cash','u-admin')",
             {"p" + std::to_string(i), id});
      }
    }
    must(db->exec("COMMIT;").has_value(), "commit");
    return file;
  }();
  return path;
}

void BM_OpenDatabase(benchmark::State& state) {
  // Fetched before the loop, so the first call's build stays out of the timing.
  const std::string& file = reference_file();
  for (auto _ : state) {
    auto db = quillance::database::open_database(file, quillance::gateway::domain_checks());
    if (!db) state.SkipWithError(db.error().code.c_str());
    // `db` lives for one pass, so its destruction is timed along with the opening.
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond);

void BM_VerifyDatabase(benchmark::State& state) {
  // Opened once outside the loop: only the verification is timed. Without a database there is
  // nothing to pass on, hence the early return.
  auto db = quillance::database::open_database(reference_file(), quillance::gateway::domain_checks());
  if (!db) {
    state.SkipWithError(db.error().code.c_str());
    return;
  }
  for (auto _ : state) {
    auto r = quillance::database::verify_database(*db, quillance::gateway::domain_checks());
    if (!r) state.SkipWithError(r.error().code.c_str());
  }
}
BENCHMARK(BM_VerifyDatabase)->Unit(benchmark::kMillisecond);

void BM_BackupCheck(benchmark::State& state) {
  const std::string& file = reference_file();
  for (auto _ : state) {
    // The reference file itself plays the backup; no copy is made or timed here.
    auto db = quillance::database::open_backup_for_validation(file, quillance::gateway::domain_checks());
    if (!db) state.SkipWithError(db.error().code.c_str());
  }
}
BENCHMARK(BM_BackupCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
