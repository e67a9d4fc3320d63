#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/test_fixtures.hpp"

namespace quillance::database {
namespace {

using namespace testing;

// A table with every kind of index the parts read on their own (plain, unique, several keys,
// partial) and ones they leave to SQLite (a NOCASE unique key; a partial index SQLite would
// search rather than read whole, which takes its table's other index with it), with
// neighbouring equal keys, NULL keys and an integer/real pair of equal value.
constexpr const char* kSchema =
    "CREATE TABLE items(id TEXT PRIMARY KEY, code TEXT NOT NULL, kind TEXT NOT NULL, amount INTEGER, note TEXT);"
    "CREATE INDEX items_kind ON items(kind, amount);"
    "CREATE UNIQUE INDEX items_code ON items(code);"
    "CREATE INDEX items_noted ON items(note) WHERE note <> 'n0';"
    "CREATE TABLE lines(n INTEGER PRIMARY KEY, item TEXT, qty INTEGER);"
    "CREATE INDEX lines_item ON lines(item);"
    "CREATE TABLE tags(name TEXT NOT NULL);"
    "CREATE UNIQUE INDEX tags_name ON tags(name COLLATE NOCASE);"
    "CREATE TABLE plain(x);"
    "CREATE TABLE marks(m TEXT, n INTEGER);"
    "CREATE INDEX marks_m ON marks(m) WHERE m IS NOT NULL;"
    "CREATE INDEX marks_n ON marks(n);";

void fill(core::Connection& db) {
  exec_or_throw(db, kSchema);
  exec_or_throw(db, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<300) "
                    "INSERT INTO items SELECT 'id'||i, 'C'||i, CASE i%3 WHEN 0 THEN 'a' WHEN 1 THEN 'b' ELSE 'c' END, "
                    "CASE WHEN i%7=0 THEN NULL WHEN i%11=0 THEN 5.0 ELSE i%5 END, "
                    "CASE WHEN i%2=0 THEN 'n'||(i%4) END FROM k");
  exec_or_throw(db, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<500) "
                    "INSERT INTO lines(item,qty) SELECT 'id'||(i%300+1), i FROM k");
  exec_or_throw(db, "INSERT INTO tags VALUES('red'),('Green'),('blue');"
                    "INSERT INTO marks VALUES('a',1),(NULL,2),('c',NULL)");
}

bool whole_check_ok(core::Connection& db) {
  auto st = db.prepare("PRAGMA integrity_check");
  auto row = st->step();
  return row && *row && st->column_text(0) == "ok";
}

// Whether every part passes, and then every index agrees with its table's shared reading. The
// quick check, which stands beside the parts, is left out: what they must find is what it does
// not.
bool parts_ok(core::Connection& db) {
  auto parts = integrity_parts(db);
  if (!parts) throw std::runtime_error("no parts");
  bool ok = true;
  for (const auto& part : *parts) ok = integrity_part_ok(db, part) && ok;
  for (const auto& part : *parts) ok = integrity_part_agrees(part) && ok;
  return ok;
}

// Rewrites an index's stored definition without rebuilding it, as damage on disk would leave an
// index that no longer holds what its definition says; the file is reopened to take it.
void redefine(const std::string& path, const std::string& index, const std::string& sql) {
  {
    core::Connection db = raw_open(path);
    int off = -1;
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 0, &off);
    exec_or_throw(db, "PRAGMA writable_schema=ON");
    auto st = db.prepare("UPDATE sqlite_master SET sql=?1 WHERE type='index' AND name=?2");
    if (!st || !st->bind_all({sql, index}) || !st->run()) throw std::runtime_error("redefine " + index);
  }
}

TEST(IntegrityParts, EachIndexIsAPartAndASoundFilePasses) {
  TempDir dir;
  const std::string path = dir.file("sound.db");
  {
    core::Connection db = raw_open(path);
    fill(db);
  }
  core::Connection db = raw_open(path);
  auto parts = integrity_parts(db);
  ASSERT_TRUE(parts);
  std::set<std::string> indexes, whole, read_once;
  for (const auto& part : *parts) {
    if (!part.pragma.empty()) {
      whole.insert(part.pragma);
    } else if (part.index.empty()) {
      read_once.insert(part.table);
    } else {
      indexes.insert(part.index);
    }
    EXPECT_TRUE(integrity_part_ok(db, part)) << part.index << part.pragma;
  }
  for (const auto& part : *parts) EXPECT_TRUE(integrity_part_agrees(part)) << part.index;
  EXPECT_EQ(indexes, (std::set<std::string>{"items_code", "items_kind", "items_noted", "lines_item",
                                            "sqlite_autoindex_items_1"}));
  // The NOCASE key and the searched partial index are compared by SQLite's own check of their
  // tables.
  EXPECT_EQ(whole, (std::set<std::string>{"PRAGMA integrity_check(\"marks\")", "PRAGMA integrity_check(\"tags\")"}));
  // Only a table with more than one index has a reading of its own; `lines`, with one, is read by
  // its index's part.
  EXPECT_EQ(read_once, std::set<std::string>{"items"});
  EXPECT_TRUE(whole_check_ok(db));
}

// Every damage that SQLite's whole check finds in an index, the parts find too.
TEST(IntegrityParts, FindWhatTheWholeCheckFindsInIndexes) {
  struct Case {
    const char* name;
    const char* index;
    const char* sql;
  };
  const Case cases[] = {
      // Entries built over one column, read as another: rows missing from the index.
      {"another key", "items_kind", "CREATE INDEX items_kind ON items(kind, id)"},
      // Keys in another order than the entries: a row's entry is not where it should be.
      {"keys swapped", "lines_item", "CREATE INDEX lines_item ON lines(qty)"},
      // A plain index called unique while its keys repeat.
      {"unique in name only", "items_kind", "CREATE UNIQUE INDEX items_kind ON items(kind, amount)"},
      // A partial index whose condition now admits rows it holds no entry for.
      {"partial widened", "items_noted", "CREATE INDEX items_noted ON items(note) WHERE 1"},
      // A full index called partial: it holds entries for rows it should not.
      {"entries left over", "lines_item", "CREATE INDEX lines_item ON lines(item) WHERE qty>250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("damaged.db");
    {
      core::Connection db = raw_open(path);
      fill(db);
    }
    redefine(path, c.index, c.sql);
    core::Connection db = raw_open(path);
    EXPECT_FALSE(whole_check_ok(db)) << "the damage must be one SQLite finds";
    EXPECT_FALSE(parts_ok(db));
  }
}

// A table whose rows changed behind its index's back: here the table's root is pointed at another
// table of the same shape that differs in one value. With a second index, whose entries still
// agree, the table is read once for both, and only the first index disagrees with that reading.
TEST(IntegrityParts, FindARowWhoseIndexEntryWasLeftBehind) {
  for (const bool second_index : {false, true}) {
    SCOPED_TRACE(second_index ? "two indexes" : "one index");
    TempDir dir;
    const std::string path = dir.file("swapped.db");
    {
      core::Connection db = raw_open(path);
      exec_or_throw(db, "CREATE TABLE a(k INTEGER, v TEXT); CREATE INDEX a_v ON a(v);"
                        "CREATE TABLE b(k INTEGER, v TEXT);"
                        "INSERT INTO a VALUES(1,'x'),(2,'y'),(3,'z');"
                        "INSERT INTO b VALUES(1,'x'),(2,'Y'),(3,'z');");
      if (second_index) exec_or_throw(db, "CREATE INDEX a_k ON a(k);");
      int off = -1;
      sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 0, &off);
      exec_or_throw(db, "PRAGMA writable_schema=ON;"
                        "UPDATE sqlite_master SET rootpage=(SELECT rootpage FROM sqlite_master WHERE name='b') "
                        "WHERE name='a';");
    }
    core::Connection db = raw_open(path);
    ASSERT_FALSE(whole_check_ok(db));
    auto parts = integrity_parts(db);
    ASSERT_TRUE(parts);
    std::set<std::string> failed;
    for (const auto& part : *parts) {
      if (!integrity_part_ok(db, part)) failed.insert(part.index);
    }
    for (const auto& part : *parts) {
      if (!integrity_part_agrees(part)) failed.insert(part.index);
    }
    EXPECT_EQ(failed, std::set<std::string>{"a_v"});
  }
}

}  // namespace
}  // namespace quillance::database
