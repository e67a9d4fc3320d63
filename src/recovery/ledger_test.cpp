/*
 * Tests the ledger in a temporary folder, from creation and opening through appending to
 * verification of the hash chain. Ledgers made by `create_ledger` show what is written to disk,
 * while a raw table without triggers takes rows that a test has built itself. Those rows come from
 * a helper that numbers, links and hashes a list of events, so a case can break one rule before
 * the chaining, or damage the finished rows after it. Results are compared by error code. The last
 * tests verify a ledger in steps, handing the prefix of one verification to the next.
 */
#include "recovery/ledger.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "platform/verified_open.hpp"
#include "recovery/test_events.hpp"
#include "support/temp_dir.hpp"

namespace quillance::recovery::ledger_test {
namespace {

using namespace recovery::testing;
using quillance::testing::TempDir;

// Reduces a result to one string, so that success ("OK") and a specific failure can stand in the
// same table column and be compared with one EXPECT_EQ. The value of a successful result is
// dropped.
template <class T>
std::string code_of(const core::Result<T>& r) {
  return r ? std::string("OK") : r.error().code;
}

// One row of the events table as it is to be stored. `seq` and `hash` are held apart from `body`,
// although the body carries its own seq and the hash is computed from it, so a test can make them
// disagree.
struct Row {
  std::int64_t seq;
  std::string body;
  std::string hash;
};

// Chains the events as the append step would: seq from 1, `previous` the hash before, a fixed
// timestamp where the event has none.
std::vector<Row> chain(std::vector<Event> events) {
  // The order inside the loop matters: seq, previous hash and timestamp are part of the hashed
  // body, so they must be set before it is serialized. The first event gets an empty `previous`.
  std::vector<Row> rows;
  std::string previous;
  for (std::size_t i = 0; i < events.size(); ++i) {
    Event& e = events[i];
    e.seq = static_cast<std::int64_t>(i + 1);
    e.previous = previous;
    // Only an empty timestamp is filled in, which lets a case choose its own, such as one ending
    // in Z, and still get a matching hash.
    if (e.timestamp.empty()) e.timestamp = "2026-01-02T03:04:05+00:00";
    std::string body = *serialize_ledger_event(e);
    // From here on `previous` is the hash of this row; it is stored beside the body and becomes
    // the link in the next event.
    previous = core::sha256_hex(body);
    rows.push_back({e.seq, body, previous});
  }
  return rows;
}

// A valid history: genesis, a closed financial operation, a closed restore, and a financial
// operation still open.
std::vector<Event> valid_history() {
  // The positions are relied on elsewhere: seq 1 is genesis, 2 and 3 the completed financial pair,
  // 4 and 5 the aborted restore pair, 6 the open operation. Another event in the middle would
  // shift the row indexes used by the lookup and prefix tests.
  const Event fin = sample_financial(uuid_n(1), 3);
  const Event restore = sample_restore(uuid_n(2));
  return {sample_genesis(), fin, closing_event(fin, true), restore, closing_event(restore, false),
          sample_financial(uuid_n(3), 2)};
}

// One file whose rows each case replaces, without the ledger's triggers: verification reads the
// rows only, and this lets a test store exactly the rows it wants.
class RawLedger {
 public:
  // The table has the same columns and constraints as a real ledger, so SQLite still refuses
  // non-JSON bodies, repeated hashes and hashes that are not 64 characters long. The journal
  // settings differ from a real ledger's, and no user version is set, so this file is for
  // verifying and appending, not for `open_ledger`.
  RawLedger() {
    db_ = std::move(*core::Connection::open(dir_.file("raw.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    EXPECT_TRUE(db_.exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; CREATE TABLE events(seq INTEGER "
                         "PRIMARY KEY CHECK(seq>0),body TEXT NOT NULL CHECK(json_valid(body)),hash TEXT NOT NULL "
                         "UNIQUE CHECK(length(hash)=64));"));
  }
  // False when SQLite refuses the rows (a body that is not JSON, a duplicate hash).
  bool store(const std::vector<Row>& rows) {
    // Deleting the old rows and inserting the new ones share one transaction. If a row is refused,
    // the rollback brings the earlier rows back, and the object can be used for the next case.
    bool ok = db_.exec("BEGIN; DELETE FROM events;").has_value();
    for (const auto& r : rows) {
      auto st = db_.prepare("INSERT INTO events VALUES(?1,?2,?3)");
      // Once `ok` is false the short circuit skips binding and running for the remaining rows, so
      // a later success cannot hide an earlier refusal.
      ok = ok && st && st->bind(1, r.seq) && st->bind(2, std::string_view(r.body)) &&
           st->bind(3, std::string_view(r.hash)) && st->run();
    }
    if (!ok) {
      (void)db_.exec("ROLLBACK");
      return false;
    }
    return db_.exec("COMMIT").has_value();
  }
  std::string verify() { return code_of(verify_ledger_chain(db_)); }
  core::Connection& db() { return db_; }

 private:
  // Declared before the connection on purpose of lifetime: members are destroyed in reverse order,
  // so the connection is closed before the folder holding its file goes away.
  TempDir dir_{"quillance-ledger"};
  core::Connection db_;
};

TEST(RecoveryLedger, CreationTextsAndGenesis) {
  // The lengths and the text below pin the creation texts. An opened ledger's schema must equal
  // the reference exactly, so even a harmless looking edit of the constant would make existing
  // ledgers fail to open.
  EXPECT_EQ(kLedgerPragmaText.size(), 52u);
  EXPECT_EQ(kLedgerSchemaText.size(), 385u);
  // The same text written out a second time and split at other places. It catches a change that
  // keeps the length, which the size check would let through.
  EXPECT_EQ(core::sha256_hex(kLedgerSchemaText), core::sha256_hex(
      "CREATE TABLE events(seq INTEGER PRIMARY KEY CHECK(seq>0),body TEXT NOT NULL CHECK(json_valid(body)),hash TEXT "
      "NOT NULL UNIQUE CHECK(length(hash)=64)); CREATE TRIGGER no_event_update BEFORE UPDATE ON events BEGIN SELECT "
      "RAISE(ABORT,'IMMUTABLE_RECORD'); END; CREATE TRIGGER no_event_delete BEFORE DELETE ON events BEGIN SELECT "
      "RAISE(ABORT,'IMMUTABLE_RECORD'); END; PRAGMA user_version=1;"));

  TempDir t("quillance-ledger");
  // A whole second, so the genesis timestamp must come out without a fraction.
  core::ScopedClock clock(1767323045);  // 2026-01-02 03:04:05 UTC
  auto created = create_ledger(t.path(), genesis_event(kDigestA));
  ASSERT_TRUE(created) << created.error().code;
  const ChainEntry& g = created->genesis;
  EXPECT_EQ(g.event.seq, 1);
  EXPECT_EQ(g.event.previous, "");
  EXPECT_EQ(g.event.timestamp, "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(g.event.stage, "genesis");
  EXPECT_TRUE(check_event_shape(g.event));
  EXPECT_EQ(g.hash, core::sha256_hex(*serialize_ledger_event(g.event)));

  // Folder and file are the owner's only; the stored schema is the creation text itself.
  struct stat st {};
  ASSERT_EQ(::stat(t.file("recovery").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(t.file("recovery/ledger.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The UNIQUE constraint on `hash` gives SQLite an automatic index whose `sql` is NULL; the
  // condition leaves it out, so only objects made by a CREATE text are compared.
  auto schema = core::query_json(created->ledger, "SELECT name,sql FROM sqlite_master WHERE sql IS NOT NULL", {});
  ASSERT_TRUE(schema);
  const std::string text(kLedgerSchemaText);
  std::vector<std::string> statements;  // the creation text's statements, as SQLite keeps them
  std::size_t at = 0;
  for (std::size_t end; (end = std::min(text.find("; CREATE ", at), text.find("; PRAGMA ", at))) != std::string::npos;
       at = end + 2) {
    statements.push_back(text.substr(at, end - at));
  }
  statements.push_back(text.substr(at));
  ASSERT_EQ(statements.size(), 4u);
  std::map<std::string, std::string> stored;
  for (const auto& row : *schema) stored[row["name"]] = row["sql"];
  EXPECT_EQ(stored, (std::map<std::string, std::string>{
                        {"events", statements[0]}, {"no_event_update", statements[1]}, {"no_event_delete", statements[2]}}));
  auto mode = core::query_json(created->ledger, "PRAGMA journal_mode", {});
  EXPECT_EQ((*mode)[0]["journal_mode"], "delete");

  // The stored row is the entry: one body, its hash.
  auto rows = core::query_json(created->ledger, "SELECT seq,body,hash FROM events", {});
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["body"], *serialize_ledger_event(g.event));
  EXPECT_EQ((*rows)[0]["hash"], g.hash);

  // Rows are never changed or removed.
  EXPECT_FALSE(created->ledger.exec("UPDATE events SET body=body"));
  // SQLite triggers fire once per row, so this and the update above fail because the genesis row
  // is there; on an empty table both would succeed. The update sets the body to itself and is
  // refused all the same.
  EXPECT_FALSE(created->ledger.exec("DELETE FROM events"));

  // A second creation finds the folder there.
  TempDir other("quillance-ledger");
  EXPECT_EQ(code_of(create_ledger(t.path(), genesis_event(kDigestA))), "RECOVERY_LEDGER_MISSING");
  // An empty folder is enough to refuse creation: what counts is that `recovery` exists, not that
  // it holds a ledger.
  std::filesystem::create_directory(other.file("recovery"));
  EXPECT_EQ(code_of(create_ledger(other.path(), genesis_event(kDigestA))), "RECOVERY_LEDGER_MISSING");
}

TEST(RecoveryLedger, OpeningChecksIntegrityVersionAndSchema) {
  TempDir t("quillance-ledger");
  // A missing folder and, below, a folder without the file give the same code.
  EXPECT_EQ(code_of(open_ledger(t.path())), "RECOVERY_LEDGER_MISSING");
  std::filesystem::create_directory(t.file("recovery"));
  EXPECT_EQ(code_of(open_ledger(t.path())), "RECOVERY_LEDGER_MISSING");
  EXPECT_FALSE(std::filesystem::exists(t.file("recovery/ledger.db"))) << "opening never creates the file";

  // A ledger as created, then one change to its schema or version per case.
  auto make = [&](const std::string& name, const std::string& schema, const std::string& extra) {
    TempDir* dir = new TempDir("quillance-ledger");  // freed by the caller through the list below
    std::filesystem::create_directory(dir->file("recovery"));
    // Built by hand instead of with `create_ledger`, because the schema text has to vary. The
    // connection is local and closes on return, before the case opens the ledger.
    auto db = core::Connection::open(dir->file("recovery/ledger.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // EXPECT is needed here, since a fatal ASSERT only works in a function returning void and this
    // lambda returns the folder.
    EXPECT_TRUE(db->exec(std::string(kLedgerPragmaText))) << name;
    EXPECT_TRUE(db->exec(schema)) << name;
    if (!extra.empty()) {
      EXPECT_TRUE(db->exec(extra)) << name;
    }
    // Ownership passes to the unique_ptr here. The folder lives as long as the caller's `dir`,
    // which in the loop below is one case.
    return std::unique_ptr<TempDir>(dir);
  };
  const std::string schema(kLedgerSchemaText);
  std::string spaced = schema;
  // Replaces the 11 characters of "seq>0),body" by the same text with one space added. The table
  // behaves identically, but SQLite keeps the CREATE text as written, so the comparison with the
  // reference sees the difference.
  spaced.replace(spaced.find("seq>0),body"), 11, "seq>0), body");
  struct Case {
    const char* why;
    std::string schema;
    std::string extra;
    const char* code;
  } cases[] = {
      {"as created", schema, "", "OK"},
      {"a CREATE text differing by one space", spaced, "", "RECOVERY_CHAIN_INVALID"},
      {"an extra index", schema, "CREATE INDEX by_hash ON events(hash)", "RECOVERY_CHAIN_INVALID"},
      {"an extra view", schema, "CREATE VIEW v AS SELECT seq FROM events", "RECOVERY_CHAIN_INVALID"},
      {"an extra trigger", schema,
       "CREATE TRIGGER t AFTER INSERT ON events BEGIN SELECT 1; END", "RECOVERY_CHAIN_INVALID"},
      {"an extra table", schema, "CREATE TABLE other(x)", "RECOVERY_CHAIN_INVALID"},
      {"user version 0", schema, "PRAGMA user_version=0", "RECOVERY_CHAIN_INVALID"},
      {"user version 2", schema, "PRAGMA user_version=2", "RECOVERY_CHAIN_INVALID"},
      {"a trigger missing", schema, "DROP TRIGGER no_event_delete", "RECOVERY_CHAIN_INVALID"},
  };
  for (const auto& c : cases) {
    auto dir = make(c.why, c.schema, c.extra);
    EXPECT_EQ(code_of(open_ledger(dir->path())), c.code) << c.why;
  }

  // A link in the file's place is refused, not followed.
  auto real = make("link target", schema, "");
  TempDir linked("quillance-ledger");
  std::filesystem::create_directory(linked.file("recovery"));
  // The link points to a ledger that is valid in itself, so the refusal can only come from the
  // link.
  ASSERT_EQ(::symlink((real->path() + "/recovery/ledger.db").c_str(), linked.file("recovery/ledger.db").c_str()), 0);
  EXPECT_EQ(code_of(open_ledger(linked.path())), "RECOVERY_UNSAFE_PATH");
}

TEST(RecoveryLedger, AppendChainsEventsAndVerificationReturnsThem) {
  TempDir t("quillance-ledger");
  core::ScopedClock clock(1767323045);
  // The connection returned by the creation is dropped at once; the rest of the test works through
  // a separately opened one.
  ASSERT_TRUE(create_ledger(t.path(), genesis_event(kDigestA)));
  auto ledger = open_ledger(t.path());
  ASSERT_TRUE(ledger) << ledger.error().code;
  auto verified = verify_ledger_chain(*ledger);
  ASSERT_TRUE(verified);
  ASSERT_EQ(verified->size(), 1u);
  const Event& genesis = verified->front().event;

  Event prepared = sample_financial(platform::new_uuid_text(), 2);
  // The genesis event drew fresh identities, and verification refuses an event whose database or
  // ledger id differs from them, so the sample's ids have to be replaced.
  prepared.database_id = genesis.database_id;
  prepared.ledger_id = genesis.ledger_id;
  // 123 milliseconds past the second, which the stored timestamp must show as ".123".
  clock.set(core::Clock::time_point(std::chrono::milliseconds(1767323045123)));
  auto first = append_ledger_event(*ledger, prepared);
  ASSERT_TRUE(first) << first.error().code;
  EXPECT_EQ(first->event.seq, 2);
  EXPECT_EQ(first->event.previous, verified->front().hash);
  EXPECT_EQ(first->event.timestamp, "2026-01-02T03:04:05.123+00:00");
  // The closing event is built from the stored prepared event, which already has seq 2 and a
  // previous hash. The append puts its own values over them: seq 3 and the hash of row 2.
  auto second = append_ledger_event(*ledger, closing_event(first->event, true));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->event.seq, 3);
  EXPECT_EQ(second->event.previous, first->hash);

  verified = verify_ledger_chain(*ledger);
  ASSERT_TRUE(verified) << verified.error().code;
  ASSERT_EQ(verified->size(), 3u);
  EXPECT_EQ((*verified)[1].hash, first->hash);
  EXPECT_EQ((*verified)[2].hash, second->hash);
  EXPECT_TRUE(closing_matches_prepared((*verified)[2].event, (*verified)[1].event));

  // A writer failure writes nothing.
  Event bad = closing_event(first->event, true);
  // The byte 0xff occurs in no valid UTF-8 text, so the event cannot be written as JSON. The
  // append must fail before any row is inserted, and the chain still has its three entries.
  bad.actor = "\xff";
  EXPECT_EQ(code_of(append_ledger_event(*ledger, bad)), "RECOVERY_STORAGE_ERROR");
  EXPECT_EQ(verify_ledger_chain(*ledger)->size(), 3u);
}

TEST(RecoveryLedger, AppendStopsAtTheLastSequenceNumber) {
  RawLedger raw;
  // The largest signed 64-bit value leaves no next seq. The body "{}" is no event, yet it passes
  // the table's checks, and the append still answers the sequence limit: it does not verify the
  // chain it extends.
  Row last{std::numeric_limits<std::int64_t>::max(), "{}", std::string(64, 'a')};
  ASSERT_TRUE(raw.store({last}));
  EXPECT_EQ(code_of(append_ledger_event(raw.db(), sample_genesis())), "RECOVERY_SEQUENCE_LIMIT");
  auto rows = core::query_json(raw.db(), "SELECT count(*) AS n FROM events", {});
  EXPECT_EQ((*rows)[0]["n"], 1) << "nothing written";
  // An empty table starts at 1 with no previous hash.
  ASSERT_TRUE(raw.store({}));
  auto entry = append_ledger_event(raw.db(), sample_genesis());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event.seq, 1);
  EXPECT_EQ(entry->event.previous, "");
}

TEST(RecoveryLedger, TimestampsAreUtcWithTheShortestExactFraction) {
  using namespace std::chrono;
  const sys_seconds base{seconds(1767323045)};
  struct Case {
    // Nanosecond values convert to this type without a cast only where system_clock itself counts
    // in nanoseconds, as it does in libstdc++; elsewhere the table would not compile.
    system_clock::time_point at;
    const char* text;
  } cases[] = {
      {base, "2026-01-02T03:04:05+00:00"},
      {base + milliseconds(50), "2026-01-02T03:04:05.050+00:00"},
      {base + microseconds(1), "2026-01-02T03:04:05.000001+00:00"},
      {base + nanoseconds(123456789), "2026-01-02T03:04:05.123456789+00:00"},
      {sys_seconds{seconds(0)}, "1970-01-01T00:00:00+00:00"},
  };
  // The fraction grows in groups of three digits and keeps leading zeros: 50 ms gives ".050" and
  // not ".05", one microsecond gives ".000001", and a zero fraction leaves out the point as well.
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc(c.at), c.text);
    // The expected text must pass the timestamp rule too, so that what the writer produces and
    // what the rule accepts stay in agreement.
    EXPECT_TRUE(is_rfc3339_timestamp(c.text));
  }
}

// Each case names one rule and the code it must give. There are two ways to break a rule: changing
// events before they are chained leaves hashes and links correct, so only the content is wrong,
// while editing finished rows breaks numbering, hashes or the stored text.
TEST(RecoveryLedger, ChainRules) {
  using Events = std::vector<Event>;
  auto rows_of = [](Events events, const std::function<void(Events&)>& change) {
    change(events);
    return chain(std::move(events));
  };
  // Changes rows after chaining and recomputes nothing itself; a case that needs a matching hash
  // uses `rewrite` in its change.
  auto edit_rows = [](std::vector<Row> rows, const std::function<void(std::vector<Row>&)>& change) {
    change(rows);
    return rows;
  };
  // A stored body replaced by other text, with its hash recomputed so only the text is at fault.
  auto rewrite = [](std::vector<Row>& rows, std::size_t i, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced. The assertion leaves just this lambda when the text
    // is not found, so the row then stays as it was and the test goes on with the failure
    // recorded.
    auto at = rows[i].body.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    rows[i].body.replace(at, from.size(), to);
    // The rows after `i` are not linked to the new hash. The cases here rewrite the last row of
    // their chain, so no second fault arises.
    rows[i].hash = core::sha256_hex(rows[i].body);
  };
  const Event fin = sample_financial(uuid_n(1), 2);
  const Event restore = sample_restore(uuid_n(2));
  const Event genesis = sample_genesis();
  // Some cases hold bodies that parse to the same event and have a correct hash, such as one with
  // a space after a colon or with the empty financial list written out. They are refused because
  // the stored text must be exactly what the serializer writes. Timestamps are looser: an offset
  // of Z or +01:00 is accepted although the append step writes "+00:00".
  struct Case {
    const char* why;
    std::vector<Row> rows;
    const char* code;
  } cases[] = {
      {"the valid history", chain(valid_history()), "OK"},
      {"genesis alone", chain({genesis}), "OK"},
      {"an empty table", {}, "RECOVERY_CHAIN_INVALID"},
      {"rows 1, 2, 4", edit_rows(chain({genesis, fin, closing_event(fin, true)}), [](auto& r) { r[2].seq = 4; }),
       "RECOVERY_CHAIN_INVALID"},
      {"a body's seq differing from its row", edit_rows(chain({genesis, fin}), [](auto& r) { r[1].seq = 3; }),
       "RECOVERY_CHAIN_INVALID"},
      {"two prepared events in a row", chain({genesis, fin, sample_financial(uuid_n(5), 2)}), "RECOVERY_CHAIN_INVALID"},
      {"a completed event after genesis", chain({genesis, closing_event(fin, true)}), "RECOVERY_CHAIN_INVALID"},
      {"financial prepared closed by restore completed",
       rows_of({genesis, fin, closing_event(fin, true)}, [](Events& e) { e[2].stage = "restore_completed"; }),
       "RECOVERY_CHAIN_INVALID"},
      {"genesis at seq 2", chain({genesis, genesis}), "RECOVERY_CHAIN_INVALID"},
      {"first event not genesis", chain({fin}), "RECOVERY_CHAIN_INVALID"},
      {"genesis with an actor", rows_of({genesis}, [](Events& e) { e[0].actor = kActor; }), "RECOVERY_CHAIN_INVALID"},
      {"closing event with another actor",
       rows_of({genesis, fin, closing_event(fin, true)}, [](Events& e) { e[2].actor = uuid_n(9); }),
       "RECOVERY_CHAIN_INVALID"},
      {"closing event with another target",
       rows_of({genesis, fin, closing_event(fin, true)}, [](Events& e) { e[2].target = std::string(64, 'f'); }),
       "RECOVERY_CHAIN_INVALID"},
      {"a prepared event with an actor that is no identifier",
       rows_of({genesis, fin}, [](Events& e) { e[1].actor = "admin"; }), "RECOVERY_CHAIN_INVALID"},
      {"another ledger id", rows_of({genesis, fin}, [](Events& e) { e[1].ledger_id = uuid_n(9); }),
       "RECOVERY_CHAIN_INVALID"},
      {"another database id", rows_of({genesis, fin}, [](Events& e) { e[1].database_id = uuid_n(9); }),
       "RECOVERY_CHAIN_INVALID"},
      {"an upper-case database id",
       rows_of({genesis}, [](Events& e) { e[0].database_id = "11111111-1111-4111-8111-11111111111A"; }),
       "RECOVERY_CHAIN_INVALID"},
      {"a before digest in upper case", rows_of({genesis}, [](Events& e) { e[0].before = std::string(64, 'A'); }),
       "RECOVERY_CHAIN_INVALID"},
      {"a previous hash that is not the last one",
       edit_rows(chain({genesis, fin}), [&](auto& r) { r = chain({genesis, fin}); rewrite(r, 1, r[0].hash, std::string(64, '0')); }),
       "RECOVERY_CHAIN_INVALID"},
      {"restore checkpoint of the right form", chain({genesis, restore}), "OK"},
      {"restore checkpoint with a reverse solidus",
       rows_of({genesis, restore}, [](Events& e) { e[1].checkpoint = "before-restore-a\\b.db"; }),
       "RECOVERY_CHAIN_INVALID"},
      {"restore checkpoint with a solidus",
       rows_of({genesis, restore}, [](Events& e) { e[1].checkpoint = "before-restore-a/b.db"; }),
       "RECOVERY_CHAIN_INVALID"},
      {"restore checkpoint with another suffix",
       rows_of({genesis, restore}, [](Events& e) { e[1].checkpoint = "before-restore-" + uuid_n(9) + ".bak"; }),
       "RECOVERY_CHAIN_INVALID"},
      {"a prepared event reusing the genesis operation",
       rows_of({genesis, fin}, [&](Events& e) { e[1].operation = genesis.operation; }), "RECOVERY_CHAIN_INVALID"},
      {"a prepared event reusing an earlier pair's operation",
       chain({genesis, fin, closing_event(fin, true), fin}), "RECOVERY_CHAIN_INVALID"},
      {"a timestamp ending in Z", rows_of({genesis}, [](Events& e) { e[0].timestamp = "2026-01-02T03:04:05Z"; }),
       "OK"},
      {"a timestamp at +01:00",
       rows_of({genesis}, [](Events& e) { e[0].timestamp = "2026-01-02T04:04:05+01:00"; }), "OK"},
      {"a timestamp without offset",
       rows_of({genesis}, [](Events& e) { e[0].timestamp = "2026-01-02T03:04:05"; }), "RECOVERY_CHAIN_INVALID"},
      {"a stored hash in upper case", edit_rows(chain({genesis}), [](auto& r) {
         // The cast avoids passing a negative char to toupper, which is undefined. The result
         // spells the same digest, but hashes are compared as lower-case text.
         for (auto& ch : r[0].hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       }),
       "RECOVERY_CHAIN_INVALID"},
      {"a body with another key order",
       edit_rows(chain({genesis}), [&](auto& r) { rewrite(r, 0, "{\"version\":1,\"database_id\"", "{\"database_id\""),
                                                 rewrite(r, 0, "\"commitments\":[]", "\"commitments\":[],\"version\":1"); }),
       "RECOVERY_CHAIN_INVALID"},
      {"a body with a space after a colon",
       edit_rows(chain({genesis}), [&](auto& r) { rewrite(r, 0, "\"version\":1", "\"version\": 1"); }),
       "RECOVERY_CHAIN_INVALID"},
      {"a body with the empty financial list written out",
       edit_rows(chain({genesis}), [&](auto& r) { rewrite(r, 0, "\"commitments\":[]", "\"commitments\":[],\"financial\":[]"); }),
       "RECOVERY_CHAIN_INVALID"},
      {"a body with an escaped solidus",
       edit_rows(chain({genesis, restore}), [&](auto& r) { rewrite(r, 1, "before-restore-", "before\\/restore-"); }),
       "RECOVERY_CHAIN_INVALID"},
      {"a body that fails the shape rule", rows_of({genesis}, [](Events& e) { e[0].version = 2; }),
       "RECOVERY_CHAIN_INVALID"},
  };
  RawLedger raw;
  for (const auto& c : cases) {
    // The rows must get past SQLite's own constraints, otherwise the case would say nothing about
    // verification.
    ASSERT_TRUE(raw.store(c.rows)) << c.why;
    EXPECT_EQ(raw.verify(), c.code) << c.why;
  }
}

TEST(RecoveryLedger, AnyChangedByteOfAnyStoredEventFailsTheChain) {
  const std::vector<Row> good = chain(valid_history());
  RawLedger raw;
  ASSERT_TRUE(raw.store(good));
  ASSERT_EQ(raw.verify(), "OK");
  int tried = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (bool in_hash : {false, true}) {
      const std::size_t length = in_hash ? good[i].hash.size() : good[i].body.size();
      for (std::size_t at = 0; at < length; ++at) {
        std::vector<Row> rows = good;
        std::string& text = in_hash ? rows[i].hash : rows[i].body;
        // Flipping one bit always changes the byte and keeps the length: '0' becomes '1' and 'a'
        // becomes 'c'. A changed hash thus still meets the 64-character check and gets as far as
        // verification.
        text[at] = static_cast<char>(text[at] ^ (text[at] == '0' ? 0x01 : 0x02));
        if (!raw.store(rows)) continue;  // SQLite itself refuses it (no longer JSON)
        ++tried;
        ASSERT_EQ(raw.verify(), "RECOVERY_CHAIN_INVALID") << "event " << i << (in_hash ? " hash" : " body") << " byte " << at;
      }
    }
  }
  // Guards against a run in which SQLite refused nearly everything. The six hashes give at most 6
  // x 64 = 384 attempts, so more than 600 changed bodies must have reached verification as well.
  EXPECT_GT(tried, 1000);
}

TEST(RecoveryLedger, LongChainsAreCheckedInBatchesWithTheSameAnswer) {
  // Several thousand rows: checked in batches on several threads, linked in order. A fault in
  // any batch, or between two, is found; the first fault in order decides.
  std::vector<Event> events = {sample_genesis()};
  // Operation `op` has its prepared event at index 2*op-1 and its closing event at 2*op, with
  // genesis at index 0. That makes 9001 rows, and every third operation is closed as not
  // completed.
  for (int op = 1; op <= 4500; ++op) {
    const Event fin = sample_financial(uuid_n(op), 2);
    events.push_back(fin);
    events.push_back(closing_event(fin, op % 3 != 0));
  }
  const std::vector<Row> good = chain(events);
  RawLedger raw;
  ASSERT_TRUE(raw.store(good));
  auto all = verify_ledger_chain(raw.db());
  ASSERT_TRUE(all) << all.error().code;
  ASSERT_EQ(all->size(), good.size());
  // Samples ten rows, 0 to 8973. The step is odd, so prepared and closing events take turns.
  for (std::size_t i = 0; i < good.size(); i += 997) {
    EXPECT_EQ((*all)[i].hash, good[i].hash) << i;
    EXPECT_EQ(*serialize_ledger_event((*all)[i].event), good[i].body) << i;
  }

  // The rows of a changed history, chained again so that only the change is at fault.
  auto changed = [&](const std::function<void(std::vector<Event>&)>& change) {
    std::vector<Event> e = events;
    change(e);
    std::vector<Row> rows = chain(std::move(e));
    return rows;
  };
  // The positions count on batches of 4096 rows, with indexes 4096 and 8192 starting the second
  // and third; another batch size would need other indexes. Index 8801 is the prepared event of
  // operation 4401 and 8802 its closing event: both get the reused id, so the pair still matches
  // and only the reuse is wrong. Index 8998 closes operation 4499.
  struct Case {
    const char* why;
    std::vector<Row> rows;
  } cases[] = {
      {"a prepared event in the third batch reusing the first operation's id",
       changed([](std::vector<Event>& e) { e[8801].operation = uuid_n(1); e[8802].operation = uuid_n(1); })},
      {"a closing event that does not repeat its prepared event, late in the chain",
       changed([](std::vector<Event>& e) { e[8998].before = kDigestB; })},
      {"a stored hash not of its body, in the last row", [&] {
         std::vector<Row> rows = good;
         // No row follows the last one, so no broken link can give this away; only comparing the
         // hash with its own body does.
         rows.back().hash = std::string(64, '0');
         return rows;
       }()},
      {"a row missing where two batches meet", [&] {
         std::vector<Row> rows = good;
         // Index 4096 holds seq 4097, so the numbering now jumps from 4096 to 4098 exactly at the
         // boundary.
         rows.erase(rows.begin() + 4096);
         return rows;
       }()},
      {"the previous hash broken in the first row of a batch", [&] {
         std::vector<Row> rows = good;
         Event e = *read_ledger_event(rows[8192].body);
         e.previous = std::string(64, 'f');
         rows[8192].body = *serialize_ledger_event(e);
         // With its hash recomputed the row is consistent in itself. What fails is its link to the
         // last row of the batch before, which a check within one batch would not see.
         rows[8192].hash = core::sha256_hex(rows[8192].body);
         return rows;
       }()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(raw.store(c.rows)) << c.why;
    EXPECT_EQ(raw.verify(), "RECOVERY_CHAIN_INVALID") << c.why;
  }

  // From a prefix in the middle of the long chain, the rows after it are checked the same way.
  ASSERT_TRUE(raw.store(std::vector<Row>(good.begin(), good.begin() + 3001)));
  // Only the prefix is wanted here. The 3001 rows end with the closing event of operation 1500, so
  // no operation is open where the prefix stops.
  auto first = verify_ledger_chain_after(raw.db(), std::nullopt, false);
  ASSERT_TRUE(first) << first.error().code;
  ASSERT_TRUE(raw.db().exec("BEGIN"));
  // Inserted directly, since `store` would first delete the rows that the prefix stands for.
  for (std::size_t i = 3001; i < good.size(); ++i) {
    auto st = raw.db().prepare("INSERT INTO events VALUES(?1,?2,?3)");
    ASSERT_TRUE(st && st->bind(1, good[i].seq) && st->bind(2, std::string_view(good[i].body)) &&
                st->bind(3, std::string_view(good[i].hash)) && st->run());
  }
  ASSERT_TRUE(raw.db().exec("COMMIT"));
  // The prefix is moved in with its set of operation ids, so `first->prefix` must not be used
  // afterwards.
  auto rest = verify_ledger_chain_after(raw.db(), std::move(first->prefix), true);
  ASSERT_TRUE(rest) << rest.error().code;
  EXPECT_FALSE(rest->from_start);
  // 9001 - 3001 = 6000 rows remain, the first being index 3001 with seq 3002.
  ASSERT_EQ(rest->entries.size(), good.size() - 3001);
  EXPECT_EQ(rest->entries.front().hash, good[3001].hash);
  EXPECT_EQ(rest->prefix.seq, static_cast<std::int64_t>(good.size()));
}

TEST(RecoveryLedger, SettledEventLookup) {
  RawLedger raw;
  ASSERT_TRUE(raw.store(chain(valid_history())));
  auto entries = verify_ledger_chain(raw.db());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 6u);
  const auto& e = *entries;
  EXPECT_TRUE(find_settled_event(e, 1, e[0].hash)) << "genesis";
  EXPECT_FALSE(find_settled_event(e, 2, e[1].hash)) << "a prepared event, even closed";
  EXPECT_TRUE(find_settled_event(e, 3, e[2].hash)) << "its closing event";
  EXPECT_TRUE(find_settled_event(e, 5, e[4].hash)) << "an aborted restore";
  EXPECT_FALSE(find_settled_event(e, 6, e[5].hash)) << "the open prepared event";
  EXPECT_FALSE(find_settled_event(e, 3, e[4].hash)) << "seq and hash of different events";
  // No row has seq 7, so a hash that belongs to a settled event does not help: seq and hash must
  // match in the same entry.
  EXPECT_FALSE(find_settled_event(e, 7, e[2].hash));
}

TEST(RecoveryLedger, VerifiedPrefixVerifiesOnlyWhatWasAppended) {
  TempDir t("quillance-ledger");
  ASSERT_TRUE(create_ledger(t.path(), genesis_event(kDigestA)));
  auto ledger = open_ledger(t.path());
  ASSERT_TRUE(ledger);
  auto genesis = verify_ledger_chain(*ledger);
  ASSERT_TRUE(genesis);
  // Gives a sample event the identities this ledger drew at creation; without them verification
  // would fail on the ids instead of the rule under test.
  auto same_ledger = [&](Event e) {
    e.database_id = genesis->front().event.database_id;
    e.ledger_id = genesis->front().event.ledger_id;
    return e;
  };
  std::vector<std::string> operations;
  // The operation ids are kept in order of use, so that the end of the test can reuse the very
  // first one.
  auto append_pair = [&] {
    operations.push_back(platform::new_uuid_text());
    auto p = append_ledger_event(*ledger, same_ledger(sample_financial(operations.back(), 2)));
    ASSERT_TRUE(p);
    ASSERT_TRUE(append_ledger_event(*ledger, closing_event(p->event, true)));
  };
  for (int i = 0; i < 20; ++i) append_pair();

  auto full = verify_ledger_chain_after(*ledger, std::nullopt);
  ASSERT_TRUE(full) << full.error().code;
  EXPECT_TRUE(full->from_start);
  // Genesis and 20 pairs make 41 rows. The five pairs added next are rows 42 to 51, and only those
  // ten may come back from the second call.
  EXPECT_EQ(full->entries.size(), 41u);
  EXPECT_EQ(full->prefix.seq, 41);

  for (int i = 0; i < 5; ++i) append_pair();
  // Passed as a copy, which leaves `full` intact; a caller that is done with its prefix can move
  // it instead.
  auto next = verify_ledger_chain_after(*ledger, full->prefix);
  ASSERT_TRUE(next) << next.error().code;
  EXPECT_FALSE(next->from_start);
  ASSERT_EQ(next->entries.size(), 10u);
  EXPECT_EQ(next->entries.front().event.seq, 42);
  EXPECT_EQ(next->prefix.seq, 51);
  // Nothing appended since: nothing to verify, the prefix stays.
  auto idle = verify_ledger_chain_after(*ledger, next->prefix);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->from_start);
  EXPECT_TRUE(idle->entries.empty());
  EXPECT_EQ(idle->prefix.hash, next->prefix.hash);

  // The rules still see the whole history: an operation id used before the prefix is refused
  // in an event after it.
  Event reused = same_ledger(sample_financial(operations.front(), 2));
  // The append accepts the reused id: it numbers, links and stores, and leaves the rules on
  // operations to verification.
  ASSERT_TRUE(append_ledger_event(*ledger, reused));
  // The id was first used in row 2, far before the prefix ends at 51. With only row 52 left to
  // check, the reuse shows up through the set of ids the prefix carries.
  EXPECT_EQ(code_of(verify_ledger_chain_after(*ledger, idle->prefix)), "RECOVERY_CHAIN_INVALID");
  EXPECT_EQ(code_of(verify_ledger_chain(*ledger)), "RECOVERY_CHAIN_INVALID");
}

TEST(RecoveryLedger, APrefixOfAnotherStateVerifiesFromTheStart) {
  RawLedger raw;
  ASSERT_TRUE(raw.store(chain(valid_history())));
  auto first = verify_ledger_chain_after(raw.db(), std::nullopt);
  ASSERT_TRUE(first);

  struct Case {
    const char* why;
    std::function<void(VerifiedPrefix&)> change;
  } cases[] = {
      {"another file", [](VerifiedPrefix& p) { p.inode += 1; }},
      {"a larger file than now", [](VerifiedPrefix& p) { p.size += 1 << 20; }},
      {"a last row whose hash is not stored", [](VerifiedPrefix& p) { p.hash = std::string(64, 'f'); }},
      {"a last row beyond the table", [](VerifiedPrefix& p) { p.seq = 99; }},
  };
  // Each case spoils one field in a fresh copy of a good prefix. An unusable prefix is no error:
  // the call succeeds, reports a start from the beginning and returns all six entries.
  for (const auto& c : cases) {
    VerifiedPrefix p = first->prefix;
    c.change(p);
    auto again = verify_ledger_chain_after(raw.db(), p);
    ASSERT_TRUE(again) << c.why;
    EXPECT_TRUE(again->from_start) << c.why;
    EXPECT_EQ(again->entries.size(), 6u) << c.why;
  }
  // An earlier row rewritten (same length) with the prefix's last row changed too: from the start,
  // where the change is found.
  std::vector<Row> rows = chain(valid_history());
  // Changes one letter inside a JSON string, so the row can still be stored but no longer matches
  // its hash. The sample event's body must contain this text, as the result of find is used
  // unchecked.
  rows[1].body[rows[1].body.find("FAC-2026-0001")] = 'G';
  // Row 6 is where the prefix ends. With another hash stored there the prefix no longer fits, so
  // verification goes back to row 1 and meets the altered row 2 first.
  rows[5].hash = std::string(64, 'e');
  ASSERT_TRUE(raw.store(rows));
  EXPECT_EQ(code_of(verify_ledger_chain_after(raw.db(), first->prefix)), "RECOVERY_CHAIN_INVALID");
}

}  // namespace
}  // namespace quillance::recovery::ledger_test
