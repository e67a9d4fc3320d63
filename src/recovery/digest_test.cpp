/*
 * Pins the database digest to exact input bytes and refusal codes, then checks that its different
 * ways of reading agree. Small in-memory databases fix the format; `digest_in_one_document`
 * computes the value by a second route and becomes the reference for databases too large to spell
 * out. File databases then compare one connection with several, outside a transaction, inside one,
 * and as a committed/current pair. A `DigestReport` is checked beside the value where a silent
 * fall back to one connection would still give the right digest and so hide that the split route
 * never ran.
 */
#include "recovery/digest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/query.hpp"
#include "core/requests.hpp"
#include "recovery/binding.hpp"
#include "recovery/test_events.hpp"
#include "state/change_log.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"

namespace quillance::recovery::digest_test {
namespace {

// The connection is moved out of the Result, so the caller owns the database, and its content goes
// when that connection closes. A failing statement is recorded with its SQL and message, but the
// test runs on.
core::Connection memory_db(const std::string& sql) {
  auto db = core::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  EXPECT_TRUE(db);
  if (!sql.empty()) {
    auto r = db->exec(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
  }
  return std::move(*db);
}

// Folds value and error code into one string, so a single comparison covers both outcomes. Where
// the result serves as a reference, the caller first checks for 64 characters; otherwise two equal
// error codes would pass for two equal digests.
std::string digest_or_code(core::Connection& db) {
  auto d = database_digest(db);
  return d ? *d : d.error().code;
}

// The digest by a second route: every table read whole with the JSON row reader, the whole input
// built as one document and written by the JSON library, then hashed.
std::string digest_in_one_document(core::Connection& db) {
  // SQLite compares text byte by byte unless told otherwise, so this ORDER BY gives the order the
  // digest uses: `Zeta` (0x5A) comes before `alpha` (0x61).
  auto tables = core::query_json(
      db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name", {});
  EXPECT_TRUE(tables);
  json input = json::array();
  for (const auto& t : *tables) {
    const std::string name = t["name"];
    // The name goes in unquoted, so this route serves only tables whose names are plain
    // identifiers; the refused names are tested by their codes instead.
    std::string sql = "SELECT * FROM " + name;
    // An exact, case-sensitive match: a table called `Settings` keeps its binding row here, as one
    // golden case expects of the digest too.
    if (name == "settings") sql += " WHERE key<>'financial_recovery_binding_v1'";
    sql += " ORDER BY rowid";
    auto rows = core::query_json(db, sql, {});
    EXPECT_TRUE(rows) << name;
    input.push_back(json::array({name, *rows}));
  }
  // Without an indent argument, dump() writes the compact form. The whole text is hashed in one
  // call, so no block or range boundary can influence this value.
  return core::sha256_hex(input.dump());
}

TEST(DatabaseDigest, GoldenInputs) {
  // `digest_or_code` takes a non-const reference, which a temporary cannot bind to. Dereferencing
  // the unique_ptr gives an lvalue that lives until the call has returned.
  EXPECT_EQ(digest_or_code(*std::make_unique<core::Connection>(memory_db(""))),
            "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945")
      << "no user table: the hash of the two bytes []";
  // Each case spells out its input and the test hashes it, so a new case needs no digest worked
  // out by hand. The literal hash above is what ties the chain to a known SHA-256 value.
  struct Case {
    const char* why;
    std::string sql;
    std::string input;  // the exact bytes that are hashed
  } cases[] = {
      {"no user table", "", "[]"},
      {"an empty table is a pair with no rows", "CREATE TABLE t(a);", "[[\"t\",[]]]"},
      {"members in byte order of the column names, whatever the declared order",
       "CREATE TABLE t(b,a); INSERT INTO t VALUES(1,'x');", "[[\"t\",[{\"a\":\"x\",\"b\":1}]]]"},
      {"the same values under the other column order",
       "CREATE TABLE t(a,b); INSERT INTO t VALUES('x',1);", "[[\"t\",[{\"a\":\"x\",\"b\":1}]]]"},
      {"integers beyond 2^53-1 enter as decimal texts",
       "CREATE TABLE n(v); INSERT INTO n VALUES(9007199254740991),(9007199254740992),(-9007199254740991),"
       "(-9007199254740992),(0),(-5);",
       "[[\"n\",[{\"v\":9007199254740991},{\"v\":\"9007199254740992\"},{\"v\":-9007199254740991},"
       "{\"v\":\"-9007199254740992\"},{\"v\":0},{\"v\":-5}]]]"},
      {"BLOB and NULL enter as null", "CREATE TABLE b(x,y); INSERT INTO b VALUES(x'00ff',NULL);",
       "[[\"b\",[{\"x\":null,\"y\":null}]]]"},
      {"texts escaped by the compact rules",
       "CREATE TABLE s(v); INSERT INTO s VALUES(char(9)||'/'||char(127)||'\"\\é'||char(31)||char(10));",
       "[[\"s\",[{\"v\":\"\\t/\x7f\\\"\\\\é\\u001f\\n\"}]]]"},
      {"tables in byte order: Zeta before alpha", "CREATE TABLE alpha(v); CREATE TABLE Zeta(v);",
       "[[\"Zeta\",[]],[\"alpha\",[]]]"},
      {"rows in rowid order", "CREATE TABLE r(v); INSERT INTO r(rowid,v) VALUES(3,'c'),(1,'a'),(2,'b');",
       "[[\"r\",[{\"v\":\"a\"},{\"v\":\"b\"},{\"v\":\"c\"}]]]"},
      {"indexes, views and triggers take no part",
       "CREATE TABLE t(b,a); INSERT INTO t VALUES(1,'x'); CREATE INDEX ti ON t(a); CREATE VIEW tv AS SELECT a FROM t;"
       "CREATE TRIGGER tt AFTER INSERT ON t BEGIN SELECT 1; END;",
       "[[\"t\",[{\"a\":\"x\",\"b\":1}]]]"},
      {"the binding row of settings is left out, every other row kept",
       "CREATE TABLE settings(key TEXT PRIMARY KEY,value TEXT NOT NULL); INSERT INTO settings VALUES('a','1'),"
       "('financial_recovery_binding_v1','{}'),('z','2');",
       "[[\"settings\",[{\"key\":\"a\",\"value\":\"1\"},{\"key\":\"z\",\"value\":\"2\"}]]]"},
      {"only the table named settings in lower case leaves it out",
       "CREATE TABLE Settings(key,value); INSERT INTO Settings VALUES('financial_recovery_binding_v1','{}');",
       "[[\"Settings\",[{\"key\":\"financial_recovery_binding_v1\",\"value\":\"{}\"}]]]"},
      {"column names in byte order, non-ASCII after ASCII", "CREATE TABLE c(\"é\",z,\"Y\"); INSERT INTO c VALUES(1,2,3);",
       "[[\"c\",[{\"Y\":3,\"z\":2,\"é\":1}]]]"},
  };
  for (const auto& c : cases) {
    core::Connection db = memory_db(c.sql);
    // The first check fixes the digest's bytes. The second, on the same database, shows that the
    // one-document route gives that value too, which is what lets later tests use it as their
    // reference without spelling out the input.
    EXPECT_EQ(digest_or_code(db), core::sha256_hex(c.input)) << c.why;
    EXPECT_EQ(digest_or_code(db), digest_in_one_document(db)) << c.why;
  }
}

// Where two things are refused, the code shows which one wins. A refused table name ends the
// reading at its place in name order: `A-b` comes before the REAL in `c`, but after the one in
// `A`. A column name that is not UTF-8 does not end it there: the REAL in the later table `u` is
// still found and gives the code.
TEST(DatabaseDigest, RefusedContent) {
  struct Case {
    const char* why;
    std::string sql;
    const char* code;
  } cases[] = {
      {"a REAL value in any row", "CREATE TABLE a(v); CREATE TABLE b(v); INSERT INTO b VALUES(1),(2.5);",
       "STORAGE_ERROR"},
      {"a hyphen in a table name", "CREATE TABLE \"a-b\"(v);", "RECOVERY_DATABASE_INVALID"},
      {"a space in a table name", "CREATE TABLE \"a b\"(v);", "RECOVERY_DATABASE_INVALID"},
      {"a quotation mark in a table name", "CREATE TABLE \"a\"\"b\"(v);", "RECOVERY_DATABASE_INVALID"},
      {"a table without rowid", "CREATE TABLE w(k PRIMARY KEY) WITHOUT ROWID;", "STORAGE_ERROR"},
      {"a REAL in a table read before a refused name",
       "CREATE TABLE A(v); INSERT INTO A VALUES(0.5); CREATE TABLE \"b-c\"(v);", "STORAGE_ERROR"},
      {"a refused name before a REAL in a later table",
       "CREATE TABLE \"A-b\"(v); CREATE TABLE c(v); INSERT INTO c VALUES(0.5);", "RECOVERY_DATABASE_INVALID"},
      {"a column name that is not UTF-8", "CREATE TABLE t(\"\xff\");", "RECOVERY_STORAGE_ERROR"},
      {"a column name that is not UTF-8 before a REAL in a later table",
       "CREATE TABLE t(\"\xff\"); CREATE TABLE u(v); INSERT INTO u VALUES(0.5);", "STORAGE_ERROR"},
  };
  for (const auto& c : cases) {
    core::Connection db = memory_db(c.sql);
    EXPECT_EQ(digest_or_code(db), c.code) << c.why;
  }
}

TEST(DatabaseDigest, FollowsContentButNotTheBinding) {
  core::Connection db = quillance::testing::migrated_db();
  const std::string fresh = digest_or_code(db);
  // Must stop the test on failure: an error code would equal itself in the comparisons below, and
  // they would pass without any digest having been computed.
  ASSERT_EQ(fresh.size(), 64u) << fresh;
  EXPECT_EQ(fresh, digest_in_one_document(db));

  // The two writes differ in seq, in the 64-character text and in the last argument, so neither
  // the first binding nor a replaced one may show in the digest.
  Event bound = testing::sample_genesis();
  bound.seq = 1;
  ASSERT_TRUE(write_recovery_binding(db, bound, std::string(64, 'a'), std::nullopt));
  EXPECT_EQ(digest_or_code(db), fresh) << "writing the binding";
  bound.seq = 7;
  ASSERT_TRUE(write_recovery_binding(db, bound, std::string(64, 'b'), "x"));
  EXPECT_EQ(digest_or_code(db), fresh) << "rewriting the binding";

  // Index, trigger and view all hang on `settings`, a table that is hashed. They change the schema
  // but no row of any table, so the value has to stay.
  ASSERT_TRUE(db.exec("CREATE INDEX extra_index ON settings(value)"));
  EXPECT_EQ(digest_or_code(db), fresh) << "an index added";
  ASSERT_TRUE(db.exec("CREATE TRIGGER extra_trigger AFTER INSERT ON settings BEGIN SELECT 1; END"));
  EXPECT_EQ(digest_or_code(db), fresh) << "a trigger added";
  ASSERT_TRUE(db.exec("CREATE VIEW extra_view AS SELECT key FROM settings"));
  EXPECT_EQ(digest_or_code(db), fresh) << "a view added";

  // Inside a transaction the digest sees its own rows; rolled back, the old digest is back.
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE; UPDATE settings SET value='{}' WHERE key='preferences';"));
  const std::string changed = digest_or_code(db);
  // Also proves that the UPDATE found its row: had no `preferences` row existed, or had it already
  // held '{}', the two digests would be equal.
  EXPECT_NE(changed, fresh) << "another row of settings";
  EXPECT_EQ(changed, digest_in_one_document(db));
  ASSERT_TRUE(db.exec("ROLLBACK"));
  EXPECT_EQ(digest_or_code(db), fresh);

  // An empty table still adds its pair `["zz_new",[]]` to the input, so the digest follows the set
  // of tables as well as their rows.
  ASSERT_TRUE(db.exec("CREATE TABLE zz_new(v)"));
  EXPECT_NE(digest_or_code(db), fresh) << "an empty table added";
}

TEST(DatabaseDigest, StreamingAgreesWithTheOneDocumentRoute) {
  // Enough rows and long texts to pass the writer's flush size many times, in several tables,
  // with every kind of value.
  core::Connection db = quillance::testing::migrated_db();
  // The notes alone come to about 380 KB against a flush size of 65536 bytes. `amount` reaches
  // 3000 * 9007199254 = 27021597762000, still below 2^53 and so a JSON number, while the value in
  // `after_big` lies beyond the limit and enters as text. The random blobs do not make the value
  // vary, since a BLOB is hashed as null.
  ASSERT_TRUE(db.exec(
      "CREATE TABLE big(id INTEGER PRIMARY KEY, label TEXT, amount INTEGER, data BLOB, note TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
      "INSERT INTO big SELECT i, 'row ' || i || char(9) || 'é\"\\', i*9007199254, randomblob(8), "
      "CASE WHEN i%7=0 THEN NULL ELSE printf('%.*c', i%300, 'x') END FROM n;"
      "CREATE TABLE after_big(k TEXT, v INTEGER); INSERT INTO after_big VALUES('x', -9007199254740993);"));
  const std::string streamed = digest_or_code(db);
  ASSERT_EQ(streamed.size(), 64u) << streamed;
  EXPECT_EQ(streamed, digest_in_one_document(db));
  // Text that is not UTF-8 enters as the row reader repairs it, on both routes.
  ASSERT_TRUE(db.exec("INSERT INTO after_big VALUES(CAST(x'61ff62' AS TEXT), 1)"));
  EXPECT_EQ(digest_or_code(db), digest_in_one_document(db));
}

TEST(DatabaseDigest, LargeFileInsideAndOutsideATransaction) {
  // A database file of several megabytes in the program's journal mode, tables of very different
  // sizes: the digest outside a transaction, inside one, and by the one-document route agree.
  quillance::testing::TempDir dir("quillance-digest");
  const std::string path = dir.file("big.db");
  auto opened = core::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened);
  core::Connection& db = *opened;
  // `b_big` holds 4000 texts of 2400 to 2499 characters, about 9.8 MB, which is what carries the
  // file past the size asserted below. The tables around it put a one-row, a medium, an empty and
  // a filtered table into the same digest.
  ASSERT_TRUE(db.exec(
      "PRAGMA journal_mode=WAL; CREATE TABLE a_small(v); INSERT INTO a_small VALUES('first');"
      "CREATE TABLE b_big(id INTEGER PRIMARY KEY, label TEXT, n INTEGER, pad TEXT);"
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<4000) "
      "INSERT INTO b_big SELECT i, 'é ' || i, i * 7919, printf('%.*c', 2400 + i % 100, 'p') FROM k;"
      "CREATE TABLE c_mid(x, y); WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<2000) "
      "INSERT INTO c_mid SELECT printf('%.*c', 100, 'm'), i FROM k;"
      "CREATE TABLE d_empty(v); CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
      "INSERT INTO settings VALUES('a','1'),('financial_recovery_binding_v1','{}');"));
  ASSERT_GT(std::filesystem::file_size(path), 8u << 20);

  const std::string outside = digest_or_code(db);
  ASSERT_EQ(outside.size(), 64u) << outside;
  EXPECT_EQ(outside, digest_in_one_document(db));
  // This overload is told nothing of touched rows, so with a transaction open the digest is read
  // on the caller's connection alone, and has to equal the value taken outside.
  ASSERT_TRUE(db.exec("BEGIN"));
  EXPECT_EQ(digest_or_code(db), outside) << "inside a transaction";
  ASSERT_TRUE(db.exec("ROLLBACK"));

  // Refusals in a later table.
  ASSERT_TRUE(db.exec("INSERT INTO c_mid VALUES('r', 0.5)"));
  // `c_mid` comes after `b_big` in name order, so the refusal arrives when megabytes have already
  // been hashed; the caller must get the code and no partial digest.
  EXPECT_EQ(digest_or_code(db), "STORAGE_ERROR");
  ASSERT_TRUE(db.exec("DELETE FROM c_mid WHERE y=0.5; CREATE TABLE \"e-x\"(v);"));
  EXPECT_EQ(digest_or_code(db), "RECOVERY_DATABASE_INVALID");
  // Changes one short label in the last but one row of the big table, so a reading that stopped
  // early or dropped the tail would still give the old value.
  ASSERT_TRUE(db.exec("DROP TABLE \"e-x\"; UPDATE b_big SET label='changed' WHERE id=3999;"));
  const std::string changed = digest_or_code(db);
  EXPECT_NE(changed, outside);
  ASSERT_TRUE(db.exec("BEGIN"));
  EXPECT_EQ(digest_or_code(db), changed);
  ASSERT_TRUE(db.exec("ROLLBACK"));
}

TEST(DatabaseDigest, ReadOnSeveralConnectionsGivesTheSameValue) {
  // Ranges of seven rowids, four readers and a queue bound of one byte, so that every table of
  // any size is cut, readers run ahead of the hash and wait for it.
  quillance::testing::TempDir dir("quillance-digest-split");
  const std::string path = dir.file("split.db");
  auto opened = core::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened);
  core::Connection& db = *opened;
  // With ranges of seven, `b_big` (1500 rows) gives 215 chunks and `settings` (30 rows) five, the
  // binding row at rowid 15 opening the third. `c_sparse` spans all 2^64 rowids, so the limit of
  // 4096 chunks per table widens its ranges to 2^64 / 4096 + 1 = 2^52 + 1 rowids. That span does
  // not fit in 64 bits, so this table also exercises the 128-bit arithmetic of the planning.
  ASSERT_TRUE(db.exec(
      "PRAGMA journal_mode=WAL; CREATE TABLE a_small(v); INSERT INTO a_small VALUES('first');"
      "CREATE TABLE b_big(id INTEGER PRIMARY KEY, label TEXT, n INTEGER, pad TEXT, data BLOB);"
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<1500) "
      "INSERT INTO b_big SELECT i, 'é ' || i || char(10) || '\"', i * 9007199254, printf('%.*c', i % 900, 'p'),"
      " randomblob(4) FROM k;"
      // rowids with gaps so wide that most ranges are empty, and a row at each end of the range
      "CREATE TABLE c_sparse(v); INSERT INTO c_sparse(rowid,v) VALUES(-9223372036854775808,'low'),(5,'five'),"
      "(1099511627776,'big'),(9223372036854775807,'high');"
      // a column taking the name rowid: ordered by that column, never cut
      "CREATE TABLE d_rowid_column(rowid TEXT, v); WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k "
      "WHERE i<40) INSERT INTO d_rowid_column SELECT 'r' || (41 - i), i FROM k;"
      "CREATE TABLE e_empty(v);"
      // the binding row in the middle of a table that is cut
      "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT); WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL "
      "SELECT i+1 FROM k WHERE i<30) INSERT INTO settings SELECT 'k' || i, 'v' || i FROM k;"
      "UPDATE settings SET key='financial_recovery_binding_v1' WHERE key='k15';"));

  // A minimum of 0 bytes lets a file of this size take the split route, which otherwise turns
  // small files away. One thread in `single` rules that route out, since it needs at least two.
  DigestTuning split;
  split.threads = 4;
  split.rows_per_chunk = 7;
  split.min_file_bytes = 0;
  split.max_buffered_bytes = 1;
  DigestTuning single;
  single.threads = 1;
  auto digest_with = [&](const DigestTuning& tuning, DigestReport* report = nullptr) {
    auto d = database_digest(db, tuning, report);
    return d ? *d : d.error().code;
  };

  DigestReport report;
  const std::string one = digest_with(single, &report);
  ASSERT_EQ(one.size(), 64u) << one;
  EXPECT_EQ(report.readers, 0u);
  EXPECT_EQ(one, digest_in_one_document(db));
  EXPECT_EQ(digest_with(split, &report), one);
  // Both routes give the same digest by design, so only the report can tell that four readers took
  // part.
  EXPECT_EQ(report.readers, 4u) << "the split route must have run, not the fallback";
  EXPECT_GT(report.chunks, 1500u / 7) << "big tables are cut into ranges";
  // Readers held back by a full queue and let go as it drains, whatever the bound and the
  // number of readers against the one hashing thread.
  for (const auto& [threads, bound] : {std::pair<unsigned, std::size_t>{2, 9000}, {8, 20000}, {8, 1},
                                       {3, std::size_t{1} << 20}}) {
    // Readers are woken once the queues fall to half the bound: 4500 bytes for 9000, 10000 for
    // 20000. With a bound of 1 that half is 0, and a waiting reader goes on only when its chunk
    // has become the head or nothing is queued behind the head.
    DigestTuning tuning = split;
    tuning.threads = threads;
    tuning.max_buffered_bytes = bound;
    EXPECT_EQ(digest_with(tuning, &report), one) << threads << " readers, " << bound << " bytes queued";
    EXPECT_EQ(report.readers, threads);
  }

  // With a transaction open the caller's own rows count: read on its connection alone.
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE; UPDATE b_big SET label='changed' WHERE id=700;"));
  // Other connections would still see row 700 with its old label, and no touched rows are passed
  // to say so; hence the report must show no readers.
  const std::string inside = digest_with(split, &report);
  EXPECT_EQ(report.readers, 0u);
  EXPECT_NE(inside, one);
  EXPECT_EQ(inside, digest_in_one_document(db));
  ASSERT_TRUE(db.exec("COMMIT"));
  EXPECT_EQ(digest_with(split, &report), inside) << "the same state, committed, read on several connections";
  EXPECT_EQ(report.readers, 4u);

  // Refusals come out as the single connection gives them.
  ASSERT_TRUE(db.exec("INSERT INTO b_big(id,data) VALUES(1499000, 0.5)"));
  // The new id stretches the table to 1499000 rowids, so ranges widen to 1499000 / 4096 + 1 = 366
  // and the last one runs from 1498771 to 1499000. Its reader fails and stops the others; the
  // caller's connection then reads alone and supplies the code.
  EXPECT_EQ(digest_with(split), "STORAGE_ERROR") << "a REAL in the last range of a cut table";
  ASSERT_TRUE(db.exec("DELETE FROM b_big WHERE id=1499000; CREATE TABLE \"f-x\"(v);"));
  EXPECT_EQ(digest_with(split), "RECOVERY_DATABASE_INVALID");
  ASSERT_TRUE(db.exec("DROP TABLE \"f-x\"; CREATE TABLE g_without_rowid(k PRIMARY KEY) WITHOUT ROWID;"));
  // Compared with the single connection instead of a literal: what matters is that planning gives
  // up on a table it cannot order by rowid and leaves the answer to that connection.
  EXPECT_EQ(digest_with(split), digest_with(single)) << "a table without rowid";
  ASSERT_TRUE(db.exec("DROP TABLE g_without_rowid; CREATE TEMP TABLE b_big(v);"));
  // On the caller's connection the bare name `b_big` now means the temporary table, which no other
  // connection can see, so readers would hash different rows.
  EXPECT_EQ(digest_with(split, &report), digest_with(single)) << "a temporary table in front of a file table";
  EXPECT_EQ(report.readers, 0u);
}

// Inside a write transaction, with the rows it touched named by the change log: the ranges
// holding them are read on the caller's connection, every other range on connections that see
// only what is committed, and the value is the one the caller's connection alone gives.
TEST(DatabaseDigest, InsideATransactionTheTouchedRangesComeFromTheCallersConnection) {
  quillance::testing::TempDir dir("quillance-digest-open");
  const std::string path = dir.file("open.db");
  auto opened = core::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened);
  core::Connection& db = *opened;
  ASSERT_TRUE(db.exec(
      "PRAGMA journal_mode=WAL; CREATE TABLE a_small(v); INSERT INTO a_small VALUES('first');"
      "CREATE TABLE b_big(id INTEGER PRIMARY KEY, label TEXT);"
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<1500) "
      "INSERT INTO b_big SELECT i, 'row ' || i FROM k;"
      "CREATE TABLE c_sparse(v); INSERT INTO c_sparse(rowid,v) VALUES(5,'five'),(1099511627776,'big');"
      "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
      "INSERT INTO settings VALUES('commercial','{}'),('financial_recovery_binding_v1','b0');"
      // as the program's connection runs: the log keeps track only of commits under foreign keys
      "PRAGMA foreign_keys=ON;"));
  // Attached once the tables are filled and before the first round, so the log follows each
  // transaction whose rows are asked for below.
  state::ChangeLog log;
  ASSERT_TRUE(log.attach(db));

  DigestTuning split;
  split.threads = 4;
  split.rows_per_chunk = 7;
  split.min_file_bytes = 0;
  split.max_buffered_bytes = 1;
  DigestTuning single;
  single.threads = 1;
  const auto value = [](const core::Result<std::string>& d) { return d ? *d : d.error().code; };

  // A fixed seed repeats the same rounds on each run. The generator's sequence is set by the C++
  // standard and `pick` takes a plain remainder, whereas the library's distributions may differ
  // between platforms.
  std::mt19937 rng(20261214);
  const auto pick = [&](int n) { return static_cast<std::int64_t>(rng() % static_cast<unsigned>(n)); };
  int hidden = 0;  // rounds where the committed view alone would have given another value
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Taken before BEGIN on one connection; it is the reference for the pair's `committed` value
    // at the end of the round.
    const std::string before_begin = value(database_digest(db, single));
    ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
    for (std::int64_t k = 1 + pick(4); k > 0; --k) {
      switch (pick(6)) {
        // Ids run to 1600 while the table starts with 1500 rows, so some updates and deletes touch
        // nothing. The replacing insert below reaches 1700, so it can also add rows past the
        // committed end of the table; such rows exist only in the caller's view, on which the
        // ranges are therefore cut.
        case 0: ASSERT_TRUE(core::execute(db, "UPDATE b_big SET label=label||'+' WHERE id=?1", {1 + pick(1600)})); break;
        case 1: ASSERT_TRUE(core::execute(db, "DELETE FROM b_big WHERE id=?1", {1 + pick(1600)})); break;
        case 2: ASSERT_TRUE(core::execute(db, "INSERT OR REPLACE INTO b_big VALUES(?1,'new')", {1 + pick(1700)})); break;
        case 3: ASSERT_TRUE(db.exec("INSERT INTO a_small VALUES('more')")); break;
        // The shift binds tighter than the OR, and the picked number fills only the low 20 bits,
        // so the rowid is 2^41 plus 0 to 1048575. That lies beyond the committed 2^40 row and
        // stretches the table's range widely.
        case 4: ASSERT_TRUE(core::execute(db, "INSERT INTO c_sparse(rowid,v) VALUES(?1,'far')",
                                           {std::int64_t{1} << 41 | pick(1 << 20)})); break;
        default:
          // The binding is left out of the digest whichever connection reads it.
          ASSERT_TRUE(db.exec("UPDATE settings SET value=value||'!' WHERE key='financial_recovery_binding_v1'"));
      }
    }
    // Must be asked for while the transaction is still open, as the rows describe the difference
    // between the caller's view and the committed one.
    const auto rows = log.open_transaction_rows();
    ASSERT_TRUE(rows);
    // The caller's connection sees its own changes, so its reading alone is the reference; the
    // one-document route confirms it on the same open transaction.
    const std::string truth = value(database_digest(db, single));
    ASSERT_EQ(truth.size(), 64u) << truth;
    EXPECT_EQ(truth, digest_in_one_document(db));
    DigestReport report;
    EXPECT_EQ(value(database_digest(db, split, *rows, &report)), truth);
    EXPECT_EQ(report.readers, 4u) << "the split route must have run, not the fallback";
    // An empty map claims that nothing was touched, so no range is marked as the caller's own and
    // the readers supply committed rows throughout. The value differs from `truth` only if the
    // round changed something the digest covers; a round that touched just the binding or absent
    // ids does not count.
    if (value(database_digest(db, split, OpenRows{}, nullptr)) != truth) ++hidden;
    // Both digests of a financial write from one reading: the committed one is what the caller
    // saw before BEGIN. Also without the log's rows (two readings) and on one connection.
    for (const OpenRows* named : {&*rows, static_cast<const OpenRows*>(nullptr)}) {
      for (const DigestTuning* tuning : {&split, &single}) {
        DigestReport pair_report;
        auto pair = database_digest_pair(db, named, *tuning, &pair_report);
        ASSERT_TRUE(pair) << pair.error().code;
        EXPECT_EQ(pair->committed, before_begin) << (named ? "rows named" : "no rows") << ", threads " << tuning->threads;
        EXPECT_EQ(pair->current, truth) << (named ? "rows named" : "no rows") << ", threads " << tuning->threads;
        // Only this combination promises a single split reading. The other three are held to their
        // values alone.
        if (named != nullptr && tuning == &split) {
          EXPECT_EQ(pair_report.readers, 4u) << "one reading, split";
        }
      }
    }
    // About one round in three is undone, so the next round starts from either outcome, and the
    // log has to begin afresh after a rollback as well as after a commit.
    ASSERT_TRUE(db.exec(pick(3) == 0 ? "ROLLBACK" : "COMMIT"));
  }
  // Guards the test itself: if few rounds changed visible content, reading everything from the
  // committed view would pass unnoticed. More than half of the 40 rounds have to tell the two
  // views apart.
  EXPECT_GT(hidden, 20) << "the rounds must change what the committed view shows";
}

TEST(DatabaseDigest, FinancialTablesEmpty) {
  // One column is enough, since only the presence of a row counts. Each of the four tables is
  // filled alone in one case, so a table left out of the check would show up; the first case holds
  // a row in an unrelated table, which must not count.
  struct Case {
    const char* why;
    std::string sql;
    bool empty;
  } cases[] = {
      {"none of the four tables exists", "CREATE TABLE other(v); INSERT INTO other VALUES(1);", true},
      {"all four exist and are empty",
       "CREATE TABLE commercial_documents(v); CREATE TABLE sales_orders(v); CREATE TABLE delivery_notes(v);"
       "CREATE TABLE payments(v);",
       true},
      {"some exist, all empty", "CREATE TABLE payments(v); CREATE TABLE sales_orders(v);", true},
      {"a draft document", "CREATE TABLE commercial_documents(v); INSERT INTO commercial_documents VALUES(1);", false},
      {"a draft delivery note", "CREATE TABLE delivery_notes(v); INSERT INTO delivery_notes VALUES(1);", false},
      {"a sales order", "CREATE TABLE sales_orders(v); INSERT INTO sales_orders VALUES(1);", false},
      {"a payment only", "CREATE TABLE payments(v); INSERT INTO payments VALUES(1);", false},
  };
  for (const auto& c : cases) {
    core::Connection db = memory_db(c.sql);
    auto r = financial_tables_empty(db);
    ASSERT_TRUE(r) << c.why;
    EXPECT_EQ(*r, c.empty) << c.why;
  }
  // The hand-made tables above share only their names with the real ones. The migrated schema
  // shows that the check also runs there and that the migrations put no row into the four tables.
  core::Connection migrated = quillance::testing::migrated_db();
  auto fresh = financial_tables_empty(migrated);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(*fresh) << "a freshly migrated database";
}

}  // namespace
}  // namespace quillance::recovery::digest_test
