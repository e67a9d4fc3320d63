// quillance-recoverybench [--database FILE] [--ledger-events N] [--runs N]
//
// The recovery ledger's two costs that every request will pay:
// - the database digest of FILE (a copy of the reference database): MB of digest input, rows,
//   seconds with the default readers, with two and with the caller's connection alone (the value
//   must agree across all three), and the split between reading rows, writing their JSON and
//   hashing it: passes over the same rows with the general row reader that read, read and write,
//   read, write and hash, and SHA-256 alone over as many bytes (the JSON's share is the one figure
//   derived, as a difference), with the general row reader
//   (core::read_json_cell, which copies and checks each text; the digest itself writes texts
//   straight from SQLite's buffer);
// - verifying a synthetic ledger of N events (genesis, then closed financial operations) from
//   scratch, and verifying 10 new events after a verified prefix.
// Prints one table of medians, with a verdict beside each goal.
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/query.hpp"
#include "core/requests.hpp"
#include "platform/verified_open.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/digest.hpp"
#include "recovery/ledger.hpp"
#include "recovery/sha256_stream.hpp"

namespace {

namespace core = quillance::core;
namespace rec = quillance::recovery;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quillance-recoverybench: %s\n", what.c_str());
  std::exit(1);
}

// The median of the wall-clock times, and beside it the median processor time of the whole
// process (all threads) over the same runs: on a machine busy with other work the second still
// says what the case costs.
double last_cpu_ms = 0;

double median_ms(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
  std::vector<double> ms, cpu;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    body();
    cpu.push_back(1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  last_cpu_ms = cpu[cpu.size() / 2];
  return ms[ms.size() / 2];
}

struct Line {
  std::string name;
  double ms;
  double cpu_ms;
  std::string goal;
  std::string note;
  double goal_ms = 0;  // 0: no verdict (no goal, or none stated for this many cores)
};

// The cores this process may run on (taskset or a cpuset narrow them).
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

std::vector<std::string> tables_of(core::Connection& db) {
  auto rows = core::query_json(
      db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name", {});
  if (!rows) die("listing tables");
  std::vector<std::string> names;
  for (const auto& r : *rows) names.push_back(r["name"]);
  return names;
}

// One pass over every row of every table as the digest reads them. `write` writes each row's
// JSON into a buffer flushed every 64 KiB; `hash` hands the flushed text to SHA-256. Answers the
// bytes written and the rows read; `sample`, when given, receives the first flushed block.
std::pair<std::size_t, std::size_t> pass(core::Connection& db, bool write, bool hash, std::string* sample = nullptr) {
  std::size_t bytes = 0, rows = 0;
  rec::Sha256Stream sha;
  std::string out;
  rec::CanonicalWriter w(out);
  core::JsonCell cell;
  for (const auto& name : tables_of(db)) {
    std::string sql = "SELECT * FROM \"" + name + "\"";
    if (name == "settings") sql += " WHERE key<>'financial_recovery_binding_v1'";
    sql += " ORDER BY rowid";
    auto st = db.prepare(sql);
    if (!st) die("prepare " + name);
    const int columns = st->column_count();
    std::vector<std::string> keys;
    for (int i = 0; i < columns; ++i) keys.push_back("\"" + st->column_name(i) + "\":");
    for (;;) {
      auto more = st->step();
      if (!more) die("step " + name);
      if (!*more) break;
      ++rows;
      if (write) w.raw('{');
      for (int i = 0; i < columns; ++i) {
        if (!core::read_json_cell(*st, i, cell)) die("a REAL value in " + name);
        if (!write) continue;
        out.append(keys[static_cast<std::size_t>(i)]);
        if (cell.is_int()) w.integer(cell.integer);
        else if (cell.is_text()) w.string_unchecked(cell.text);
        else w.null();
      }
      if (write) w.raw('}');
      if (out.size() >= (1u << 16)) {
        if (sample && sample->empty()) *sample = out;
        bytes += out.size();
        if (hash) sha.update(out);
        out.clear();
      }
    }
  }
  bytes += out.size();
  if (hash) sha.update(out);
  (void)sha.final_hex();
  return {bytes, rows};
}

void digest_cases(const std::string& file, int runs, std::vector<Line>& lines) {
  auto db = core::Connection::open(file, SQLITE_OPEN_READWRITE);
  if (!db) die("open " + file);
  auto first = rec::database_digest(*db);
  if (!first) die("database_digest: " + first.error().code);
  std::string sample;
  const auto [bytes, rows] = pass(*db, true, false, &sample);
  if (sample.empty()) sample.assign(1u << 16, '{');
  char note[240];
  std::snprintf(note, sizeof note, "%.1f MB of digest input, %zu rows, %u cores", static_cast<double>(bytes) / 1e6,
                rows, std::thread::hardware_concurrency());
  rec::DigestReport report;
  const rec::DigestTuning tuning = rec::default_digest_tuning();
  auto split = rec::database_digest(*db, tuning, &report);
  if (!split || *split != *first) die("the digest differs between the routes");
  // The cores this process may use, beside the count the standard library reports (which the
  // digest's tuning reads, and which ignores a narrowing by taskset or a cpuset).
  std::snprintf(note, sizeof note,
                "%.1f MB of digest input, %zu rows, %d cores usable (%u reported), %u readers, %zu ranges, %.12s…",
                static_cast<double>(bytes) / 1e6, rows, usable_cores(), std::thread::hardware_concurrency(),
                report.readers, report.chunks, first->c_str());
  const double full = median_ms(runs, nullptr, [&] {
    if (!rec::database_digest(*db)) die("database_digest");
  });
  const double full_cpu = last_cpu_ms;
  rec::DigestTuning two = tuning;
  two.threads = 2;
  const double two_ms = median_ms(runs, nullptr, [&] {
    if (!rec::database_digest(*db, two)) die("database_digest");
  });
  const double two_cpu = last_cpu_ms;
  rec::DigestTuning alone = tuning;
  alone.threads = 1;
  const double alone_ms = median_ms(runs, nullptr, [&] {
    if (!rec::database_digest(*db, alone)) die("database_digest");
  });
  const double alone_cpu = last_cpu_ms;
  const double read = median_ms(runs, nullptr, [&] { pass(*db, false, false); });
  const double read_cpu = last_cpu_ms;
  const double read_write = median_ms(runs, nullptr, [&] { pass(*db, true, false); });
  const double read_write_cpu = last_cpu_ms;
  const double all = median_ms(runs, nullptr, [&] { pass(*db, true, true); });
  const double all_cpu = last_cpu_ms;
  // SHA-256 on its own over as many bytes of the same text, in the digest's 64 KiB blocks: its
  // cost does not depend on the content, and measured alone it is not the difference of two
  // noisy figures (which came out negative at times).
  const double hash = median_ms(runs, nullptr, [&] {
    rec::Sha256Stream sha;
    for (std::size_t done = 0; done < bytes; done += sample.size()) {
      sha.update(std::string_view(sample).substr(0, std::min(sample.size(), bytes - done)));
    }
    (void)sha.final_hex();
  });
  const double hash_cpu = last_cpu_ms;
  const int cores = usable_cores();
  const double digest_goal = cores >= 8 ? 1000 : cores <= 2 ? 2000 : 0;
  lines.push_back({"database_digest", full, full_cpu, "<= 1 s (8 cores), <= 2 s (2)", note, digest_goal});
  lines.push_back({"  database_digest, 2 readers", two_ms, two_cpu, "<= 2 s", "", 2000});
  lines.push_back({"  database_digest, the caller's connection alone", alone_ms, alone_cpu, "", ""});
  lines.push_back({"  one connection: reading rows", read, read_cpu, "", ""});
  lines.push_back({"  one connection: reading rows and writing their JSON", read_write, read_write_cpu, "", ""});
  lines.push_back({"  one connection: reading, writing and hashing", all, all_cpu, "", ""});
  lines.push_back({"  hashing alone (SHA-256 over as many bytes)", hash, hash_cpu, "", ""});
  lines.push_back({"  writing the JSON (derived)", read_write - read, read_write_cpu - read_cpu, "",
                   "the difference of the reading rows and the reading and writing rows: within their noise when small"});
}

// A ledger of `events` events written straight into a new file: genesis, then financial
// operations, each a prepared event and its completed event (an odd count, so that the last
// operation is closed).
std::string synthetic_ledger(const std::string& dir, long events) {
  const std::string data = dir + "/data";
  std::filesystem::create_directories(data);
  rec::Event genesis = rec::genesis_event(std::string(64, 'a'));
  auto created = rec::create_ledger(data, genesis);
  if (!created) die("create_ledger: " + created.error().code);
  core::Connection& ledger = created->ledger;
  if (!ledger.exec("PRAGMA synchronous=OFF; BEGIN")) die("begin");
  std::string previous = created->genesis.hash;
  const rec::Event& g = created->genesis.event;
  rec::Event prepared;
  std::string body;
  for (long seq = 2; seq <= events; ++seq) {
    rec::Event e;
    if (seq % 2 == 0) {
      e.version = 2;
      e.database_id = g.database_id;
      e.ledger_id = g.ledger_id;
      e.operation = quillance::platform::new_uuid_text();
      e.stage = "financial_prepared";
      e.actor = "44444444-4444-4444-8444-444444444444";
      e.before = std::string(64, 'a');
      e.target = std::string(64, 'b');
      e.financial = {rec::Fact{"payment", quillance::platform::new_uuid_text(), std::nullopt, "recorded",
                               "2026-03-01 10:00:00", std::string(64, 'c')}};
      prepared = e;
    } else {
      e = rec::closing_event(prepared, true);
    }
    e.seq = seq;
    e.previous = previous;
    e.timestamp = "2026-03-01T10:00:00.123+00:00";
    if (!rec::serialize_ledger_event_into(e, body)) die("serialize");
    previous = core::sha256_hex(body);
    auto st = ledger.prepare_cached("INSERT INTO events VALUES(?1,?2,?3)");
    if (!st || !st->bind(1, seq) || !st->bind(2, std::string_view(body)) || !st->bind(3, std::string_view(previous)) ||
        !st->run()) {
      die("insert");
    }
  }
  if (!ledger.exec("COMMIT; PRAGMA synchronous=FULL")) die("commit");
  return data;
}

void chain_cases(long events, int runs, std::vector<Line>& lines) {
  events |= 1;
  std::string dir = (std::filesystem::temp_directory_path() / "quillance-recoverybench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) die("mkdtemp");
  const std::string data = synthetic_ledger(dir, events);
  struct stat st {};
  ::stat((data + "/recovery/ledger.db").c_str(), &st);
  char note[120];
  std::snprintf(note, sizeof note, "%ld events, %.1f MB ledger", events, static_cast<double>(st.st_size) / 1e6);

  auto ledger = rec::open_ledger(data);
  if (!ledger) die("open_ledger: " + ledger.error().code);
  std::optional<rec::VerifiedPrefix> prefix;
  const double scratch = median_ms(runs, nullptr, [&] {
    auto v = rec::verify_ledger_chain_after(*ledger, std::nullopt, false);
    if (!v) die("verify: " + v.error().code);
    prefix = std::move(v->prefix);
  });
  const double scratch_cpu = last_cpu_ms;
  const double scratch_list = median_ms(std::max(3, runs / 3), nullptr, [&] {
    auto v = rec::verify_ledger_chain(*ledger);
    if (!v) die("verify: " + v.error().code);
  });
  const double scratch_list_cpu = last_cpu_ms;
  // Ten events appended with the real append step (synchronous writes), then verified after the
  // prefix the previous verification left; every run appends its own ten.
  const rec::Event& last = prefix->last.event;
  const double after = median_ms(
      runs,
      [&] {
        for (int i = 0; i < 5; ++i) {
          rec::Event e = last;
          e.stage = "financial_prepared";
          e.operation = quillance::platform::new_uuid_text();
          auto p = rec::append_ledger_event(*ledger, e);
          if (!p) die("append: " + p.error().code);
          if (!rec::append_ledger_event(*ledger, rec::closing_event(p->event, true))) die("append");
        }
      },
      [&] {
        auto v = rec::verify_ledger_chain_after(*ledger, std::move(prefix), true);
        if (!v || v->from_start || v->entries.size() != 10) die("verify after prefix");
        prefix = std::move(v->prefix);
      });
  const double after_cpu = last_cpu_ms;
  lines.push_back({"verify_ledger_chain from scratch (prefix only)", scratch, scratch_cpu, "<= 1 s", note, 1000});
  lines.push_back({"verify_ledger_chain from scratch (whole list)", scratch_list, scratch_list_cpu, "", ""});
  lines.push_back({"verify 10 new events after a verified prefix", after, after_cpu, "<= 5 ms", "", 5});
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::string database;
  long events = 230000;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--database") database = argv[i + 1];
    else if (arg == "--ledger-events") events = std::atol(argv[i + 1]);
    else if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  std::vector<Line> lines;
  if (!database.empty()) digest_cases(database, runs, lines);
  if (events > 1) chain_cases(events, runs, lines);
  std::printf("| recovery case | median ms | processor ms | goal | |\n|---|---:|---:|---|---|\n");
  for (const auto& l : lines) {
    std::string verdict;
    if (l.goal_ms > 0) verdict = l.ms <= l.goal_ms ? "met" : "MISSED";
    if (!l.note.empty()) verdict += (verdict.empty() ? "" : "; ") + l.note;
    std::printf("| %s | %.2f | %.2f | %s | %s |\n", l.name.c_str(), l.ms, l.cpu_ms, l.goal.c_str(), verdict.c_str());
  }
  return 0;
}
