#include "recovery/digest.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/sha256_stream.hpp"

namespace quillance::recovery {

namespace {

constexpr const char* kStorage = "RECOVERY_STORAGE_ERROR";
constexpr std::size_t kFlushBytes = 1 << 16;

bool is_plain_table_name(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

core::Result<std::vector<std::string>> user_tables(core::Connection& db) {
  auto st = db.prepare_cached(
      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (!st || st->parameter_count() != 0) return core::fail(kStorage);
  std::vector<std::string> names;
  for (;;) {
    auto row = st->step();
    if (!row) return core::fail(kStorage);
    if (!*row) break;
    if (st->column_type(0) != SQLITE_TEXT) return core::fail(kStorage);
    names.push_back(st->column_text(0));
  }
  return names;
}

// Writes one table's rows onto `out`, handing the text to the hash whenever it grows past the
// flush size. A name that cannot be written (not UTF-8) is remembered in `writer_failed` and the
// reading goes on: a refused value or table further on still answers its own code first.
// Where written text goes whenever it passes the flush size: the hash, or a queue of the table.
using Flush = std::function<bool(std::string& out)>;

core::Status write_rows(core::Connection& db, const std::string& name, std::string& out, const Flush& flush,
                        bool& writer_failed) {
  // Checked above to be letters, digits and "_"; quoted as well, so that no name is ever read
  // as a keyword.
  std::string sql = "SELECT * FROM \"" + name + "\"";
  if (name == "settings") sql += " WHERE key<>'financial_recovery_binding_v1'";
  sql += " ORDER BY rowid";
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all({}); !b) return core::pass_db(b);

  // Members in byte order of the column names, whatever the table's own column order.
  const int columns = st->column_count();
  std::vector<std::string> names(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names[static_cast<std::size_t>(i)] = st->column_name(i);
  std::vector<int> order(static_cast<std::size_t>(columns));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return names[static_cast<std::size_t>(a)] < names[static_cast<std::size_t>(b)];
  });
  // Two result columns of one name make one member holding the later value, as a row object does.
  std::vector<int> members;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && names[static_cast<std::size_t>(order[k])] == names[static_cast<std::size_t>(order[k + 1])]) {
      continue;
    }
    members.push_back(order[k]);
  }
  std::vector<std::string> keys;  // each member's `"name":`, written once
  for (int i : members) {
    std::string key;
    CanonicalWriter kw(key);
    if (!kw.string(names[static_cast<std::size_t>(i)])) writer_failed = true;
    key.push_back(':');
    keys.push_back(std::move(key));
  }

  CanonicalWriter w(out);
  core::JsonCell cell;
  bool first_row = true;
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) break;
    if (!first_row) w.raw(',');
    first_row = false;
    w.raw('{');
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (m) w.raw(',');
      out.append(keys[m]);
      // No amount of the system is ever a floating-point value; one showing up is a fault.
      if (!core::read_json_cell(*st, members[m], cell)) return core::fail("STORAGE_ERROR");
      if (cell.is_int()) {
        w.integer(cell.integer);
      } else if (cell.is_text()) {
        w.string_unchecked(cell.text);  // the row reader has made it well-formed UTF-8
      } else {
        w.null();
      }
    }
    w.raw('}');
    if (out.size() >= kFlushBytes && !flush(out)) return core::fail(kStorage);
  }
  return {};
}

// One element of the digest input: `[name,[rows]]`, preceded by "," after the first table.
core::Status write_table(core::Connection& db, std::size_t index, const std::string& name, std::string& out,
                         const Flush& flush, bool& writer_failed) {
  if (!is_plain_table_name(name)) return core::fail("RECOVERY_DATABASE_INVALID");
  CanonicalWriter w(out);
  if (index) w.raw(',');
  w.raw('[');
  w.string_unchecked(name);  // ASCII letters, digits and "_" only
  w.raw(',');
  w.raw('[');
  if (auto s = write_rows(db, name, out, flush, writer_failed); !s) return s;
  w.raw(']');
  w.raw(']');
  return {};
}

core::Result<std::string> serial_digest(core::Connection& db, const std::vector<std::string>& tables) {
  Sha256Stream hash;
  std::string out;
  out.reserve(kFlushBytes + 4096);
  const Flush to_hash = [&](std::string& text) {
    hash.update(text);
    text.clear();
    return true;
  };
  bool writer_failed = false;
  out.push_back('[');
  for (std::size_t t = 0; t < tables.size(); ++t) {
    if (auto s = write_table(db, t, tables[t], out, to_hash, writer_failed); !s) return core::pass(s);
  }
  out.push_back(']');
  if (writer_failed) return core::fail(kStorage);
  hash.update(out);
  std::string hex = hash.final_hex();
  if (hex.empty()) return core::fail(kStorage);
  return hex;
}

// --- reading tables in parallel ---------------------------------------------------------------
//
// Outside a transaction the caller's connection sees exactly the committed file, and the
// data-folder lock keeps every other writer out, so fresh read connections see the same rows.
// Tables are handed out in table order to a few readers, each writing its table's text into a
// queue of bounded size; this thread hashes the queues in table order. The table being hashed was
// handed out before every later one and its queue is always drained, so no reader waits forever,
// and memory stays bounded by the number of readers. Any failure on this route (a refused value,
// a reader that cannot open) is answered by the one-connection route, so both give the same
// answer in every case.

constexpr std::size_t kQueueCapBytes = std::size_t{4} << 20;
constexpr std::int64_t kParallelMinFileBytes = std::int64_t{8} << 20;

struct TableQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> chunks;
  std::size_t queued = 0;
  bool done = false;
  bool failed = false;
};

class ParallelDigest {
 public:
  ParallelDigest(std::string file, const std::vector<std::string>& tables)
      : file_(std::move(file)), tables_(tables), queues_(tables.size()) {}

  // nullopt: this route could not answer; the caller takes the one-connection route.
  std::optional<std::string> run(unsigned readers) {
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < readers; ++i) threads.emplace_back([this] { read_tables(); });
    Sha256Stream hash;
    hash.update("[");
    bool ok = true;
    for (std::size_t t = 0; t < queues_.size() && ok; ++t) ok = drain(queues_[t], hash);
    if (!ok) stop();
    threads.clear();  // joins
    if (!ok) return std::nullopt;
    hash.update("]");
    std::string hex = hash.final_hex();
    if (hex.empty()) return std::nullopt;
    return hex;
  }

 private:
  void stop() {
    abort_ = true;
    for (auto& q : queues_) {
      std::lock_guard lock(q.m);
      q.cv.notify_all();
    }
  }

  bool drain(TableQueue& q, Sha256Stream& hash) {
    for (;;) {
      std::string chunk;
      {
        std::unique_lock lock(q.m);
        q.cv.wait(lock, [&] { return !q.chunks.empty() || q.done || q.failed; });
        if (q.failed) return false;
        if (q.chunks.empty()) return true;  // done
        chunk = std::move(q.chunks.front());
        q.chunks.pop_front();
        q.queued -= chunk.size();
      }
      q.cv.notify_all();
      hash.update(chunk);
    }
  }

  bool push(TableQueue& q, std::string& text) {
    std::string chunk = std::move(text);
    text.clear();
    text.reserve(kFlushBytes + 4096);
    std::unique_lock lock(q.m);
    q.cv.wait(lock, [&] { return q.queued < kQueueCapBytes || abort_; });
    if (abort_) return false;
    q.queued += chunk.size();
    q.chunks.push_back(std::move(chunk));
    q.cv.notify_all();
    return true;
  }

  void finish(TableQueue& q, bool failed) {
    {
      std::lock_guard lock(q.m);
      (failed ? q.failed : q.done) = true;
    }
    q.cv.notify_all();
  }

  void read_tables() {
    std::optional<core::Connection> db;
    for (;;) {
      const std::size_t t = next_.fetch_add(1);
      if (t >= tables_.size()) return;
      TableQueue& q = queues_[t];
      if (abort_) {
        finish(q, true);
        continue;
      }
      if (!db) {
        auto opened = core::Connection::open(file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
        if (opened && sqlite3_busy_timeout(opened->get(), 2000) == SQLITE_OK) db.emplace(std::move(*opened));
      }
      bool failed = !db;
      if (!failed) {
        std::string out;
        out.reserve(kFlushBytes + 4096);
        bool writer_failed = false;
        const Flush to_queue = [&](std::string& text) { return push(q, text); };
        auto s = write_table(*db, t, tables_[t], out, to_queue, writer_failed);
        failed = !s || writer_failed || (!out.empty() && !push(q, out));
      }
      finish(q, failed);
    }
  }

  std::string file_;
  const std::vector<std::string>& tables_;
  std::vector<TableQueue> queues_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> abort_{false};
};

// The file behind the connection when the parallel route applies to it: outside any transaction,
// an ordinary file, large enough for the readers to pay for their opening.
std::optional<std::string> parallel_file(core::Connection& db, std::size_t tables) {
  if (db.in_transaction() || tables < 2 || std::thread::hardware_concurrency() < 2) return std::nullopt;
  const char* name = sqlite3_db_filename(db.get(), "main");
  if (!name || !*name) return std::nullopt;
  struct stat st {};
  if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kParallelMinFileBytes) return std::nullopt;
  return std::string(name);
}

}  // namespace

core::Result<std::string> database_digest(core::Connection& db) {
  auto tables = user_tables(db);
  if (!tables) return core::pass(tables);
  if (auto file = parallel_file(db, tables->size())) {
    const unsigned readers =
        std::min<unsigned>({std::thread::hardware_concurrency(), 8u, static_cast<unsigned>(tables->size())});
    if (auto hex = ParallelDigest(*file, *tables).run(readers)) return *hex;
  }
  return serial_digest(db, *tables);
}

core::Result<bool> financial_tables_empty(core::Connection& db) {
  static constexpr const char* kTables[][2] = {
      {"commercial_documents", "SELECT EXISTS(SELECT 1 FROM commercial_documents)"},
      {"sales_orders", "SELECT EXISTS(SELECT 1 FROM sales_orders)"},
      {"delivery_notes", "SELECT EXISTS(SELECT 1 FROM delivery_notes)"},
      {"payments", "SELECT EXISTS(SELECT 1 FROM payments)"},
  };
  auto truth = [&](const char* sql, const char* param) -> core::Result<bool> {
    auto st = db.prepare_cached(sql);
    if (!st || st->parameter_count() != (param ? 1 : 0)) return core::fail(kStorage);
    if (param && !st->bind(1, std::string_view(param))) return core::fail(kStorage);
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) return core::fail(kStorage);
    return st->column_int64(0) != 0;
  };
  for (const auto& [table, probe] : kTables) {
    auto exists = truth("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", table);
    if (!exists) return core::pass(exists);
    if (!*exists) continue;
    auto any = truth(probe, nullptr);
    if (!any) return core::pass(any);
    if (*any) return false;
  }
  return true;
}

}  // namespace quillance::recovery
