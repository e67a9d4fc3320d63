#pragma once
// Opening, verifying and checking database files of this system.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"
#include "database/domain_checks.hpp"
#include "database/migrations.hpp"

namespace quillance::database {

// "TVQP" packed big-endian, in the header's application-id field.
inline constexpr std::int64_t kApplicationId = 1414943056;
inline constexpr const char* kProductCode = "TAVMIR_QUILLANCE_VEXA";
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 5000;
// SQLite's own ceiling for a memory map on common builds; a larger request is cut to it.
inline constexpr std::int64_t kMapBytes = 2147418112;
// Makes the connection read its pages through a read-only memory map of up to kMapBytes instead
// of one system call and copy each. Worth it wherever one connection walks most of a big file
// (the program's own, the ledger, a checkpoint checked whole); not for many connections reading
// one file at once, where entering every page in each one's map costs more than the copies.
bool read_through_map(core::Connection& db);
// Whether the connection reads its file through a map.
bool reads_through_map(core::Connection& db);
// Readers opened for one reading of a whole file, and closed after it, read through a map when
// they are at most this many and the caller's own connection maps that file (the program's own
// database; a backup chosen outside may sit on a medium taken away mid-reading, where a mapped
// page ends the process instead of answering a read error). A few gain more from skipping the
// copies than they lose entering pages. Timed from the first answer of a start on the one-year
// reference data: two cores 3.3–3.4 s mapped against 3.8–4.2 s by system calls, four cores
// 2.35–2.4 s against 2.5–2.6 s, seven cores 1.9–2.1 s against 1.7–1.8 s. Readers kept between
// readings never map: SQLite drops a reader's map at every commit of another connection, and
// entering the pages again after each write made a financial operation slower.
inline constexpr unsigned kMostMappingReaders = 4;
// The file the connection reads, when connections of their own can see exactly what it sees: a
// file database, no transaction open on it unless `open_rows_known` (its uncommitted rows would be
// invisible to them: the caller reads those itself), no temporary object that could stand in
// front of one of the file's, and at least `min_bytes` large. nullopt otherwise.
std::optional<std::string> side_by_side_file(core::Connection& db, std::int64_t min_bytes, bool open_rows_known = false);
// Below this size a file is read faster by one connection than by several opened for it.
inline constexpr std::int64_t kSideBySideBytes = 8 << 20;
// `count` read-only connections on `path`, set up as the program's own (defensive, no
// extensions), each inside a read transaction that has read the schema. nullopt when any step
// fails. Taken right after side_by_side_file, with PRAGMA data_version unchanged on the caller's
// connection across their opening, they see what the caller sees.
std::optional<std::vector<core::Connection>> open_side_readers(const std::string& path, unsigned count);
// Readers lent by a connection for one reading. When it is done, each ends its read transaction
// and goes back to the connection, which keeps it open for the next reading: a list of a few
// thousand rows otherwise spends a good part of its time opening connections, reading their
// schema and preparing its statements again. A reader left inside a transaction it cannot end
// is closed instead.
class SideReaders {
 public:
  SideReaders(core::Connection& owner, std::vector<core::Connection> readers) noexcept
      : owner_(&owner), readers_(std::move(readers)) {}
  SideReaders(SideReaders&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), readers_(std::move(o.readers_)) {}
  SideReaders& operator=(SideReaders&&) = delete;
  SideReaders(const SideReaders&) = delete;
  SideReaders& operator=(const SideReaders&) = delete;
  ~SideReaders();

  std::vector<core::Connection>& all() noexcept { return readers_; }
  std::size_t size() const noexcept { return readers_.size(); }
  core::Connection& front() noexcept { return readers_.front(); }

 private:
  core::Connection* owner_;
  std::vector<core::Connection> readers_;
};
// `count` readers on `path`, the file `owner` reads, each inside a read transaction that has read
// the schema: first those `owner` keeps, then new ones. nullopt when any step fails. Taken with
// the owner's PRAGMA data_version unchanged across the lending, they see what it sees.
std::optional<SideReaders> lend_side_readers(core::Connection& owner, const std::string& path, unsigned count);
// side_by_side_file and lend_side_readers together: `count` readers that see what `db` sees, the
// caller's PRAGMA data_version unchanged across their lending; nullopt when they cannot be had.
std::optional<SideReaders> readers_beside(core::Connection& db, unsigned count, std::int64_t min_bytes,
                                          bool open_rows_known = false);
// PRAGMA data_version of the connection: it moves when another connection commits.
std::optional<std::int64_t> read_data_version(core::Connection& db);
// The lowest and highest rowid of `table` (a name the caller has checked to be letters, digits
// and "_"), each found by one seek; nullopt inside when the table is empty. Asking min() and
// max() in one query would read the whole table.
struct RowidBounds {
  std::int64_t low = 0, high = 0;
};
core::Result<std::optional<RowidBounds>> rowid_bounds(core::Connection& db, const std::string& table);
inline constexpr std::int64_t kMaxBackupBytes = 536'870'912;

// Opens (creating when missing, owner-only) the database file, creates the schema in an empty
// file, verifies an existing one at its own version, and migrates one below version 8 to the latest.
// "STORAGE_ERROR" for the file, library or connection settings; otherwise the code of the
// migration runner or of the verification, unchanged. No half-open connection is returned.
core::Result<core::Connection> open_database(const std::string& path, const DomainChecks& checks);
// The same opening for a caller that has just seen these very bytes pass the whole
// verification (the start-up rehearses its opening on an identical copy): an existing file is
// not verified a second time before use. A new file, and one migrated on opening, are verified
// after that as above.
enum class OpeningCheck { verify, already_verified };
core::Result<core::Connection> open_database(const std::string& path, const DomainChecks& checks, OpeningCheck check);
class SideReading;
// The same, with `also` read on the verification's readers (see SideReading).
core::Result<core::Connection> open_database(const std::string& path, const DomainChecks& checks, OpeningCheck check,
                                             SideReading* also);

// "SELECT schema_version FROM product_identity": the first row's value as a non-negative
// integer; "STORAGE_ERROR" when it cannot be read that way.
core::Result<std::uint64_t> read_schema_version(core::Connection& db);

// The integrity check in parts for readers of their own: with "PRAGMA quick_check" beside them
// they find what the whole check finds. A part is either a check SQLite runs ("PRAGMA
// integrity_check(\"name\")" for a table whose indexes cannot be read exactly on their own) or
// one index, whose entries must be exactly its table's rows (key columns and rowid), a unique
// index holding no key twice. Costliest first. nullopt when a name could not be written into SQL
// as it stands; such a file is checked whole. Only for a file whose schema has been compared with
// the migrations': a partial index's condition is taken from it.
//
// The index parts of a table with more than one index do not each read the table: one more part
// reads it once for all of them (its `index` is empty), and each index part's agreement with it
// is asked by integrity_part_agrees once every part has run. A table of years with seven indexes
// is then read once instead of seven times.
struct SharedTableReading;
struct IntegrityPart {
  std::string pragma;  // a check SQLite runs; "ok" passes
  std::string table, index;
  std::vector<std::string> keys;
  std::string where;  // a partial index's condition
  bool unique = false;
  std::int64_t cost = 0;
  std::shared_ptr<SharedTableReading> shared;  // the table's reading, when it is shared
  std::size_t slot = 0;                        // this index's place in it
};
std::optional<std::vector<IntegrityPart>> integrity_parts(core::Connection& db);
// Runs the part: for one that shares its table's reading, only its own reading (and, for a
// unique index, the search for a key twice).
bool integrity_part_ok(core::Connection& db, const IntegrityPart& part);
// After every part of the list has run: whether the index agrees with the table's shared reading.
// True for a part that shares nothing, whose integrity_part_ok answered in full.
bool integrity_part_agrees(const IntegrityPart& part);

// Whether the file may be used: identity, application id, integrity, foreign keys, the schema
// compared with a replay of the scripts, then the data rules of its version. Reads only.
// "INCOMPATIBLE_DATABASE", "INVALID_BACKUP", "STORAGE_ERROR", or a domain check's code.
core::Status verify_database(core::Connection& db, const DomainChecks& checks);
// The same answer through a chosen route, for tests: on the caller's connection alone, or with
// the long steps side by side on connections of their own whatever the file's size (the
// default takes that route only for files where it pays).
enum class VerifyRoute { one_connection, side_by_side };
core::Status verify_database(core::Connection& db, const DomainChecks& checks, VerifyRoute route);
// verify_database with `also` read beside it when it runs side by side (by default on files
// where that pays, or on the route chosen).
core::Status verify_database(core::Connection& db, const DomainChecks& checks, SideReading* also);
core::Status verify_database(core::Connection& db, const DomainChecks& checks, VerifyRoute route, SideReading* also);

// The answer verify_database gives, for a file that passed it before and whose changes since are
// exactly `scope`, all of them made by one connection with foreign-key enforcement on and
// without a schema change: SQLite's integrity and foreign-key checks are left out (no such
// write can make them fail), and each domain check with a scoped form runs over the scope.
core::Status verify_database_scoped(core::Connection& db, const DomainChecks& checks,
                                    const ScopedDomainChecks& scoped, const ChangeScope& scope);

// The steps of verify_database that look at how the file is written rather than at what its rows
// say, with the same answers: identity, application id, SQLite's integrity check, the schema and
// the seeded administrator role. Neither the data rules nor the foreign keys, which depend on the
// rows alone: for a copy whose rows are those of a database that passed verify_database (the same
// digest), they would answer on it as they did on its source, while its pages were written anew.
core::Status verify_database_structure(core::Connection& db);

// What moves whenever the content of a database may have changed, as one connection sees it:
// PRAGMA data_version (another connection committed), sqlite3_total_changes (this connection
// wrote rows; rolled-back writes included, so it never comes back to an earlier value) and PRAGMA
// schema_version (the schema changed). Two equal marks of one connection, read outside a write
// transaction, enclose no change, so a verification between them still holds at the second.
struct ContentMark {
  std::int64_t data_version = 0;
  std::int64_t total_changes = 0;
  std::int64_t schema_version = 0;
  bool operator==(const ContentMark&) const = default;
};
core::Result<ContentMark> read_content_mark(core::Connection& db);

// A reading of the whole file that can share the verification's readers: its parts run on them
// once every step of the verification has been taken, on the very content that was verified,
// so that they fill the time the readers would otherwise wait for the longest step. It runs only
// where the verification runs side by side; nothing it does changes the verification's answer.
class SideReading {
 public:
  virtual ~SideReading() = default;
  // On the caller's connection, before the readers open: how many parts.
  virtual std::size_t plan(core::Connection& db) = 0;
  // Part `part`, on one of the readers.
  virtual void run(core::Connection& reader, std::size_t part) = 0;
  // Every part has run; `read` is the caller's content mark for the content the readers saw.
  virtual void finish(const ContentMark& read) = 0;
};

// Checks a file offered as a backup and returns a read-only connection to it. Leaves nothing
// beside the file. "INVALID_BACKUP", "FILE_PERMISSION_DENIED", "FILE_IN_USE", "FILE_READ_ERROR"
// or a code of the verification.
core::Result<core::Connection> open_backup_for_validation(const std::string& path, const DomainChecks& checks);
// The same check with another size limit: the program's own backups are checked without the
// general one, and a restore accepts larger files when the disk can hold their copies.
core::Result<core::Connection> open_backup_for_validation(const std::string& path, const DomainChecks& checks,
                                                          std::int64_t max_bytes);

// The same check, without a size limit, for a copy of a database whose rows passed
// verify_database: every step that does not depend on the rows alone (verify_database_structure).
core::Result<core::Connection> open_copy_for_validation(const std::string& path);

// The code for an SQLite failure while opening or first reading a backup file.
std::string map_backup_open_error(int result_code, int system_errno = 0);

// Defensive mode on (no writable schema, no journal tricks), extension loading off.
core::Status harden_connection(core::Connection& db);

}  // namespace quillance::database
