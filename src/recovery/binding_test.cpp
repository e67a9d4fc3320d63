/*
 * Exercises the binding against in-memory databases: the exact stored text, the strictness of the
 * reader and the equality rules. Each test builds its own settings table, writes through
 * write_recovery_binding or a raw INSERT, and reads back through read_recovery_binding. Raw
 * inserts are what let malformed values reach the reader, since the writer produces only
 * well-formed text.
 */
#include "recovery/binding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/query.hpp"
#include "recovery/test_events.hpp"

namespace quillance::recovery::binding_test {
namespace {

using namespace testing;

// `checked` false drops the JSON check of the value, as a database edited by hand may have.
core::Connection settings_db(bool checked = true) {
  auto db = core::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  // The unrelated 'company' row makes sure that reads and writes pick the binding by its key and
  // not as the only row present.
  EXPECT_TRUE(db->exec(std::string("CREATE TABLE settings(key TEXT PRIMARY KEY,value TEXT NOT NULL") +
                       (checked ? " CHECK(json_valid(value))" : "") + "); INSERT INTO settings VALUES('company','{}');"));
  return std::move(*db);
}

std::string stored_value(core::Connection& db) {
  auto rows = core::query_json(db, "SELECT value FROM settings WHERE key='financial_recovery_binding_v1'", {});
  // A failed query, no row or several rows all give an empty text, which cannot match the expected
  // JSON.
  return rows && rows->size() == 1 ? (*rows)[0]["value"].get<std::string>() : "";
}

TEST(RecoveryBinding, WrittenInDeclaredOrderAndReadBack) {
  core::Connection db = settings_db();
  auto none = read_recovery_binding(db);
  ASSERT_TRUE(none);
  // Two layers are checked apart: the outer result says the query worked, the inner optional says
  // whether a row was there.
  EXPECT_FALSE(none->has_value()) << "no row, no binding";

  Event e = sample_genesis();
  e.seq = 1;
  ASSERT_TRUE(write_recovery_binding(db, e, kDigestA, std::nullopt));
  EXPECT_EQ(stored_value(db), "{\"database_id\":\"" + kDatabaseId + "\",\"ledger_id\":\"" + kLedgerId +
                                  "\",\"seq\":1,\"hash\":\"" + kDigestA + "\",\"operation\":null}");
  auto read = read_recovery_binding(db);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_TRUE(bindings_equal(**read, Binding{kDatabaseId, kLedgerId, 1, kDigestA, std::nullopt}));

  // A second write updates the same row in place.
  auto rowid = [&] {
    // The window count runs over the rows matching the key, so n would expose a second binding
    // row, while a changed id would expose a delete followed by an insert.
    auto r = core::query_json(db, "SELECT rowid AS id, count(*) OVER () AS n FROM settings WHERE key="
                                  "'financial_recovery_binding_v1'", {});
    return (*r)[0];
  };
  const auto before = rowid();
  // The largest signed 64-bit value must be stored as a bare number and come back exactly; a pass
  // through a double would round it to 9223372036854775808.
  e.seq = 9223372036854775807;
  const std::string op = uuid_n(4);
  ASSERT_TRUE(write_recovery_binding(db, e, kDigestB, op));
  const auto after = rowid();
  EXPECT_EQ(after["id"], before["id"]);
  EXPECT_EQ(after["n"], 1);
  EXPECT_EQ(stored_value(db), "{\"database_id\":\"" + kDatabaseId + "\",\"ledger_id\":\"" + kLedgerId +
                                  "\",\"seq\":9223372036854775807,\"hash\":\"" + kDigestB + "\",\"operation\":\"" +
                                  op + "\"}");
  read = read_recovery_binding(db);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->seq, 9223372036854775807);
  EXPECT_EQ((*read)->operation, op);
}

TEST(RecoveryBinding, StrictReading) {
  const std::string id = "\"database_id\":\"d\",\"ledger_id\":\"l\"";
  // Each rejected row breaks one rule of the reader. The number 9223372036854775808, for example,
  // is one past the signed 64-bit range, and 1e0 equals 1 but is not written as an integer.
  struct Case {
    const char* why;
    std::string value;
    const char* code;
  } cases[] = {
      {"a full binding", "{" + id + ",\"seq\":1,\"hash\":\"h\",\"operation\":\"o\"}", "OK"},
      {"white space around it", " {" + id + ", \"seq\" : 1,\"hash\":\"h\",\"operation\":null}\n", "OK"},
      {"operation missing reads as null", "{" + id + ",\"seq\":1,\"hash\":\"h\"}", "OK"},
      {"a negative seq is still a 64-bit integer", "{" + id + ",\"seq\":-1,\"hash\":\"h\"}", "OK"},
      {"the empty object", "{}", "RECOVERY_IDENTITY_INVALID"},
      {"hash missing", "{" + id + ",\"seq\":1}", "RECOVERY_IDENTITY_INVALID"},
      {"an extra member", "{" + id + ",\"seq\":1,\"hash\":\"h\",\"extra\":1}", "RECOVERY_IDENTITY_INVALID"},
      {"seq twice", "{" + id + ",\"seq\":1,\"seq\":1,\"hash\":\"h\"}", "RECOVERY_IDENTITY_INVALID"},
      {"seq with a fraction", "{" + id + ",\"seq\":1.5,\"hash\":\"h\"}", "RECOVERY_IDENTITY_INVALID"},
      {"seq in exponent form", "{" + id + ",\"seq\":1e0,\"hash\":\"h\"}", "RECOVERY_IDENTITY_INVALID"},
      {"seq between quotes", "{" + id + ",\"seq\":\"1\",\"hash\":\"h\"}", "RECOVERY_IDENTITY_INVALID"},
      {"seq beyond 64 bits", "{" + id + ",\"seq\":9223372036854775808,\"hash\":\"h\"}", "RECOVERY_IDENTITY_INVALID"},
      {"hash as a number", "{" + id + ",\"seq\":1,\"hash\":5}", "RECOVERY_IDENTITY_INVALID"},
      {"operation as a number", "{" + id + ",\"seq\":1,\"hash\":\"h\",\"operation\":1}", "RECOVERY_IDENTITY_INVALID"},
      {"followed by more JSON", "{" + id + ",\"seq\":1,\"hash\":\"h\"} 1", "RECOVERY_IDENTITY_INVALID"},
      {"an array", "[1]", "RECOVERY_IDENTITY_INVALID"},
      {"not JSON at all", "{" + id + ",", "RECOVERY_IDENTITY_INVALID"},
      {"a key that is not UTF-8", "{\"\xff\":1}", "RECOVERY_IDENTITY_INVALID"},
  };
  for (const auto& c : cases) {
    // The unchecked table is needed because json_valid would refuse some of these values at the
    // INSERT. A fresh database per case also keeps the key free.
    core::Connection db = settings_db(false);
    auto st = db.prepare("INSERT INTO settings VALUES('financial_recovery_binding_v1',?1)");
    // Without this guard a failed insert would leave no row, and no row reads as a success, so a
    // case expecting "OK" would pass without testing anything.
    if (!st->bind(1, std::string_view(c.value)) || !st->run()) {
      ADD_FAILURE() << c.why << ": not storable";
      continue;
    }
    auto read = read_recovery_binding(db);
    EXPECT_EQ(read ? "OK" : read.error().code, std::string(c.code)) << c.why;
  }
  // A database without a settings table cannot be asked.
  auto bare = core::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  // Here the statement cannot even be prepared, so reading and writing both report storage, unlike
  // the missing row of the first test, which is a success.
  EXPECT_EQ(read_recovery_binding(*bare).error().code, "RECOVERY_STORAGE_ERROR");
  Event e = sample_genesis();
  EXPECT_EQ(write_recovery_binding(*bare, e, kDigestA, std::nullopt).error().code, "RECOVERY_STORAGE_ERROR");
}

TEST(RecoveryBinding, Equality) {
  const Binding base{kDatabaseId, kLedgerId, 3, kDigestA, std::nullopt};
  // Copies the base and applies one change, so that each case below differs from it in exactly one
  // field.
  auto with = [&](auto change) {
    Binding b = base;
    change(b);
    return b;
  };
  EXPECT_TRUE(bindings_equal(base, base));
  // Missing and explicit null read alike.
  auto absent = parse_binding("{\"database_id\":\"" + kDatabaseId + "\",\"ledger_id\":\"" + kLedgerId +
                              "\",\"seq\":3,\"hash\":\"" + kDigestA + "\"}");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(bindings_equal(*absent, base));
  struct Case {
    const char* why;
    Binding other;
  } cases[] = {
      {"null against the empty text", with([](Binding& b) { b.operation = ""; })},
      {"another seq", with([](Binding& b) { b.seq = 4; })},
      {"another hash", with([](Binding& b) { b.hash = kDigestB; })},
      {"another ledger", with([](Binding& b) { b.ledger_id = uuid_n(1); })},
      {"another database", with([](Binding& b) { b.database_id = uuid_n(1); })},
  };
  for (const auto& c : cases) {
    // Both directions are compared, so an equality that depended on the order of its arguments
    // would be noticed.
    EXPECT_FALSE(bindings_equal(base, c.other)) << c.why;
    EXPECT_FALSE(bindings_equal(c.other, base)) << c.why;
  }
  // Two separately built bindings with the same operation are equal: the text is compared, not
  // merely whether one is set.
  EXPECT_TRUE(bindings_equal(with([](Binding& b) { b.operation = "x"; }), with([](Binding& b) { b.operation = "x"; })));
}

}  // namespace
}  // namespace quillance::recovery::binding_test
