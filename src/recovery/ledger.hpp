#pragma once
// The recovery ledger: `recovery/ledger.db` in the data folder, an append-only SQLite file whose
// rows form a hash chain of recovery events. Every caller holds the data-folder lock (or works on
// a private copy), so one thread at a time reads or extends a given ledger.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "recovery/events.hpp"

namespace quillance::recovery {

inline constexpr std::string_view kLedgerRelativePath = "recovery/ledger.db";

// Run as two separate batches when a ledger is created; the schema text is also the reference
// every opened ledger's schema must equal, character for character.
inline constexpr std::string_view kLedgerPragmaText = "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;";
inline constexpr std::string_view kLedgerSchemaText =
    "CREATE TABLE events(seq INTEGER PRIMARY KEY CHECK(seq>0),body TEXT NOT NULL CHECK(json_valid(body)),"
    "hash TEXT NOT NULL UNIQUE CHECK(length(hash)=64)); CREATE TRIGGER no_event_update BEFORE UPDATE ON events "
    "BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END; CREATE TRIGGER no_event_delete BEFORE DELETE ON events "
    "BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END; PRAGMA user_version=1;";

// One verified event with the hash stored beside it.
struct ChainEntry {
  Event event;
  std::string hash;
};

// Every storage failure inside recovery becomes this one code; the failure itself is dropped.
core::Error map_recovery_storage_error(const core::DbFailure& failure);
core::Error map_recovery_storage_error(const nlohmann::json::exception& failure);
core::Error map_recovery_storage_error(const std::error_code& failure);

// "recovery/ledger.db" under the data folder.
std::string ledger_path(const std::string& data_dir);

// Opens an existing ledger read-write (never creates it) and checks its integrity, user version
// and schema against the reference before anything else runs on it.
core::Result<core::Connection> open_ledger(const std::string& data_dir);
// The same without the integrity and schema checks, for a file the caller verified before and
// knows unchanged since (same identity, size and change time).
core::Result<core::Connection> open_verified_ledger(const std::string& data_dir);

// A genesis event for a new ledger over a database whose digest is `digest`: fresh database,
// ledger and operation identities, `before` and `target` both the digest.
Event genesis_event(std::string_view digest);

// The file-level creation of a new ledger: the `recovery` folder must not exist; folder and file
// are made owner-only, the file is created new, the two creation texts are run and the genesis
// event is appended. Only the recovery gate decides that a ledger may be created.
struct CreatedLedger {
  core::Connection ledger;
  ChainEntry genesis;
};
core::Result<CreatedLedger> create_ledger(const std::string& data_dir, const Event& genesis);

// Appends the event with the next seq, the last hash as `previous` and the current UTC time;
// answers the entry as stored.
core::Result<ChainEntry> append_ledger_event(core::Connection& ledger, Event event);
// The same for several events in order, in one ledger transaction: all of them or none.
core::Result<std::vector<ChainEntry>> append_ledger_events(core::Connection& ledger, std::vector<Event> events);

// Verifies the whole chain from its first row; never answers an empty list.
core::Result<std::vector<ChainEntry>> verify_ledger_chain(core::Connection& ledger);

// What a verification leaves behind so that the next one on the same file verifies only the
// events appended since: where it ended, the file it read, the last entry and every operation id
// seen (a new prepared event must not reuse one).
struct VerifiedPrefix {
  std::int64_t seq = 0;
  std::string hash;
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  ChainEntry last;
  std::unordered_set<std::string> operations;
};

struct ChainVerification {
  std::vector<ChainEntry> entries;  // the entries verified by this call (after the prefix, or all)
  bool from_start = false;          // the prefix was not usable, or there was none
  VerifiedPrefix prefix;            // to pass to the next call
};

// With a prefix of the same file (same identity, not shrunk, its last row unchanged), verifies
// only the rows after it, by the same rules as from the start; any other change to the file
// verifies from the start. The prefix is taken over (its set of ids is not copied); the answer
// carries the next one. `keep_entries` false leaves `entries` empty when only the prefix is wanted.
core::Result<ChainVerification> verify_ledger_chain_after(core::Connection& ledger,
                                                          std::optional<VerifiedPrefix> prefix,
                                                          bool keep_entries = true);
// The same, handing each verified entry to `each` in chain order instead of keeping them, with
// whether the verification started from the start. On a chain that fails, entries before the
// failure may have been handed over: the caller answers the failure, not what it made of them.
using ChainSink = std::function<void(ChainEntry&& entry, bool from_start)>;
core::Result<ChainVerification> verify_ledger_chain_after(core::Connection& ledger,
                                                          std::optional<VerifiedPrefix> prefix, const ChainSink& each);

// True when the list holds an entry with that seq and hash whose stage is not a prepared one.
bool find_settled_event(const std::vector<ChainEntry>& entries, std::int64_t seq, std::string_view hash);

// "PRAGMA user_version" as a signed 64-bit value.
core::DbResult<std::int64_t> read_user_version(core::Connection& db);

// The current UTC time as the ledger writes it: RFC 3339 with "+00:00", a fraction only when the
// sub-second part is not zero (3, 6 or 9 digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

}  // namespace quillance::recovery
