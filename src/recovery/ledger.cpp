#include "recovery/ledger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "core/clock.hpp"
#include "core/parallel.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "database/database.hpp"
#include "platform/safe_path.hpp"
#include "platform/unique_fd.hpp"
#include "platform/verified_open.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

namespace {

constexpr const char* kSchemaListing =
    "SELECT type,name,sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY type,name";

// Opened without following a link in the file's place and without URI names.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;

core::Status run_batch(core::Connection& db, std::string_view sql) {
  if (auto r = db.exec(std::string(sql)); !r) return std::unexpected(map_recovery_storage_error(r.error()));
  return {};
}

bool is_restore_checkpoint_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "before-restore-";
  static constexpr std::string_view kSuffix = ".db";
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix) &&
         name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

// The rules of the chain. Everything a row can be checked for on its own (parse, shape,
// identifiers, digests, hash, canonical bytes, timestamp) depends only on its stored bytes, so
// batches of rows are checked on several threads; what links a row to the rows before it (the
// count, the previous hash and stage, the ids already used) is then checked in order on the
// calling thread, which is cheap. The first failing row in order decides the answer, exactly as
// a row-by-row pass would.

// A row as read from the table. `readable` false: stepping or a column's type failed here.
struct StoredRow {
  std::int64_t seq = 0;
  std::string body;
  std::string hash;
  bool readable = true;
};

// What the checks of a row on its own found. `Storage` (the body could not be written again) is
// only reported when every earlier rule held, so the count check, which comes before it, still
// decides first.
enum class RowOutcome { Ok, Invalid, Storage, InvalidAfterWrite };

struct CheckedRow {
  RowOutcome outcome = RowOutcome::Invalid;
  Event event;
};

void check_row_alone(const StoredRow& row, CheckedRow& out, std::string& scratch) {
  out.outcome = RowOutcome::Invalid;
  if (!row.readable) return;
  if (!read_ledger_event_into(row.body, out.event)) return;
  const Event& e = out.event;
  if (!check_event_shape(e) || e.seq != row.seq) return;
  if (!platform::is_canonical_uuid(e.database_id) || !platform::is_canonical_uuid(e.ledger_id) ||
      !platform::is_canonical_uuid(e.operation)) {
    return;
  }
  if (!is_hex_digest(e.before) || !is_hex_digest(e.target)) return;
  if (row.hash != core::sha256_hex(row.body)) return;
  if (!serialize_ledger_event_into(e, scratch)) {
    out.outcome = RowOutcome::Storage;
    return;
  }
  if (scratch != row.body || !is_rfc3339_timestamp(e.timestamp)) {
    out.outcome = RowOutcome::InvalidAfterWrite;
    return;
  }
  out.outcome = RowOutcome::Ok;
}

class ChainChecker {
 public:
  ChainChecker() = default;
  explicit ChainChecker(VerifiedPrefix&& p) : n_(p.seq), last_(std::move(p.last)), operations_(std::move(p.operations)) {}

  // The rules that link the row to the accepted ones; `previous` is the last accepted event
  // (ignored while none is accepted).
  core::Status link(const StoredRow& row, const CheckedRow& checked, const Event& prev, const std::string& prev_hash) {
    if (!row.readable || checked.outcome == RowOutcome::Invalid) return core::fail(kChainInvalid);
    if (n_ == std::numeric_limits<std::int64_t>::max() || row.seq != n_ + 1) return core::fail(kChainInvalid);
    if (checked.outcome == RowOutcome::Storage) return core::fail(kStorage);
    if (checked.outcome != RowOutcome::Ok) return core::fail(kChainInvalid);
    const Event& e = checked.event;
    if (n_ == 0) {
      if (e.stage != kStageGenesis || !e.previous.empty() || !e.actor.empty() || !e.checkpoint.empty()) {
        return core::fail(kChainInvalid);
      }
    } else {
      if (e.previous != prev_hash || e.database_id != prev.database_id || e.ledger_id != prev.ledger_id) {
        return core::fail(kChainInvalid);
      }
      if (e.stage == kStageFinancialPrepared || e.stage == kStageRestorePrepared) {
        if (is_prepared_stage(prev.stage)) return core::fail(kChainInvalid);
        if (e.stage == kStageRestorePrepared && !is_restore_checkpoint_name(e.checkpoint)) {
          return core::fail(kChainInvalid);
        }
      } else {
        const bool closes_financial = prev.stage == kStageFinancialPrepared &&
                                      (e.stage == kStageFinancialCompleted || e.stage == kStageFinancialAborted);
        const bool closes_restore = prev.stage == kStageRestorePrepared &&
                                    (e.stage == kStageRestoreCompleted || e.stage == kStageRestoreAborted);
        if (!closes_financial && !closes_restore) return core::fail(kChainInvalid);
        if (!closing_matches_prepared(e, prev)) return core::fail(kChainInvalid);
      }
      if (!platform::is_canonical_uuid(e.actor)) return core::fail(kChainInvalid);
      // A prepared event starts a new operation: its id must be new to the whole chain. A closing
      // event repeats its prepared event's id, which the match above has checked.
      if (is_prepared_stage(e.stage) && operations_.contains(e.operation)) return core::fail(kChainInvalid);
    }
    operations_.insert(e.operation);
    ++n_;
    return {};
  }

  std::int64_t count() const { return n_; }
  ChainEntry& last() { return last_; }
  std::unordered_set<std::string>& operations() { return operations_; }

 private:
  std::int64_t n_ = 0;
  ChainEntry last_;
  std::unordered_set<std::string> operations_;
};

// Rows per batch, and the smallest batch worth other threads.
constexpr std::size_t kBatchRows = 4096;
constexpr std::size_t kParallelRows = 256;

unsigned checking_threads() { return std::clamp(core::usable_cores(), 1u, 8u); }

// Checks rows[0, count) on their own, on up to `threads` threads (the caller's among them).
void check_rows_alone(const std::vector<StoredRow>& rows, std::size_t count, std::vector<CheckedRow>& out,
                      unsigned threads) {
  if (out.size() < count) out.resize(count);
  auto slice = [&](std::size_t from, std::size_t to) {
    std::string scratch;
    for (std::size_t i = from; i < to; ++i) check_row_alone(rows[i], out[i], scratch);
  };
  if (threads < 2 || count < kParallelRows) {
    slice(0, count);
    return;
  }
  const std::size_t per = (count + threads - 1) / threads;
  std::vector<std::thread> helpers;
  std::size_t from = per;
  try {
    for (; from < count; from += per) helpers.emplace_back(slice, from, std::min(count, from + per));
  } catch (...) {
    slice(from, count);  // no more threads: this one does the rest
  }
  slice(0, std::min(count, per));
  for (auto& h : helpers) h.join();
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
};

core::Result<FileIdentity> identity_of(core::Connection& ledger) {
  const char* name = sqlite3_db_filename(ledger.get(), "main");
  if (!name || !*name) return core::fail(kStorage);
  struct stat st {};
  if (::lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return core::fail(kStorage);
  return FileIdentity{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size)};
}

// Whether the prefix still describes this file: the same file, not shrunk, and its last
// verified row still holding the hash it had.
core::Result<bool> prefix_usable(core::Connection& ledger, const VerifiedPrefix& p, const FileIdentity& now) {
  if (p.seq <= 0 || p.device != now.device || p.inode != now.inode || now.size < p.size) return false;
  auto st = ledger.prepare("SELECT hash FROM events WHERE seq=?1");
  if (!st) return core::fail(kStorage);
  if (!st->bind(1, p.seq)) return core::fail(kStorage);
  auto row = st->step();
  if (!row) return core::fail(kStorage);
  if (!*row) return false;
  return st->column_type(0) == SQLITE_TEXT && st->column_text(0) == p.hash;
}

}  // namespace

core::Error map_recovery_storage_error(const core::DbFailure&) { return core::Error(kStorage); }
core::Error map_recovery_storage_error(const nlohmann::json::exception&) { return core::Error(kStorage); }
core::Error map_recovery_storage_error(const std::error_code&) { return core::Error(kStorage); }

std::string ledger_path(const std::string& data_dir) {
  return platform::join_path(platform::join_path(data_dir, "recovery"), "ledger.db");
}

core::DbResult<std::int64_t> read_user_version(core::Connection& db) {
  auto st = db.prepare("PRAGMA user_version");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->column_type(0) != SQLITE_INTEGER) return std::unexpected(core::DbFailure::other());
  return st->column_int64(0);
}

namespace {

core::Result<core::Connection> open_ledger_file(const std::string& data_dir) {
  const std::string path = ledger_path(data_dir);
  if (auto s = platform::ensure_safe_path(path); !s) return core::pass(s);
  auto opened = core::Connection::open(path, kOpenFlags);
  if (!opened) return core::fail("RECOVERY_LEDGER_MISSING");
  core::Connection ledger = std::move(*opened);
  // The path is checked again once the file is held: a link put in its place meanwhile is seen.
  if (auto s = platform::ensure_safe_path(path); !s) return core::pass(s);
  if (sqlite3_busy_timeout(ledger.get(), 2000) != SQLITE_OK) return core::fail(kStorage);
  if (auto s = run_batch(ledger, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"); !s) return core::pass(s);
  // Read through the map: verifying a chain of years reads every page of the file.
  if (!database::read_through_map(ledger)) return core::fail(kStorage);
  return ledger;
}

}  // namespace

core::Result<core::Connection> open_verified_ledger(const std::string& data_dir) { return open_ledger_file(data_dir); }

core::Result<core::Connection> open_ledger(const std::string& data_dir) {
  auto opened = open_ledger_file(data_dir);
  if (!opened) return opened;
  core::Connection ledger = std::move(*opened);

  std::string integrity;
  {
    auto st = ledger.prepare("PRAGMA integrity_check");
    if (!st) return core::fail(kChainInvalid);
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return core::fail(kChainInvalid);
    integrity = st->column_text(0);
  }
  auto version = read_user_version(ledger);
  if (!version) return core::fail(kStorage);
  if (integrity != "ok" || *version != 1) return core::fail(kChainInvalid);

  // The schema is compared with a fresh reference before any statement touches the events, so a
  // ledger carrying an extra trigger, view or index never runs it.
  auto reference = core::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  if (!reference) return core::fail(kStorage);
  if (auto s = run_batch(*reference, kLedgerSchemaText); !s) return core::pass(s);
  auto listed = core::query_json(ledger, kSchemaListing, {});
  if (!listed) return core::pass(listed);
  auto expected = core::query_json(*reference, kSchemaListing, {});
  if (!expected) return core::pass(expected);
  if (*listed != *expected) return core::fail(kChainInvalid);
  return ledger;
}

Event genesis_event(std::string_view digest) {
  Event e;
  e.version = 1;
  e.database_id = platform::new_uuid_text();
  e.ledger_id = platform::new_uuid_text();
  e.operation = platform::new_uuid_text();
  e.stage = std::string(kStageGenesis);
  e.before = std::string(digest);
  e.target = std::string(digest);
  return e;
}

core::Result<CreatedLedger> create_ledger(const std::string& data_dir, const Event& genesis) {
  const std::string folder = platform::join_path(data_dir, "recovery");
  const std::string path = ledger_path(data_dir);
  if (auto s = platform::ensure_safe_path(folder); !s) return core::pass(s);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) return core::fail("RECOVERY_LEDGER_MISSING");

  auto data = platform::open_verified_directory(data_dir);
  if (!data) return core::pass(data);
  if (::mkdirat(data->get(), "recovery", 0700) != 0) return core::fail(kStorage);
  auto held = platform::open_verified_directory_at(data->get(), "recovery");
  if (!held) return core::pass(held);
  if (auto s = platform::restrict_to_owner(held->get()); !s) return core::pass(s);

  {
    platform::UniqueFd file(
        ::openat(held->get(), "ledger.db", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return core::fail(kStorage);
    if (::fsync(file.get()) != 0) return core::fail(kStorage);
    if (::close(file.release()) != 0) return core::fail(kStorage);
  }
  if (::fsync(held->get()) != 0) return core::fail(kStorage);
  if (auto s = platform::restrict_path_acl(path); !s) return core::pass(s);

  auto opened = core::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
  if (!opened) return core::fail(kStorage);
  core::Connection ledger = std::move(*opened);
  if (sqlite3_busy_timeout(ledger.get(), 2000) != SQLITE_OK) return core::fail(kStorage);
  if (auto s = run_batch(ledger, kLedgerPragmaText); !s) return core::pass(s);
  if (auto s = run_batch(ledger, kLedgerSchemaText); !s) return core::pass(s);
  auto entry = append_ledger_event(ledger, genesis);
  if (!entry) return core::pass(entry);
  return CreatedLedger{std::move(ledger), std::move(*entry)};
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(at);
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> tod{ns - day};
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                          static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(len));
  const long long frac = tod.subseconds().count();
  if (frac != 0) {
    if (frac % 1000000 == 0) {
      len = std::snprintf(buf, sizeof buf, ".%03lld", frac / 1000000);
    } else if (frac % 1000 == 0) {
      len = std::snprintf(buf, sizeof buf, ".%06lld", frac / 1000);
    } else {
      len = std::snprintf(buf, sizeof buf, ".%09lld", frac);
    }
    out.append(buf, static_cast<std::size_t>(len));
  }
  out += "+00:00";
  return out;
}

core::Result<std::vector<ChainEntry>> append_ledger_events(core::Connection& ledger, std::vector<Event> events) {
  // Rolled back on every way out but the commit.
  auto tx = core::Transaction::begin(ledger, core::Transaction::Kind::Immediate);
  if (!tx) return core::fail(kStorage);
  // The last row is read inside the transaction, so no other writer can slip in between.
  std::int64_t last = 0;
  std::string previous;
  {
    auto st = ledger.prepare("SELECT seq,hash FROM events ORDER BY seq DESC LIMIT 1");
    auto row = st ? st->step() : core::DbResult<bool>(std::unexpected(st.error()));
    if (!row || (*row && (st->column_type(0) != SQLITE_INTEGER || st->column_type(1) != SQLITE_TEXT))) {
      return core::fail(kStorage);
    }
    if (*row) {
      last = st->column_int64(0);
      previous = st->column_text(1);
    }
  }
  std::vector<ChainEntry> out;
  out.reserve(events.size());
  const std::string timestamp = rfc3339_utc(core::now());
  for (auto& event : events) {
    if (last == std::numeric_limits<std::int64_t>::max()) {
      return core::fail("RECOVERY_SEQUENCE_LIMIT");
    }
    event.seq = ++last;
    event.previous = previous;
    event.timestamp = timestamp;
    auto body = serialize_ledger_event(event);
    if (!body) return core::pass(body);
    std::string hash = core::sha256_hex(*body);
    auto st = ledger.prepare("INSERT INTO events VALUES(?1,?2,?3)");
    if (!st || !st->bind(1, event.seq) || !st->bind(2, std::string_view(*body)) ||
        !st->bind(3, std::string_view(hash)) || !st->run()) {
      return core::fail(kStorage);
    }
    previous = hash;
    out.push_back(ChainEntry{std::move(event), std::move(hash)});
  }
  if (!tx->commit()) return core::fail(kStorage);
  return out;
}

core::Result<ChainEntry> append_ledger_event(core::Connection& ledger, Event event) {
  {
    auto st = ledger.prepare("SELECT seq,hash FROM events ORDER BY seq DESC LIMIT 1");
    if (!st) return core::fail(kStorage);
    auto row = st->step();
    if (!row) return core::fail(kStorage);
    if (!*row) {
      event.seq = 1;
      event.previous.clear();
    } else {
      if (st->column_type(0) != SQLITE_INTEGER || st->column_type(1) != SQLITE_TEXT) return core::fail(kStorage);
      const std::int64_t last = st->column_int64(0);
      if (last == std::numeric_limits<std::int64_t>::max()) return core::fail("RECOVERY_SEQUENCE_LIMIT");
      event.seq = last + 1;
      event.previous = st->column_text(1);
    }
  }
  event.timestamp = rfc3339_utc(core::now());
  auto body = serialize_ledger_event(event);
  if (!body) return core::pass(body);
  std::string hash = core::sha256_hex(*body);

  auto tx = core::Transaction::begin(ledger, core::Transaction::Kind::Immediate);
  if (!tx) return core::fail(kStorage);
  {
    auto st = ledger.prepare("INSERT INTO events VALUES(?1,?2,?3)");
    if (!st || !st->bind(1, event.seq) || !st->bind(2, std::string_view(*body)) ||
        !st->bind(3, std::string_view(hash)) || !st->run()) {
      return core::fail(kStorage);
    }
  }
  if (!tx->commit()) return core::fail(kStorage);
  return ChainEntry{std::move(event), std::move(hash)};
}

namespace {

core::Result<ChainVerification> verify_chain(core::Connection& ledger, std::optional<VerifiedPrefix> prefix,
                                             bool keep_entries, const ChainSink* sink) {
  // The file is looked at before its rows are read: an append that slips in between is only
  // verified again next time, never skipped.
  auto file = identity_of(ledger);
  if (!file) return core::pass(file);
  bool from_start = !prefix.has_value();
  if (!from_start) {
    auto usable = prefix_usable(ledger, *prefix, *file);
    if (!usable) return core::pass(usable);
    from_start = !*usable;
  }

  ChainChecker checker = from_start ? ChainChecker() : ChainChecker(std::move(*prefix));
  auto st = ledger.prepare("SELECT seq,body,hash FROM events WHERE seq>?1 ORDER BY seq");
  if (!st || st->parameter_count() != 1) return core::fail(kStorage);
  if (!st->bind(1, checker.count())) return core::fail(kStorage);

  // Reads up to kBatchRows rows into `rows`; a row that cannot be read ends the batch as an
  // unreadable row, and nothing is read after it.
  bool exhausted = false;
  auto read_batch = [&](std::vector<StoredRow>& rows) -> std::size_t {
    std::size_t n = 0;
    while (!exhausted && n < kBatchRows) {
      if (rows.size() <= n) rows.emplace_back();
      StoredRow& r = rows[n];
      auto row = st->step();
      if (row && !*row) {
        exhausted = true;
        break;
      }
      r.readable = row && st->column_type(0) == SQLITE_INTEGER && st->column_type(1) == SQLITE_TEXT &&
                   st->column_type(2) == SQLITE_TEXT;
      ++n;
      if (!r.readable) {
        exhausted = true;
        break;
      }
      r.seq = st->column_int64(0);
      const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 1));
      r.body.assign(body, static_cast<std::size_t>(sqlite3_column_bytes(st->get(), 1)));
      const auto* hash = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 2));
      r.hash.assign(hash, static_cast<std::size_t>(sqlite3_column_bytes(st->get(), 2)));
    }
    return n;
  };

  ChainVerification out;
  out.from_start = from_start;
  if (keep_entries && sink == nullptr) {
    // Room for every entry at once: a chain of years grown one reallocation at a time moves each
    // event many times over and touches twice the memory it keeps.
    constexpr std::int64_t kMostReserved = 4'000'000;
    auto last = ledger.prepare("SELECT max(seq) FROM events");
    if (last) {
      auto row = last->step();
      if (row && *row && last->column_type(0) == SQLITE_INTEGER) {
        const std::int64_t last_seq = last->column_int64(0);
        if (last_seq > checker.count()) {
          out.entries.reserve(static_cast<std::size_t>(std::min(last_seq - checker.count(), kMostReserved)));
        }
      }
    }
  }
  const unsigned threads = checking_threads();
  std::vector<StoredRow> rows, next_rows;
  std::vector<CheckedRow> checked;
  std::size_t count = read_batch(rows);
  while (count > 0) {
    // The next batch is read from the ledger while this one is checked.
    std::size_t next_count = 0;
    if (threads > 1 && count >= kParallelRows && !exhausted) {
      std::thread reader;
      bool reading = true;
      try {
        reader = std::thread([&] { next_count = read_batch(next_rows); });
      } catch (...) {
        reading = false;
      }
      check_rows_alone(rows, count, checked, threads - 1);
      if (reading) {
        reader.join();
      } else {
        next_count = read_batch(next_rows);
      }
    } else {
      check_rows_alone(rows, count, checked, threads);
      next_count = read_batch(next_rows);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const bool first_of_batch = i == 0;
      const Event& prev = first_of_batch ? checker.last().event : checked[i - 1].event;
      const std::string& prev_hash = first_of_batch ? checker.last().hash : rows[i - 1].hash;
      if (auto s = checker.link(rows[i], checked[i], prev, prev_hash); !s) return core::pass(s);
    }
    checker.last().event = checked[count - 1].event;
    checker.last().hash = rows[count - 1].hash;
    if (sink != nullptr) {
      for (std::size_t i = 0; i < count; ++i) {
        (*sink)(ChainEntry{std::move(checked[i].event), std::move(rows[i].hash)}, from_start);
      }
    } else if (keep_entries) {
      for (std::size_t i = 0; i < count; ++i) {
        out.entries.push_back(ChainEntry{std::move(checked[i].event), std::move(rows[i].hash)});
      }
    }
    std::swap(rows, next_rows);
    count = next_count;
  }
  if (checker.count() == 0) return core::fail(kChainInvalid);

  out.prefix.seq = checker.count();
  out.prefix.hash = checker.last().hash;
  out.prefix.device = file->device;
  out.prefix.inode = file->inode;
  out.prefix.size = file->size;
  out.prefix.last = checker.last();
  out.prefix.operations = std::move(checker.operations());
  return out;
}

}  // namespace

core::Result<ChainVerification> verify_ledger_chain_after(core::Connection& ledger,
                                                          std::optional<VerifiedPrefix> prefix, bool keep_entries) {
  return verify_chain(ledger, std::move(prefix), keep_entries, nullptr);
}

core::Result<ChainVerification> verify_ledger_chain_after(core::Connection& ledger,
                                                          std::optional<VerifiedPrefix> prefix, const ChainSink& each) {
  return verify_chain(ledger, std::move(prefix), false, &each);
}

core::Result<std::vector<ChainEntry>> verify_ledger_chain(core::Connection& ledger) {
  auto v = verify_ledger_chain_after(ledger, std::nullopt, true);
  if (!v) return core::pass(v);
  return std::move(v->entries);
}

bool find_settled_event(const std::vector<ChainEntry>& entries, std::int64_t seq, std::string_view hash) {
  for (const auto& e : entries) {
    if (e.event.seq == seq && e.hash == hash && !is_prepared_stage(e.event.stage)) return true;
  }
  return false;
}

}  // namespace quillance::recovery
