// quillance-refbench --data DIR --cli PATH [--runs N]
//
// What users do all day, measured on a copy of the reference data folder: start-up (the real
// quillance-cli, to its first answer, with its peak memory), the ordinary requests (lists,
// details, previews) and the financial operations, each run N times through handle_request in
// this process. Prints one table: median and 90th percentile of the wall time, median processor
// time (every thread of the process that did the work: this one, or the started program) and runs
// per case, the same for each step a backup and a restore announce, then the folder's size and
// the database size per document, with and without the company logo's share.
//
// The case list and its goals are the program's performance promises on five years of data;
// writes are made on the copy, which is thrown away after the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup.hpp"
#include "core/dates.hpp"
#include "core/ids.hpp"
#include "core/query.hpp"
#include "database/change_scope.hpp"
#include "database/database.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "gateway/gateway.hpp"
#include "recovery/digest.hpp"

namespace {

namespace fs = std::filesystem;
namespace gw = quillance::gateway;
namespace core = quillance::core;
using quillance::json;
using Clock = std::chrono::steady_clock;

const char* const kPassword = "reference data password";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quillance-refbench: %s\n", what.c_str());
  std::exit(1);
}

struct Row {
  std::string name;
  std::vector<double> ms;
  std::vector<double> cpu_ms;  // processor time of each run, every thread of the process that did the work
  std::string goal;  // "" when the case has none of its own
  double goal_ms = 0;
  std::string note;
};

// The recovery ledger as written out in full: every gate, digest and recording starts from
// nothing remembered, so the whole database is digested and every fact read again each time.
// Measured beside the remembered ledger to show what the memo saves.
class LiteralLedger final : public quillance::state::FinancialLedger {
 public:
  explicit LiteralLedger(std::unique_ptr<quillance::state::FinancialLedger> inner) : inner_(std::move(inner)) {}
  core::Status gate(quillance::state::AppState& state) override {
    inner_->forget();
    return inner_->gate(state);
  }
  core::Result<std::string> before_digest(quillance::state::AppState& state) override {
    inner_->forget();
    return inner_->before_digest(state);
  }
  core::Status record(quillance::state::AppState& state, std::string_view before, std::string_view actor,
                      std::string_view kind, std::string_view entity) override {
    inner_->forget();
    return inner_->record(state, before, actor, kind, entity);
  }
  void forget() override { inner_->forget(); }
  std::unique_ptr<quillance::state::FinancialLedger> release() { return std::move(inner_); }

 private:
  std::unique_ptr<quillance::state::FinancialLedger> inner_;
};

// Ends the process right after a financial write's prepared event is in the ledger, before the
// database commits: the next start finds an event to settle.
class DyingLedger final : public quillance::state::FinancialLedger {
 public:
  explicit DyingLedger(std::unique_ptr<quillance::state::FinancialLedger> inner) : inner_(std::move(inner)) {}
  core::Status gate(quillance::state::AppState& state) override { return inner_->gate(state); }
  core::Result<std::string> before_digest(quillance::state::AppState& state) override {
    return inner_->before_digest(state);
  }
  core::Status record(quillance::state::AppState& state, std::string_view before, std::string_view actor,
                      std::string_view kind, std::string_view entity) override {
    auto s = inner_->record(state, before, actor, kind, entity);
    ::_exit(s ? 0 : 3);
  }
  void forget() override { inner_->forget(); }

 private:
  std::unique_ptr<quillance::state::FinancialLedger> inner_;
};

// Processor time of this process so far, all its threads, in milliseconds.
double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One field ("VmHWM:", "RssAnon:") of /proc/<pid>/status, in KiB; 0 when absent.
long status_kib(pid_t pid, const char* field) {
  std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
  const std::size_t n = std::strlen(field);
  std::string line;
  while (std::getline(proc, line)) {
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  }
  return 0;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const double at = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// The steps a backup or a restore announces (its progress phases and its named points), timed
// from one to the next: step k of every run is the same step, so that each has its median. The
// copies' points, taken at each page batch, are left inside the step they belong to.
class Steps {
 public:
  void begin_run() {
    runs_.emplace_back();
    mark("the request up to its first step");
  }
  void mark(std::string_view next) {
    const auto now = Clock::now();
    const double cpu = process_cpu_ms();
    if (!runs_.empty() && !open_.empty()) {
      runs_.back().push_back({open_, std::chrono::duration<double, std::milli>(now - at_).count(), cpu - cpu_at_});
    }
    open_ = std::string(next);
    at_ = now;
    cpu_at_ = cpu;
  }
  void end_run() {
    mark("");
    open_.clear();
  }
  // One line per step: its name, the median of its wall time and of its processor time.
  void print(const std::string& name) const {
    if (runs_.empty() || runs_.front().empty()) return;
    std::printf("steps of %s, median of %zu runs:\n\n| step | wall ms | processor ms |\n|---|---:|---:|\n", name.c_str(),
                runs_.size());
    for (std::size_t k = 0; k < runs_.front().size(); ++k) {
      std::vector<double> wall, cpu;
      for (const auto& run : runs_) {
        if (k < run.size() && run[k].name == runs_.front()[k].name) {
          wall.push_back(run[k].ms);
          cpu.push_back(run[k].cpu_ms);
        }
      }
      std::printf("| %zu. %s | %.1f | %.1f |\n", k + 1, runs_.front()[k].name.c_str(), percentile(wall, 0.5),
                  percentile(cpu, 0.5));
    }
    std::printf("\n");
  }

 private:
  struct Step {
    std::string name;
    double ms = 0;
    double cpu_ms = 0;
  };
  std::vector<std::vector<Step>> runs_;
  std::string open_;
  Clock::time_point at_{};
  double cpu_at_ = 0;
};

class Suite {
 public:
  Suite(std::string data, std::string cli, int runs, std::string only, std::string skip)
      : data_(std::move(data)), cli_(std::move(cli)), runs_(runs), only_(std::move(only)), skip_(std::move(skip)) {}

  void run_all() {
    startup();
    auto opened = gw::open_app_state(data_);
    if (!opened) die("open: " + opened.error().code);
    state_ = std::move(*opened);
    sign_in();
    find_fixtures();

    timed("app.info", kOrdinary, [&](int) { return prepared(nullptr, [&] { must(anon("app.info", json::object())); }); });
    const std::size_t me = timed("auth.me", {"≤ 1 ms", 1}, [&](int) {
      return prepared(nullptr, [&] { must(call("auth.me", json::object())); });
    });
    const std::size_t me_literal = timed("auth.me, ledger recomputed each time", {"", 0}, [&](int) {
      return prepared(nullptr, [&] { literally([&] { must(call("auth.me", json::object())); }); });
    });
    rows_[me_literal].note = ratio_note(rows_[me_literal], rows_[me], "ledger");
    timed("records.index clients, first page", kOrdinary, [&](int) {
      return prepared(nullptr, [&] { must(call("records.index", {{"entity", "clients"}, {"page", 1}})); });
    });
    timed("records.index clients, search", kOrdinary, [&](int) {
      return prepared(nullptr,
                      [&] { must(call("records.index", {{"entity", "clients"}, {"page", 1}, {"search", "oasis"}})); });
    });
    timed("documents.list quotations", kList, [&](int) {
      return prepared(nullptr, [&] { must(call("documents.list", {{"kind", "quotation"}})); });
    });
    timed("documents.preview, 40 lines", kOrdinary, [&](int) {
      return prepared(nullptr, [&] { must(call("documents.preview", {{"kind", "invoice"}, {"lines", forty_lines_}})); });
    });
    timed("documents.detail, 40-line invoice", kOrdinary, [&](int) {
      return prepared(nullptr, [&] { must(call("documents.detail", {{"id", forty_line_invoice_}})); });
    });
    // What a run prepares and then acts on: it outlives the run's two steps.
    std::string id, invoice;
    json lines, created;
    // The gate after another write of this connection checks only what that write touched.
    timed("documents.detail after a draft was saved", kOrdinary, [&](int) {
      return prepared([&] { draft_invoice(3); },
                      [&] { must(call("documents.detail", {{"id", forty_line_invoice_}})); });
    });
    const std::size_t validate = timed("invoices.validate, 10 lines", kFinancial, [&](int) {
      return prepared([&] { id = draft_invoice(10); }, [&] { must(call("invoices.validate", {{"id", id}})); });
    });
    const std::size_t validate_literal = timed("invoices.validate, 10 lines, ledger recomputed", {"", 0}, [&](int) {
      return prepared([&] { id = draft_invoice(10); },
                      [&] { literally([&] { must(call("invoices.validate", {{"id", id}})); }); });
    });
    rows_[validate_literal].note = ratio_note(rows_[validate_literal], rows_[validate], "ledger");
    // The one digest of the whole database a financial write cannot avoid when the last one
    // cannot be reused.
    timed("database digest, whole file", {"", 0}, [&](int) {
      return prepared(nullptr, [&] {
        if (!quillance::recovery::database_digest(state_->db)) die("database_digest failed");
      });
    });
    std::vector<std::string> payments;
    const std::size_t paid = timed("payments.record", kFinancial, [&](int) {
      return prepared([&] { invoice = validated_invoice(3); },
                      [&] {
                        auto r = must(call("payments.record", {{"request_id", core::new_id()},
                                                               {"invoice_id", invoice},
                                                               {"date", today()},
                                                               {"amount_cents", 100},
                                                               {"method", "transfer"}}));
                        payments.push_back(r["id"]);
                      });
    });
    const std::size_t paid_literal = timed("payments.record, ledger recomputed", {"", 0}, [&](int) {
      return prepared([&] { invoice = validated_invoice(3); },
                      [&] {
                        literally([&] {
                          must(call("payments.record", {{"request_id", core::new_id()},
                                                        {"invoice_id", invoice},
                                                        {"date", today()},
                                                        {"amount_cents", 100},
                                                        {"method", "transfer"}}));
                        });
                      });
    });
    rows_[paid_literal].note = ratio_note(rows_[paid_literal], rows_[paid], "ledger");
    timed("payments.reverse", kFinancial, [&](int i) {
      return prepared(nullptr, [&, i] {
        must(call("payments.reverse", {{"request_id", core::new_id()},
                                       {"payment_id", payments.at(static_cast<std::size_t>(i))},
                                       {"reason", "Chèque impayé"}}));
      });
    });
    timed("credits.save + credits.validate", kFinancial, [&](int) {
      return prepared(
          [&] {
            invoice = validated_invoice(3);
            lines = must(call("documents.detail", {{"id", invoice}}))["lines"];
          },
          [&] {
            auto saved = must(call(
                "credits.save",
                {{"invoice_id", invoice},
                 {"reason", "Retour"},
                 {"date", today()},
                 {"lines", json::array({{{"source_line_id", lines[0]["id"]}, {"quantity_milli", 1}}})}}));
            must(call("credits.validate", {{"id", saved["document"]["id"]}}));
          });
    });
    timed("receivables, first page", kOrdinary, [&](int) {
      return prepared(nullptr, [&] { must(call("receivables", {{"page", 1}})); });
    });
    // What the receivables page asks when it opens: the invoices with something left to pay.
    timed("receivables, outstanding (the page's first view)", kReport, [&](int) {
      return prepared(nullptr, [&] {
        must(call("receivables", {{"page", 1}, {"page_size", 25}, {"category", "outstanding"}}));
      });
    });
    timed("receivables, filtered page", kReport, [&](int) {
      return prepared(nullptr, [&] {
        must(call("receivables", {{"page", 1}, {"category", "outstanding"}, {"search", "oasis"}}));
      });
    });
    // Reports and dashboard: the twelve reports' first page, unfiltered and for one client, the
    // export count and a 10,000-row CSV, the dashboard and the invoices page.
    for (const char* kind : {"turnover", "receipts", "outstanding", "invoices", "unpaid", "overdue", "quotations",
                             "credits", "clients", "products", "vat", "methods"}) {
      timed(std::string("reports.run ") + kind + ", first page", kReport, [&, kind](int) {
        return prepared(nullptr, [&, kind] { must(call("reports.run", {{"report", kind}, {"page", 1}})); });
      });
      timed(std::string("reports.run ") + kind + ", one client", kReport, [&, kind](int) {
        return prepared(nullptr,
                        [&, kind] { must(call("reports.run", {{"report", kind}, {"page", 1}, {"client_id", client_}})); });
      });
    }
    // A year of receipts holds about 12,000 payments: the export is refused after its count.
    timed("reports.csv receipts, a year (count and refusal)", kExport, [&](int) {
      return prepared(nullptr, [&] {
        auto r = call("reports.csv", {{"report", "receipts"}, {"date_start", year_start_}, {"date_end", year_end_}});
        if (!r && r.error().code != "EXPORT_LIMIT") die("reports.csv: " + r.error().code);
      });
    });
    timed("reports.csv quotations, 10,000 rows", kExport, [&](int) {
      return prepared(nullptr, [&] {
        must(call("reports.csv", {{"report", "quotations"}, {"date_start", ten_thousand_quotations_from_}}));
      });
    });
    timed("dashboard", kReport, [&](int) { return prepared(nullptr, [&] { must(call("dashboard", json::object())); }); });
    timed("dashboard.widgets", kReport, [&](int) {
      return prepared(nullptr, [&] { must(call("dashboard.widgets", json::object())); });
    });
    timed("invoices.index, first page", kIndex, [&](int) {
      return prepared(nullptr, [&] { must(call("invoices.index", {{"page", 1}})); });
    });
    timed("orders.index, first page", kOrdinary, [&](int) {
      return prepared(nullptr, [&] { must(call("orders.index", json::object())); });
    });
    timed("orders.confirm", kWrite, [&](int) {
      return prepared([&] { created = draft_order(); },
                      [&] {
                        must(call("orders.confirm", {{"request_id", core::new_id()},
                                                     {"id", created["order"]["id"]},
                                                     {"expected_revision", created["order"]["revision"]}}));
                      });
    });
    const std::size_t remembered = timed("deliveries.detail (reverser)", kOrdinary, [&](int) {
      return prepared(nullptr, [&] { must(call("deliveries.detail", {{"id", confirmed_note_}})); });
    });
    const std::size_t literal = timed("deliveries.detail (reverser), verified each time", kOrdinary, [&](int) {
      return prepared([&] { state_->verification_memo = {}; },
                      [&] { must(call("deliveries.detail", {{"id", confirmed_note_}})); });
    });
    rows_[literal].note = ratio_note(rows_[literal], rows_[remembered]);
    // A delivery write checks what it touched, not the whole file: each within 50 ms, a reversal
    // (which the whole verification used to precede) within 300 ms.
    constexpr Goal kDeliveryWrite{"≤ 50 ms", 50};
    json order;
    timed("deliveries.create", kDeliveryWrite, [&](int) {
      return prepared([&] { order = confirmed_order(); },
                      [&] { created = must(call("deliveries.create", note_args(order))); });
    });
    timed("deliveries.confirm", kDeliveryWrite, [&](int) {
      return prepared([&] { created = draft_delivery(); },
                      [&] { created = must(call("deliveries.confirm", confirm_args(created))); });
    });
    timed("deliveries.reverse", {"≤ 300 ms", 300}, [&](int) {
      return prepared([&] { created = must(call("deliveries.confirm", confirm_args(draft_delivery()))); },
                      [&] {
                        must(call("deliveries.reverse", {{"request_id", core::new_id()},
                                                         {"id", created["delivery"]["id"]},
                                                         {"expected_revision", created["delivery"]["revision"]},
                                                         {"reason", "Retour du client"}}));
                      });
    });
    const std::string csv = import_csv(10000);
    timed("imports.preview, 10,000 clients", {"< 3 s", 3000}, [&](int) {
      return prepared(nullptr, [&] {
        must(call("imports.preview", {{"entity", "clients"}, {"csv", csv}, {"policy", "ignore"}, {"page", 1}}));
      });
    });
    // Invoicing from delivery notes: five confirmed notes of one order into one invoice.
    std::vector<std::string> notes;
    json preview_args, detail;
    const auto five_notes = [&] {
      notes = five_confirmed_notes();
      preview_args = {{"delivery_ids", notes}, {"date", today()}, {"notes", ""}, {"conditions", ""}};
    };
    timed("delivery_invoices.preview, 5 notes", {"≤ 50 ms", 50}, [&](int) {
      return prepared(five_notes, [&] { must(call("delivery_invoices.preview", preview_args)); });
    });
    timed("delivery_invoices.create, 5 notes", {"≤ 50 ms", 50}, [&](int) {
      return prepared(five_notes, [&] {
        json args = preview_args;
        args["request_id"] = core::new_id();
        detail = must(call("delivery_invoices.create", args));
      });
    });
    timed("delivery_invoices.validate, 5 notes", kFinancial, [&](int) {
      return prepared(
          [&] {
            five_notes();
            json args = preview_args;
            args["request_id"] = core::new_id();
            detail = must(call("delivery_invoices.create", args));
          },
          [&] {
            must(call("delivery_invoices.validate", {{"invoice_id", detail["document"]["id"]},
                                                     {"expected_revision", detail["batch"]["revision"]},
                                                     {"request_id", core::new_id()}}));
          });
    });
    timed("delivery-invoice check, one batch", {"≤ 10 ms", 10}, [&](int) {
      quillance::database::ChangeScope scope;
      scope.tables["invoice_delivery_batches"].texts["id"].insert(std::string(detail["batch"]["id"]));
      return prepared(nullptr, [&, scope] {
        if (!quillance::delivery_invoices::check_delivery_invoice_ledger_scoped(state_->db, scope)) {
          die("scoped delivery-invoice check failed");
        }
      });
    });
    // The whole check as a request runs it when the change log has lost track (its parts on
    // connections beside the state's), and as it runs on the one connection, where a transaction
    // has already written.
    timed("delivery-invoice check, whole", {"≤ 2 s", 2000}, [&](int) {
      return prepared(nullptr, [&] {
        if (!quillance::delivery_invoices::check_delivery_invoice_ledger_beside(state_->db)) {
          die("delivery-invoice check failed");
        }
      });
    });
    timed("delivery-invoice check, whole, on one connection", {"", 0}, [&](int) {
      return prepared(nullptr, [&] {
        if (!quillance::delivery_invoices::check_delivery_invoice_ledger(state_->db)) die("delivery-invoice check failed");
      });
    });
    timed("verify_database", {"≤ 3 s", 3000}, [&](int) {
      return prepared(nullptr, [&] {
        if (!quillance::database::verify_database(state_->db, gw::domain_checks())) die("verify_database failed");
      });
    });

    // Backup and restore of the whole folder, then the start-up that settles a write cut short.
    const std::string unpaid = validated_invoice(3);
    const fs::path backups = fs::path(data_).parent_path() / "backups";
    fs::create_directories(backups);
    std::string backup;
    {
      Steps* steps = &create_steps_;
      quillance::backup::ScopedProgress progress([&steps](std::string_view phase) { steps->mark(phase); });
      quillance::backup::ScopedRestoreHook hook([&steps](std::string_view point) -> core::Status {
        if (!point.ends_with(".copy")) steps->mark(point);
        return {};
      });
      timed("backup.create", {"≤ 10 s", 10000}, [&](int i) {
        return prepared([&, i] { backup = (backups / ("backup-" + std::to_string(i) + ".db")).string(); }, [&] {
          steps->begin_run();
          must(call("backup.create", {{"path", backup}}));
          steps->end_run();
        });
      });
      steps = &restore_steps_;
      timed("backup.restore", {"≤ 30 s", 30000}, [&](int) {
        return prepared([&] { sign_in(); }, [&] {
          steps->begin_run();
          must(call("backup.restore", {{"path", backup}}));
          steps->end_run();
        });
      });
    }
    fs::remove_all(backups);
    state_.reset();
    Row settle{"start-up settling a payment cut short", {}, {}, "≤ 15 s", 15000, ""};
    for (int i = 0; i < 5 && selected(settle.name); ++i) {
      leave_prepared_payment(unpaid);
      start_once(settle);
    }
    if (!settle.ms.empty()) {
      std::fprintf(stderr, "%-52s %9.2f ms %9.2f ms processor\n", settle.name.c_str(), percentile(settle.ms, 0.5),
                   percentile(settle.cpu_ms, 0.5));
    }
    rows_.push_back(std::move(settle));
  }

  void print(const std::string& header) const {
    std::printf("%s\n\n", header.c_str());
    std::printf("| case | median ms | p90 ms | processor ms | runs | goal | |\n|---|---:|---:|---:|---:|---|---|\n");
    for (const auto& r : rows_) {
      if (r.ms.empty()) continue;  // left out by --only
      const double med = percentile(r.ms, 0.5);
      std::string verdict;
      if (r.goal_ms > 0) verdict = med <= r.goal_ms ? "met" : "MISSED";
      if (!r.note.empty()) verdict += (verdict.empty() ? "" : "; ") + r.note;
      std::printf("| %s | %.2f | %.2f | %.2f | %zu | %s | %s |\n", r.name.c_str(), med, percentile(r.ms, 0.9),
                  percentile(r.cpu_ms, 0.5), r.ms.size(), r.goal.c_str(), verdict.c_str());
    }
    std::printf("\n");
    create_steps_.print("backup.create");
    restore_steps_.print("backup.restore");
    if (startup_peak_kib_ == 0) return;
    std::printf("start-up peak private memory: %.1f MiB (highest RssAnon of quillance-cli seen every 10 ms over %zu "
                "starts; the resident set below also counts the pages of the database file each read connection "
                "maps, which are the file system's cache, shared)\n",
                static_cast<double>(startup_private_kib_) / 1024.0, rows_.empty() ? 0 : rows_[0].ms.size());
    std::printf("start-up peak memory: %.1f MiB (highest VmHWM of quillance-cli at its first answer over %zu starts)\n",
                static_cast<double>(startup_peak_kib_) / 1024.0, rows_.empty() ? 0 : rows_[0].ms.size());
  }

  void sizes(const std::string& original) {
    std::uintmax_t folder = 0;
    for (const auto& e : fs::recursive_directory_iterator(original)) {
      if (e.is_regular_file()) folder += e.file_size();
    }
    const std::uintmax_t db = fs::file_size(original + "/quillance.db");
    // Opened as immutable: a plain read-only connection to a WAL file leaves a -wal and a -shm
    // beside the cached folder, and every copy of it would then start with a rehearsal.
    auto conn = core::Connection::open("file:" + original + "/quillance.db?immutable=1",
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (!conn) die("open read-only");
    auto docs = core::query_json(
        *conn,
        "SELECT (SELECT count(*) FROM commercial_documents)+(SELECT count(*) FROM sales_orders)+"
        "(SELECT count(*) FROM delivery_notes) AS n,"
        "(SELECT count(*) FROM commercial_documents) AS commercial,"
        "(SELECT count(*) FROM sales_orders) AS orders,(SELECT count(*) FROM delivery_notes) AS notes",
        {});
    // The logo travels in the company snapshot of every document; its share is what the
    // snapshots would weigh less without it.
    auto logo = core::query_json(
        *conn,
        "SELECT (SELECT COALESCE(sum(length(company_snapshot)-length(json_remove(company_snapshot,'$.logo'))),0) FROM "
        "commercial_documents)+(SELECT COALESCE(sum(length(company_snapshot)-length(json_remove(company_snapshot,"
        "'$.logo'))),0) FROM sales_orders)+(SELECT COALESCE(sum(length(company_snapshot)-length(json_remove("
        "company_snapshot,'$.logo'))),0) FROM delivery_notes) AS bytes",
        {});
    if (!docs || !logo) die("size queries");
    const double n = (*docs)[0]["n"].get<double>();
    const double logo_bytes = (*logo)[0]["bytes"].get<double>();
    std::printf("folder size: %.1f MiB; database: %.1f MiB; documents: %.0f (%lld commercial, %lld orders, %lld "
                "delivery notes)\n",
                static_cast<double>(folder) / 1048576.0, static_cast<double>(db) / 1048576.0, n,
                static_cast<long long>((*docs)[0]["commercial"].get<std::int64_t>()),
                static_cast<long long>((*docs)[0]["orders"].get<std::int64_t>()),
                static_cast<long long>((*docs)[0]["notes"].get<std::int64_t>()));
    std::printf("database size per document: %.1f KiB with the logo, %.1f KiB without its share (%.1f MiB of logo "
                "copies)\n",
                static_cast<double>(db) / n / 1024.0, (static_cast<double>(db) - logo_bytes) / n / 1024.0,
                logo_bytes / 1048576.0);
  }

 private:
  struct Goal {
    const char* text;
    double ms;
  };
  static constexpr Goal kOrdinary{"< 10 ms", 10};
  // One digest of the whole database is the floor of every financial operation: a second for
  // five years of data, 300 ms for a year.
  static constexpr Goal kFinancial{"≤ 1 s at scale 1", 1000};
  static constexpr Goal kWrite{"< 300 ms", 300};
  static constexpr Goal kReport{"≤ 200 ms", 200};
  static constexpr Goal kExport{"≤ 1 s", 1000};
  static constexpr Goal kIndex{"≤ 50 ms", 50};
  // A whole list of all 10,000 quotations at once.
  static constexpr Goal kList{"≤ 100 ms", 100};

  // One run: the untimed preparation, then the timed action.
  struct Run {
    std::function<void()> before, action;
  };
  static Run prepared(std::function<void()> before, std::function<void()> action) {
    return {std::move(before), std::move(action)};
  }

  // Runs the case at least five times and until `runs_` runs or ten seconds of measured time.
  std::size_t timed(const std::string& name, Goal goal, const std::function<Run(int)>& make) {
    Row row{name, {}, {}, goal.text, goal.ms, ""};
    // A case left out by --only keeps its row (ratios refer to rows by place) but runs nothing.
    if (!selected(name)) {
      rows_.push_back(std::move(row));
      return rows_.size() - 1;
    }
    double spent = 0;
    for (int i = 0; i < runs_ && (i < 5 || spent < 10000); ++i) {
      Run r = make(i);
      if (r.before) r.before();
      const double c0 = process_cpu_ms();
      const auto t0 = Clock::now();
      r.action();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      row.cpu_ms.push_back(process_cpu_ms() - c0);
      row.ms.push_back(ms);
      spent += ms;
    }
    std::fprintf(stderr, "%-52s %9.2f ms %9.2f ms processor\n", name.c_str(), percentile(row.ms, 0.5),
                 percentile(row.cpu_ms, 0.5));
    rows_.push_back(std::move(row));
    return rows_.size() - 1;
  }

  static std::string ratio_note(const Row& slow, const Row& fast, const char* what = "verification") {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.0f× the remembered %s", percentile(slow.ms, 0.5) / std::max(1e-6, percentile(fast.ms, 0.5)),
                  what);
    return buf;
  }

  // Runs `body` with the ledger recomputing everything, as written out in full.
  void literally(const std::function<void()>& body) {
    auto literal = std::make_unique<LiteralLedger>(std::move(state_->ledger));
    LiteralLedger* held = literal.get();
    state_->ledger = std::move(literal);
    body();
    state_->ledger = held->release();
  }

  // Start-up to the first answer, in the real command-line program: it opens the folder (the
  // whole verification) and answers "app.info".
  // `--only` holds texts separated by "|"; a case is run when its name holds one of them, or equals
  // one given with a leading "=".
  // `--skip`, in the same form, leaves out the cases it names.
  static bool names(const std::string& list, const std::string& name) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t bar = list.find('|', from);
      const std::string part = list.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      if (!part.empty() && part[0] == '=' ? name == part.substr(1) : name.find(part) != std::string::npos) return true;
      if (bar == std::string::npos) return false;
      from = bar + 1;
    }
  }
  bool selected(const std::string& name) const {
    if (!skip_.empty() && names(skip_, name)) return false;
    return only_.empty() || names(only_, name);
  }

  void startup() {
    Row row{"start-up to the first answer", {}, {}, "< 5 s", 5000, ""};
    if (!selected(row.name)) return;
    for (int i = 0; i < 5; ++i) start_once(row);
    std::fprintf(stderr, "%-52s %9.2f ms %9.2f ms processor\n", row.name.c_str(), percentile(row.ms, 0.5),
                 percentile(row.cpu_ms, 0.5));
    rows_.push_back(std::move(row));
  }

  // One start of the program to its first answer: its wall time and its processor time (every
  // thread, to its exit right after the answer) go into `row`, its memory into the peaks.
  //
  // Peak memory is the program's own high-water mark (VmHWM), read while it still runs after its
  // answer. Not ru_maxrss from wait4: the child is a fork of this process before its exec, and
  // the kernel counts that copy's resident set in the child's maximum, so a start forked after
  // the suite had grown this process reported this process's size (597 MiB once, at scale 0.2).
  // For the same reason the private memory is sampled only once the exec is done.
  void start_once(Row& row) {
    int in[2], out[2], exec_done[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe2(exec_done, O_CLOEXEC) != 0) die("pipe");
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(cli_.c_str(), cli_.c_str(), "--data-dir", data_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The exec closes the child's end of this pipe: until then the child is a copy of this
    // process, whose memory is not the program's.
    ::close(exec_done[1]);
    char ignored;
    while (::read(exec_done[0], &ignored, 1) > 0) {
    }
    ::close(exec_done[0]);
    // The child's private memory, sampled until it answers.
    std::atomic<bool> answered{false};
    std::thread sampler([&, pid] {
      while (!answered.load()) {
        startup_private_kib_ = std::max(startup_private_kib_, status_kib(pid, "RssAnon:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const std::string request = R"({"operation":"app.info","args":{}})" "\n";
    if (::write(in[1], request.data(), request.size()) != static_cast<ssize_t>(request.size())) die("write");
    std::string reply;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') reply.push_back(c);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    answered = true;
    sampler.join();
    // Still running, waiting for its next request: its own mappings since the exec.
    const long hwm = status_kib(pid, "VmHWM:");
    startup_private_kib_ = std::max(startup_private_kib_, status_kib(pid, "RssAnon:"));
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (reply.find("\"result\"") == std::string::npos) die("start-up answered: " + reply);
    if (hwm == 0) die("no VmHWM for the started program");
    startup_peak_kib_ = std::max(startup_peak_kib_, hwm);
    const auto tv_ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    row.ms.push_back(ms);
    row.cpu_ms.push_back(tv_ms(usage.ru_utime) + tv_ms(usage.ru_stime));
  }

  // In a child process: a payment on `invoice` that dies once its prepared event is in the ledger.
  void leave_prepared_payment(const std::string& invoice) {
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      auto opened = gw::open_app_state(data_);
      if (!opened) ::_exit(4);
      auto& st = **opened;
      auto login = gw::handle_request(st, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
      if (!login) ::_exit(5);
      st.ledger = std::make_unique<DyingLedger>(std::move(st.ledger));
      (void)gw::handle_request(st, std::string((*login)["token"]), "payments.record",
                               {{"request_id", core::new_id()},
                                {"invoice_id", invoice},
                                {"date", today()},
                                {"amount_cents", 100},
                                {"method", "transfer"}});
      ::_exit(6);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the payment left to settle did not reach its record");
  }

  void sign_in() {
    auto login = gw::handle_request(*state_, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    if (!login) die("login: " + login.error().code);
    token_ = (*login)["token"];
  }

  json must(core::Result<json> r) {
    if (!r) die(last_op_ + ": " + r.error().code);
    return std::move(*r);
  }
  core::Result<json> call(const std::string& op, const json& args) {
    last_op_ = op;
    return gw::handle_request(*state_, token_, op, args);
  }
  core::Result<json> anon(const std::string& op, const json& args) {
    last_op_ = op;
    return gw::handle_request(*state_, std::nullopt, op, args);
  }
  static std::string today() { return core::today_text(); }

  json rows(const std::string& sql) {
    auto r = core::query_json(state_->db, sql, {});
    if (!r || r->empty()) die("fixture query: " + sql);
    return *r;
  }

  void find_fixtures() {
    forty_line_invoice_ = rows(
        "SELECT d.id FROM commercial_documents d JOIN commercial_document_lines l ON l.document_id=d.id WHERE "
        "d.kind='invoice' AND d.status='validated' GROUP BY d.id HAVING count(*)=40 ORDER BY d.number LIMIT 1")[0]["id"];
    json lines = rows(
        "SELECT item_id,description,quantity_milli,unit,price_cents,discount_bp,tax_bp FROM commercial_document_lines "
        "WHERE document_id=(SELECT id FROM commercial_documents WHERE id=(SELECT d.id FROM commercial_documents d JOIN "
        "commercial_document_lines l ON l.document_id=d.id WHERE d.kind='invoice' AND d.status='validated' GROUP BY "
        "d.id HAVING count(*)=40 ORDER BY d.number LIMIT 1)) ORDER BY position");
    forty_lines_ = json::array();
    for (auto& l : lines) {
      if (l["item_id"].is_null()) l.erase("item_id");
      forty_lines_.push_back(l);
    }
    client_ = rows("SELECT id FROM clients ORDER BY code LIMIT 1")[0]["id"];
    // Order and delivery lines name a product; the first item of the catalogue can be a service.
    item_ = rows(
        "SELECT id,name,unit,price_cents,tax_bp,discount_bp FROM catalog_items WHERE type='product' AND active=1 "
        "ORDER BY reference LIMIT 1")[0];
    // The year of the newest invoice, and a date from which at most the newest 10,000 quotations run.
    const std::string last = rows("SELECT max(date) AS d FROM commercial_documents WHERE kind='invoice'")[0]["d"];
    year_start_ = last.substr(0, 4) + "-01-01";
    year_end_ = last.substr(0, 4) + "-12-31";
    ten_thousand_quotations_from_ = rows(
        "SELECT coalesce((SELECT date(date,'+1 day') FROM commercial_documents WHERE kind='quotation' ORDER BY date "
        "DESC LIMIT 1 OFFSET 10000),'') AS d")[0]["d"];
    confirmed_note_ = rows(
        "SELECT n.id FROM delivery_notes n WHERE n.status='confirmed' AND NOT EXISTS(SELECT 1 FROM "
        "active_delivery_claims c WHERE c.delivery_id=n.id) ORDER BY n.number DESC LIMIT 1")[0]["id"];
  }

  std::string draft_invoice(int n) {
    json lines = json::array();
    for (int i = 0; i < n; ++i) lines.push_back(forty_lines_[static_cast<std::size_t>(i) % forty_lines_.size()]);
    auto saved = must(call("documents.save", {{"kind", "invoice"}, {"client_id", client_}, {"date", today()}, {"lines", lines}}));
    return saved["document"]["id"];
  }
  std::string validated_invoice(int n) {
    const std::string id = draft_invoice(n);
    must(call("invoices.validate", {{"id", id}}));
    return id;
  }
  json draft_order() {
    json line = {{"item_type", "product"},           {"item_id", item_["id"]},       {"description", item_["name"]},
                 {"unit", item_["unit"]},            {"quantity_milli", 10000},      {"price_cents", item_["price_cents"]},
                 {"discount_bp", item_["discount_bp"]}, {"tax_bp", item_["tax_bp"]}};
    return must(call("orders.create", {{"request_id", core::new_id()},
                                       {"client_id", client_},
                                       {"date", today()},
                                       {"lines", json::array({line, line})}}));
  }
  // A new order, confirmed: its draft's answer (order and lines).
  json confirmed_order() {
    json created = draft_order();
    must(call("orders.confirm", {{"request_id", core::new_id()},
                                 {"id", created["order"]["id"]},
                                 {"expected_revision", created["order"]["revision"]}}));
    return created;
  }
  // A note of four units of each line of the order.
  json note_args(const json& order) {
    json lines = json::array();
    for (const auto& l : order["lines"]) lines.push_back({{"order_line_id", l["id"]}, {"quantity_milli", 4000}});
    return {{"request_id", core::new_id()}, {"order_id", order["order"]["id"]}, {"date", today()}, {"lines", lines}};
  }
  json draft_delivery() { return must(call("deliveries.create", note_args(confirmed_order()))); }
  json confirm_args(const json& note) {
    return {{"request_id", core::new_id()},
            {"id", note["delivery"]["id"]},
            {"expected_revision", note["delivery"]["revision"]},
            {"recipient_name", "Karim Alaoui"},
            {"received_date", today()}};
  }

  // An order of two lines, confirmed, delivered in five confirmed notes.
  std::vector<std::string> five_confirmed_notes() {
    json created = draft_order();
    must(call("orders.confirm", {{"request_id", core::new_id()},
                                 {"id", created["order"]["id"]},
                                 {"expected_revision", created["order"]["revision"]}}));
    std::vector<std::string> ids;
    for (int n = 0; n < 5; ++n) {
      json lines = json::array();
      for (const auto& l : created["lines"]) lines.push_back({{"order_line_id", l["id"]}, {"quantity_milli", 1000}});
      json note = must(call("deliveries.create", {{"request_id", core::new_id()},
                                                  {"order_id", created["order"]["id"]},
                                                  {"date", today()},
                                                  {"lines", lines}}));
      must(call("deliveries.confirm", {{"request_id", core::new_id()},
                                       {"id", note["delivery"]["id"]},
                                       {"expected_revision", note["delivery"]["revision"]},
                                       {"recipient_name", "Karim Alaoui"},
                                       {"received_date", today()}}));
      ids.push_back(note["delivery"]["id"]);
    }
    return ids;
  }

  static std::string import_csv(int n) {
    std::string csv =
        "\xEF\xBB\xBF" "code;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes;active\r\n";
    for (int i = 0; i < n; ++i) {
      char row[200];
      std::snprintf(row, sizeof row, "IMP%05d;company;Import client %d;;;;;%d rue des Orangers;Rabat;Maroc;;;;;;1\r\n", i,
                    i, i);
      csv += row;
    }
    return csv;
  }

  std::string data_, cli_;
  int runs_;
  std::string only_, skip_;
  std::unique_ptr<gw::AppState> state_;
  std::string token_, last_op_;
  std::string forty_line_invoice_, client_, confirmed_note_;
  std::string year_start_, year_end_, ten_thousand_quotations_from_;
  json forty_lines_, item_;
  long startup_peak_kib_ = 0;
  long startup_private_kib_ = 0;
  std::vector<Row> rows_;
  Steps create_steps_, restore_steps_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string data, cli, original, only, skip, header = "reference data";
  int runs = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--data") data = argv[i + 1];
    else if (arg == "--cli") cli = argv[i + 1];
    else if (arg == "--runs") runs = std::atoi(argv[i + 1]);
    else if (arg == "--original") original = argv[i + 1];
    else if (arg == "--header") header = argv[i + 1];
    else if (arg == "--only") only = argv[i + 1];
    else if (arg == "--skip") skip = argv[i + 1];
  }
  if (data.empty() || cli.empty()) {
    std::cerr << "usage: quillance-refbench --data DIR --cli PATH [--runs N] [--original DIR] [--header TEXT] [--only TEXT] [--skip TEXT]\n";
    return 2;
  }
  Suite suite(data, cli, std::max(5, runs), only, skip);
  suite.run_all();
  suite.print(header);
  suite.sizes(original.empty() ? data : original);
  return 0;
}
