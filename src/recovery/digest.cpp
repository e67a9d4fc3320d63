#include "recovery/digest.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "core/int128.hpp"

#include "core/query.hpp"
#include "database/database.hpp"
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

// Each member's `"name":` in byte order of the column names, whatever the table's own column
// order; two result columns of one name make one member holding the later value, as a row
// object does. `writer_failed` when a name is not UTF-8 (it has no canonical form).
struct RowShape {
  std::vector<int> members;
  std::vector<std::string> keys;
  bool writer_failed = false;
};

RowShape row_shape(const core::Statement& st) {
  const int columns = st.column_count();
  std::vector<std::string> names(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names[static_cast<std::size_t>(i)] = st.column_name(i);
  std::vector<int> order(static_cast<std::size_t>(columns));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return names[static_cast<std::size_t>(a)] < names[static_cast<std::size_t>(b)];
  });
  RowShape shape;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && names[static_cast<std::size_t>(order[k])] == names[static_cast<std::size_t>(order[k + 1])]) {
      continue;
    }
    shape.members.push_back(order[k]);
  }
  for (int i : shape.members) {
    std::string key;
    CanonicalWriter kw(key);
    if (!kw.string(names[static_cast<std::size_t>(i)])) shape.writer_failed = true;
    key.push_back(':');
    shape.keys.push_back(std::move(key));
  }
  return shape;
}

// Where written text goes whenever it passes the flush size: the hash, or a chunk's queue.
using Flush = std::function<bool(std::string& out)>;

// The rows the statement gives, as row objects separated by ",", onto `out`.
core::Status write_row_objects(core::Statement& st, const RowShape& shape, std::string& out, const Flush& flush) {
  CanonicalWriter w(out);
  bool first_row = true;
  for (;;) {
    auto more = st.step();
    if (!more) return core::pass_db(more);
    if (!*more) break;
    if (!first_row) w.raw(',');
    first_row = false;
    w.raw('{');
    for (std::size_t m = 0; m < shape.members.size(); ++m) {
      if (m) w.raw(',');
      out.append(shape.keys[m]);
      // No amount of the system is ever a floating-point value; one showing up is a fault.
      if (!write_sql_cell(st, shape.members[m], w)) return core::fail("STORAGE_ERROR");
    }
    w.raw('}');
    if (out.size() >= kFlushBytes && !flush(out)) return core::fail(kStorage);
  }
  return {};
}

std::string row_query(const std::string& name, bool rowid_range) {
  // Checked to be letters, digits and "_"; quoted as well, so that no name is ever read as a
  // keyword.
  std::string sql = "SELECT * FROM \"" + name + "\"";
  if (name == "settings") sql += " WHERE key<>'financial_recovery_binding_v1'";
  if (rowid_range) sql += name == "settings" ? " AND rowid>=?1 AND rowid<=?2" : " WHERE rowid>=?1 AND rowid<=?2";
  sql += " ORDER BY rowid";
  return sql;
}

// Writes one table's rows onto `out`. A column name that cannot be written is remembered in
// `writer_failed` and the reading goes on: a refused value or table further on still answers
// its own code first.
core::Status write_rows(core::Connection& db, const std::string& name, std::string& out, const Flush& flush,
                        bool& writer_failed) {
  auto st = db.prepare_cached(row_query(name, false));
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all({}); !b) return core::pass_db(b);
  const RowShape shape = row_shape(*st);
  if (shape.writer_failed) writer_failed = true;
  return write_row_objects(*st, shape, out, flush);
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

// ---- The same input read on several connections ---------------------------------------------
//
// Big tables are cut into rowid ranges, each read on one of several read-only connections that
// all hold one read snapshot, written into its own queue of blocks, and hashed in table and range
// order by the calling thread: the hashed bytes are exactly the ones the single connection
// writes. This route only ever answers a digest; anything unusual (a refused value or name, a
// connection that cannot be opened, a commit by another connection while the snapshots were
// taken) makes the caller's connection compute the answer alone, so every error is the one the
// single connection gives.

struct Chunk {
  std::size_t table = 0;
  bool range = false;  // false: the whole table
  std::int64_t low = 0, high = 0;
  // Filled by the worker, emptied by the hasher.
  std::deque<std::string> blocks;
  bool done = false;
  bool failed = false;
};

// Cuts each table into chunks, on a connection inside the shared snapshot. A table that cannot
// be cut safely (no rowid of its own, a column that takes the name rowid) is one chunk.
std::optional<std::vector<Chunk>> plan_chunks(core::Connection& db, const std::vector<std::string>& tables,
                                              const DigestTuning& tuning) {
  std::vector<Chunk> chunks;
  constexpr std::int64_t kMaxChunksPerTable = 4096;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const std::string& name = tables[t];
    auto whole = [&] { chunks.push_back(Chunk{t, false, 0, 0, {}, false, false}); };
    auto probe = db.prepare(row_query(name, false));
    if (!probe) return std::nullopt;
    bool rowid_column = false;
    for (int i = 0; i < probe->column_count(); ++i) {
      std::string c = probe->column_name(i);
      for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (c == "rowid" || c == "_rowid_" || c == "oid") rowid_column = true;
    }
    if (rowid_column) {
      whole();
      continue;
    }
    auto bounds = database::rowid_bounds(db, name);
    if (!bounds || !*bounds) {
      whole();  // empty, or no rowid to range over
      continue;
    }
    const core::i128 low = (*bounds)->low, high = (*bounds)->high;
    const core::i128 span_rows = high - low + 1;
    if (span_rows <= tuning.rows_per_chunk) {
      whole();
      continue;
    }
    core::i128 span = tuning.rows_per_chunk;
    if (span_rows / span > kMaxChunksPerTable) span = span_rows / kMaxChunksPerTable + 1;
    for (core::i128 from = low; from <= high; from += span) {
      const core::i128 to = std::min(from + span - 1, high);
      chunks.push_back(Chunk{t, true, static_cast<std::int64_t>(from), static_cast<std::int64_t>(to), {}, false, false});
    }
  }
  return chunks;
}

// A second SHA-256 fed on a thread of its own, so that the committed value of a pair costs no
// hashing time on the thread that hashes the current one. Blocks are shared, not copied; the
// queue is bounded so that memory stays flat when this lane falls behind.
class HashLane {
 public:
  HashLane() : thread_([this] { run(); }) {}
  ~HashLane() {
    close();
    if (thread_.joinable()) thread_.join();
  }
  HashLane(const HashLane&) = delete;
  HashLane& operator=(const HashLane&) = delete;

  void push(std::shared_ptr<const std::string> text) {
    if (text->empty()) return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queued_ < kMaxQueued; });
    queued_ += text->size();
    queue_.push_back(std::move(text));
    ready_.notify_one();
  }
  void push(std::string_view text) { push(std::make_shared<const std::string>(text)); }
  // Waits for every pushed block; empty when any step of the hash failed.
  std::string finish() {
    close();
    if (thread_.joinable()) thread_.join();
    return hash_.final_hex();
  }

 private:
  static constexpr std::size_t kMaxQueued = 64 << 20;
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  void run() {
    for (;;) {
      std::shared_ptr<const std::string> text;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        text = std::move(queue_.front());
        queue_.pop_front();
      }
      hash_.update(*text);
      std::lock_guard lock(mutex_);
      queued_ -= text->size();
      room_.notify_one();
    }
  }

  Sha256Stream hash_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  std::thread thread_;  // last: it starts once everything it uses is built
};

// With `committed` (pair mode, inside the caller's write transaction) the same reading also
// gives the digest of what is committed: the ranges the transaction touched are read a second
// time on a reader, every other range is hashed into both values.
std::optional<std::string> parallel_digest(core::Connection& db, const std::vector<std::string>& tables,
                                           const DigestTuning& tuning, const std::string& path,
                                           std::int64_t version_before, DigestReport* report,
                                           const OpenRows* open_rows, std::string* committed = nullptr) {
  auto readers = database::open_side_readers(path, tuning.threads);
  if (!readers) return std::nullopt;
  // No commit between the caller's listing and the last reader's snapshot: every reader sees
  // the state the listing came from.
  const auto version_after = database::read_data_version(db);
  if (!version_after || *version_after != version_before) return std::nullopt;
  // Inside the caller's transaction the ranges are cut on its own view, which holds the rows it
  // added; the readers see the same rows in every range none of its changes touched.
  auto planned = plan_chunks(open_rows != nullptr ? db : (*readers).front(), tables, tuning);
  if (!planned) return std::nullopt;
  std::vector<Chunk>& chunks = *planned;
  std::vector<char> own(chunks.size(), 0);  // read on the caller's connection
  if (open_rows != nullptr) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      auto touched = open_rows->find(tables[chunks[i].table]);
      if (touched == open_rows->end() || touched->second.empty()) continue;
      const auto& rowids = touched->second;
      own[i] = !chunks[i].range || rowids.lower_bound(chunks[i].low) != rowids.upper_bound(chunks[i].high);
    }
  }

  // One mutex, held only to move a block or a counter, and two conditions, each signalled only
  // when someone waits on it: a broadcast to every thread on every block woke nine threads per
  // block, and on this machine the wake-ups cost more than the reading they coordinated.
  std::mutex mutex;
  std::condition_variable hasher_cv;  // the hasher waits for the head chunk's next block
  std::condition_variable room_cv;    // readers wait for the queues to drain
  bool hasher_waiting = false;
  std::size_t readers_waiting = 0;
  std::size_t next = 0;      // the next chunk to be read
  std::size_t head = 0;      // the chunk being hashed
  std::size_t buffered = 0;  // bytes waiting in the queues of chunks after the head
  bool stop = false;
  std::vector<std::string> spare;  // hashed blocks, cleared, for the readers to reuse
  // Readers that wait for room are let go once the queues are half drained, not at every block
  // hashed, so that each wake-up buys a run of blocks.
  const std::size_t low_water = tuning.max_buffered_bytes / 2;
  const auto wake_hasher_for = [&](std::size_t index) {
    if (hasher_waiting && index == head) hasher_cv.notify_one();
  };

  // Writes one range's rows through `flush`; false when a row or value is refused.
  const auto read_chunk = [&](core::Connection& conn, Chunk& chunk, std::string& out, const Flush& flush) {
    auto st = conn.prepare_cached(row_query(tables[chunk.table], chunk.range));
    if (!st) return false;
    const RowShape shape = row_shape(*st);
    const bool bound = !chunk.range || (st->bind(1, chunk.low) && st->bind(2, chunk.high));
    out.clear();
    const bool ok = !shape.writer_failed && bound && write_row_objects(*st, shape, out, flush).has_value() &&
                    (out.empty() || flush(out));
    (void)sqlite3_reset(st->get());
    return ok;
  };
  // The caller's own ranges are read first, whole, before any reader starts: they are few (the
  // rows of one operation) and the caller's connection is needed for nothing else meanwhile.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!own[i]) continue;
    std::string out;
    out.reserve(kFlushBytes + 4096);
    const Flush keep = [&](std::string& text) {
      if (i != head) buffered += text.size();  // as a reader's blocks count, so the bound stays exact
      chunks[i].blocks.push_back(std::move(text));
      text = std::string();
      text.reserve(kFlushBytes + 4096);
      return true;
    };
    if (!read_chunk(db, chunks[i], out, keep)) return std::nullopt;
    chunks[i].done = true;
  }
  // The committed form of the same ranges, on a reader, before the readers are handed out.
  std::vector<std::deque<std::string>> committed_blocks(committed != nullptr ? chunks.size() : 0);
  for (std::size_t i = 0; committed != nullptr && i < chunks.size(); ++i) {
    if (!own[i]) continue;
    std::string out;
    out.reserve(kFlushBytes + 4096);
    const Flush keep = [&](std::string& text) {
      committed_blocks[i].push_back(std::move(text));
      text = std::string();
      text.reserve(kFlushBytes + 4096);
      return true;
    };
    if (!read_chunk((*readers).front(), chunks[i], out, keep)) return std::nullopt;
  }

  auto work = [&](core::Connection& conn) {
    std::string out;
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        while (next < chunks.size() && own[next]) ++next;
        if (stop || next == chunks.size()) return;
        index = next++;
      }
      Chunk& chunk = chunks[index];
      // The head's blocks are hashed as they come; the others wait while the queues are full, so
      // memory stays bounded whatever the table sizes.
      const Flush to_queue = [&](std::string& text) {
        std::unique_lock lock(mutex);
        if (!stop && index != head && buffered >= tuning.max_buffered_bytes) {
          ++readers_waiting;
          room_cv.wait(lock, [&] { return stop || index == head || buffered < tuning.max_buffered_bytes; });
          --readers_waiting;
        }
        if (stop) return false;
        if (index != head) buffered += text.size();
        chunk.blocks.push_back(std::move(text));
        // A hashed block is written into again: fresh memory for every block cost more in page
        // faults than the reading it spread.
        if (!spare.empty()) {
          text = std::move(spare.back());
          spare.pop_back();
        } else {
          text = std::string();
          text.reserve(kFlushBytes + 4096);
        }
        wake_hasher_for(index);
        return true;
      };
      const bool ok = read_chunk(conn, chunk, out, to_queue);
      std::lock_guard lock(mutex);
      chunk.done = true;
      chunk.failed = !ok;
      if (!ok) {
        stop = true;
        hasher_cv.notify_one();
        room_cv.notify_all();
      } else {
        wake_hasher_for(index);
      }
    }
  };

  std::vector<std::thread> threads;
  bool started = true;
  bool ok_to_start = true;
  try {
    for (auto& conn : (*readers)) threads.emplace_back(work, std::ref(conn));
  } catch (...) {
    started = false;
  }

  Sha256Stream hash;
  const bool pair = committed != nullptr;
  std::optional<HashLane> before;
  if (pair) {
    try {
      before.emplace();
    } catch (...) {
      ok_to_start = false;
    }
  }
  // Text that both values take.
  const auto both = [&](std::string_view text) {
    hash.update(text);
    if (before) before->push(text);
  };
  both("[");
  bool ok = started && ok_to_start;
  std::size_t c = 0;
  for (std::size_t t = 0; ok && t < tables.size(); ++t) {
    both(t ? ",[" : "[");
    std::string head_text;
    CanonicalWriter(head_text).string_unchecked(tables[t]);
    both(head_text);
    both(",[");
    bool table_has_rows = false;
    bool before_has_rows = false;  // the committed value's own separator state
    for (; ok && c < chunks.size() && chunks[c].table == t; ++c) {
      const bool split = pair && own[c];
      if (split) {
        bool first = true;
        for (std::string& block : committed_blocks[c]) {
          if (first && before_has_rows) before->push(",");
          first = false;
          before_has_rows = true;
          before->push(std::make_shared<const std::string>(std::move(block)));
        }
        committed_blocks[c].clear();
      }
      bool first_block = true;
      for (;;) {
        std::string block;
        {
          std::unique_lock lock(mutex);
          while (!stop && chunks[c].blocks.empty() && !chunks[c].done) {
            // The head's reader may be among those waiting for room: it may go on now.
            if (readers_waiting != 0) room_cv.notify_all();
            hasher_waiting = true;
            hasher_cv.wait(lock);
            hasher_waiting = false;
          }
          if (chunks[c].blocks.empty()) {
            if (chunks[c].failed || !chunks[c].done) ok = false;  // failed, or stopped by another
            break;
          }
          block = std::move(chunks[c].blocks.front());
          chunks[c].blocks.pop_front();
        }
        if (first_block && table_has_rows) hash.update(",");
        if (pair && !split) {
          if (first_block && before_has_rows) before->push(",");
          before_has_rows = true;
        }
        first_block = false;
        table_has_rows = true;
        hash.update(block);
        if (pair && !split) {
          // Shared with the other lane, so it is not handed back to the readers.
          before->push(std::make_shared<const std::string>(std::move(block)));
          continue;
        }
        block.clear();
        std::lock_guard lock(mutex);
        if (spare.size() < 4 * (*readers).size()) spare.push_back(std::move(block));
      }
      std::lock_guard lock(mutex);
      if (ok) {
        // The next chunk becomes the head: its queued bytes no longer count against the bound.
        head = c + 1;
        if (head < chunks.size()) {
          for (const auto& b : chunks[head].blocks) buffered -= b.size();
        }
        if (readers_waiting != 0 && buffered <= low_water) room_cv.notify_all();
      } else {
        stop = true;
        room_cv.notify_all();
      }
    }
    both("]]");
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
    room_cv.notify_all();
  }
  for (auto& th : threads) th.join();
  if (!ok) return std::nullopt;
  both("]");
  std::string hex = hash.final_hex();
  if (hex.empty()) return std::nullopt;
  if (before) {
    *committed = before->finish();
    if (committed->empty()) return std::nullopt;
  }
  if (report) *report = DigestReport{static_cast<unsigned>(threads.size()), chunks.size()};
  return hex;
}

// Whether the parallel route can give the caller's own view, on a file big enough for the extra
// connections to pay off.
std::optional<std::string> parallel_path(core::Connection& db, const DigestTuning& tuning, bool open_rows_known) {
  if (tuning.threads < 2) return std::nullopt;
  return database::side_by_side_file(db, tuning.min_file_bytes, open_rows_known);
}

}  // namespace

DigestTuning default_digest_tuning() {
  DigestTuning t;
  // Four readers keep the one hashing thread fed on this data; more only fight it for memory.
  t.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  return t;
}

core::Result<std::string> database_digest(core::Connection& db) { return database_digest(db, default_digest_tuning()); }

namespace {

core::Result<std::string> digest_with(core::Connection& db, const DigestTuning& tuning, const OpenRows* open_rows,
                                      DigestReport* report) {
  if (report) *report = DigestReport{};
  const auto path = parallel_path(db, tuning, open_rows != nullptr);
  const auto version = path ? database::read_data_version(db) : std::nullopt;
  auto tables = user_tables(db);
  if (!tables) return core::pass(tables);
  if (path && version && std::all_of(tables->begin(), tables->end(), is_plain_table_name)) {
    if (auto digest = parallel_digest(db, *tables, tuning, *path, *version, report, open_rows)) {
      return std::move(*digest);
    }
  }
  return serial_digest(db, *tables);
}

core::Result<std::string> serial_digest_of(core::Connection& db) {
  auto tables = user_tables(db);
  if (!tables) return core::pass(tables);
  return serial_digest(db, *tables);
}

}  // namespace

core::Result<std::string> database_digest(core::Connection& db, const DigestTuning& tuning, DigestReport* report) {
  return digest_with(db, tuning, nullptr, report);
}

core::Result<std::string> database_digest(core::Connection& db, const OpenRows& open_rows) {
  return digest_with(db, default_digest_tuning(), &open_rows, nullptr);
}

core::Result<std::string> database_digest(core::Connection& db, const DigestTuning& tuning, const OpenRows& open_rows,
                                          DigestReport* report) {
  return digest_with(db, tuning, &open_rows, report);
}

bool pair_reading_pays(core::Connection& db) { return parallel_path(db, default_digest_tuning(), false).has_value(); }

core::Result<DigestPair> database_digest_pair(core::Connection& db, const OpenRows* open_rows,
                                              const DigestTuning& tuning, DigestReport* report) {
  if (report) *report = DigestReport{};
  const char* file = sqlite3_db_filename(db.get(), "main");
  if (!file || !*file) return core::fail(kStorage);  // only a file has a committed view apart from ours
  if (open_rows != nullptr) {
    const auto path = parallel_path(db, tuning, true);
    const auto version = path ? database::read_data_version(db) : std::nullopt;
    auto tables = user_tables(db);
    if (!tables) return core::pass(tables);
    if (path && version && std::all_of(tables->begin(), tables->end(), is_plain_table_name)) {
      std::string committed;
      if (auto current = parallel_digest(db, *tables, tuning, *path, *version, report, open_rows, &committed)) {
        return DigestPair{std::move(committed), std::move(*current)};
      }
    }
  }
  // Two readings: the committed content on a connection of its own, which no other writer can
  // change while the caller holds the write lock, and the caller's view on its own connection.
  auto reader = core::Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
  if (!reader || sqlite3_busy_timeout(reader->get(), 2000) != SQLITE_OK) return core::fail(kStorage);
  auto committed = database_digest(*reader, tuning);
  if (!committed) return core::pass(committed);
  auto current = open_rows != nullptr ? digest_with(db, tuning, open_rows, nullptr) : serial_digest_of(db);
  if (!current) return core::pass(current);
  return DigestPair{std::move(*committed), std::move(*current)};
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
