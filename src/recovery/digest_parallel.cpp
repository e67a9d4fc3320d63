// The digest read on several connections. Big tables are cut into rowid ranges, each read on one
// of several read-only connections that all hold one read snapshot, written into its own queue of
// blocks, and hashed in table and range order by the calling thread: the hashed bytes are exactly
// the ones the single connection writes. This route only ever answers a digest; anything unusual
// (a refused value or name, a connection that cannot be opened, a commit by another connection
// while the snapshots were taken) makes the caller's connection compute the answer alone, so
// every error is the one the single connection gives.
//
// The steps: open the readers and check that no commit came between; cut the tables into chunks;
// read the ranges the caller's own transaction touched on its connection (and, for a pair, their
// committed form on a reader); let the readers take the other chunks in turn; hash every chunk's
// blocks in order as they come.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/int128.hpp"
#include "database/database.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/digest_rows.hpp"
#include "recovery/hash_lane.hpp"
#include "recovery/sha256_stream.hpp"

namespace quillance::recovery {

namespace {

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

// What the readers, the caller's connection and the hasher share while one digest is read.
//
// One mutex, held only to move a block or a counter, and two conditions, each signalled only
// when someone waits on it: a broadcast to every thread on every block woke nine threads per
// block, and on this machine the wake-ups cost more than the reading they coordinated.
struct Reading {
  Reading(const std::vector<std::string>& tables_, const DigestTuning& tuning_, std::vector<Chunk>& chunks_,
          const std::vector<char>& own_)
      : tables(tables_), tuning(tuning_), chunks(chunks_), own(own_), low_water(tuning_.max_buffered_bytes / 2) {}

  const std::vector<std::string>& tables;
  const DigestTuning& tuning;
  std::vector<Chunk>& chunks;
  const std::vector<char>& own;  // read on the caller's connection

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
  const std::size_t low_water;

  void wake_hasher_for(std::size_t index) {
    if (hasher_waiting && index == head) hasher_cv.notify_one();
  }

  // Writes one range's rows through `flush`; false when a row or value is refused.
  bool read_chunk(core::Connection& conn, Chunk& chunk, std::string& out, const Flush& flush) const {
    auto st = conn.prepare_cached(row_query(tables[chunk.table], chunk.range));
    if (!st) return false;
    const RowShape shape = row_shape(*st);
    const bool bound = !chunk.range || (st->bind(1, chunk.low) && st->bind(2, chunk.high));
    out.clear();
    const bool ok = !shape.writer_failed && bound && write_row_objects(*st, shape, out, flush).has_value() &&
                    (out.empty() || flush(out));
    (void)sqlite3_reset(st->get());
    return ok;
  }

  // The caller's own ranges are read first, whole, before any reader starts: they are few (the
  // rows of one operation) and the caller's connection is needed for nothing else meanwhile.
  bool read_own(core::Connection& db) {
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
      if (!read_chunk(db, chunks[i], out, keep)) return false;
      chunks[i].done = true;
    }
    return true;
  }

  // The committed form of the same ranges, on a reader, before the readers are handed out.
  bool read_own_committed(core::Connection& reader, std::vector<std::deque<std::string>>& committed_blocks) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (!own[i]) continue;
      std::string out;
      out.reserve(kFlushBytes + 4096);
      const Flush keep = [&](std::string& text) {
        committed_blocks[i].push_back(std::move(text));
        text = std::string();
        text.reserve(kFlushBytes + 4096);
        return true;
      };
      if (!read_chunk(reader, chunks[i], out, keep)) return false;
    }
    return true;
  }

  // A reader's thread: the next chunk nobody has taken, until none is left or the reading stops.
  void work(core::Connection& conn) {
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
  }

  // The hasher, on the calling thread: every table's chunks in order, each chunk's blocks as its
  // reader queues them, into `hash` and, for a pair, into `before` (the committed value), which
  // takes the committed blocks in place of the caller's own ranges. False when any chunk failed
  // or the reading was stopped.
  bool hash_in_order(Sha256Stream& hash, HashLane* before, std::vector<std::deque<std::string>>& committed_blocks,
                     std::size_t readers) {
    const bool pair = before != nullptr;
    // Text that both values take.
    const auto both = [&](std::string_view text) {
      hash.update(text);
      if (before) before->push(text);
    };
    bool ok = true;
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
          if (spare.size() < 4 * readers) spare.push_back(std::move(block));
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
    return ok;
  }

  // Lets every reader go: at the end, or after a failure.
  void stop_readers() {
    std::lock_guard lock(mutex);
    stop = true;
    room_cv.notify_all();
  }
};

}  // namespace

std::optional<std::string> parallel_digest(core::Connection& db, const std::vector<std::string>& tables,
                                           const DigestTuning& tuning, const std::string& path,
                                           std::int64_t version_before, DigestReport* report,
                                           const OpenRows* open_rows, std::string* committed) {
  auto readers = database::lend_side_readers(db, path, tuning.threads);
  if (!readers) return std::nullopt;
  // No commit between the caller's listing and the last reader's snapshot: every reader sees
  // the state the listing came from.
  const auto version_after = database::read_data_version(db);
  if (!version_after || *version_after != version_before) return std::nullopt;
  // Inside the caller's transaction the ranges are cut on its own view, which holds the rows it
  // added; the readers see the same rows in every range none of its changes touched.
  auto planned = plan_chunks(open_rows != nullptr ? db : readers->front(), tables, tuning);
  if (!planned) return std::nullopt;
  std::vector<Chunk>& chunks = *planned;
  std::vector<char> own(chunks.size(), 0);
  if (open_rows != nullptr) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      auto touched = open_rows->find(tables[chunks[i].table]);
      if (touched == open_rows->end() || touched->second.empty()) continue;
      const auto& rowids = touched->second;
      own[i] = !chunks[i].range || rowids.lower_bound(chunks[i].low) != rowids.upper_bound(chunks[i].high);
    }
  }

  Reading reading(tables, tuning, chunks, own);
  if (!reading.read_own(db)) return std::nullopt;
  std::vector<std::deque<std::string>> committed_blocks(committed != nullptr ? chunks.size() : 0);
  if (committed != nullptr && !reading.read_own_committed(readers->front(), committed_blocks)) return std::nullopt;

  std::vector<std::thread> threads;
  bool started = true;
  bool ok_to_start = true;
  try {
    for (auto& conn : readers->all()) threads.emplace_back([&reading, &conn] { reading.work(conn); });
  } catch (...) {
    started = false;
  }

  Sha256Stream hash;
  std::optional<HashLane> before;
  if (committed != nullptr) {
    try {
      before.emplace();
    } catch (...) {
      ok_to_start = false;
    }
  }
  hash.update("[");
  if (before) before->push("[");
  const bool ok = started && ok_to_start &&
                  reading.hash_in_order(hash, before ? &*before : nullptr, committed_blocks, readers->size());
  reading.stop_readers();
  for (auto& th : threads) th.join();
  if (!ok) return std::nullopt;
  hash.update("]");
  if (before) before->push("]");
  std::string hex = hash.final_hex();
  if (hex.empty()) return std::nullopt;
  if (before) {
    *committed = before->finish();
    if (committed->empty()) return std::nullopt;
  }
  if (report) *report = DigestReport{static_cast<unsigned>(threads.size()), chunks.size()};
  return hex;
}

std::optional<std::string> parallel_path(core::Connection& db, const DigestTuning& tuning, bool open_rows_known) {
  if (tuning.threads < 2) return std::nullopt;
  return database::side_by_side_file(db, tuning.min_file_bytes, open_rows_known);
}

}  // namespace quillance::recovery
