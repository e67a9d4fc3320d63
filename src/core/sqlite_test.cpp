#include "core/sqlite.hpp"

#include <gtest/gtest.h>

namespace quillance::core {
namespace {

TEST(Sqlite, CachedStatementsAreReusedAndBounded) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  sqlite3_stmt* first = nullptr;
  {
    auto s = c->prepare_cached("SELECT ?1");
    ASSERT_TRUE(s);
    first = s->get();
    ASSERT_TRUE(s->bind(1, std::int64_t{7}));
    ASSERT_TRUE(s->step().value());
    EXPECT_EQ(s->column_int64(0), 7);
  }
  {
    auto s = c->prepare_cached("SELECT ?1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get(), first);  // same handle, reset and with bindings cleared
    ASSERT_TRUE(s->step().value());
    EXPECT_TRUE(s->column_is_null(0));
  }
  // The same text borrowed twice at once: both work, and one copy goes back to the cache.
  {
    auto a = c->prepare_cached("SELECT 'twice'");
    auto b = c->prepare_cached("SELECT 'twice'");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->get(), b->get());
  }
  // As many other texts as the cache holds push the first one out; the latest ones stay.
  sqlite3_stmt* latest = nullptr;
  for (std::size_t i = 0; i < Connection::kStatementCacheCapacity; ++i) {
    auto s = c->prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(s);
    latest = s->get();
  }
  auto again = c->prepare_cached("SELECT ?1");
  ASSERT_TRUE(again);
  EXPECT_NE(again->get(), first);
  auto kept = c->prepare_cached("SELECT " + std::to_string(Connection::kStatementCacheCapacity - 1));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->get(), latest);
  auto gone = c->prepare_cached("SELECT 'twice'");
  ASSERT_TRUE(gone);
  ASSERT_TRUE(gone->step().value());
  EXPECT_EQ(gone->column_text(0), "twice");
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t(x INTEGER)"));
  {
    auto tx = Transaction::begin(*c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES(1)"));
  }
  {
    auto tx = Transaction::begin(*c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES(2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto s = c->prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->step().value());
  EXPECT_EQ(s->column_text(0), "2");
  EXPECT_FALSE(c->in_transaction());
}

TEST(Sqlite, FailuresKeepSqliteMessage) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t(x INTEGER UNIQUE)"));
  ASSERT_TRUE(c->exec("INSERT INTO t VALUES(1)"));
  auto s = c->prepare_cached("INSERT INTO t VALUES(?1)");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->bind(1, std::int64_t{1}));
  auto r = s->run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_message);
  EXPECT_NE(r.error().message.find("UNIQUE constraint failed: t.x"), std::string::npos);
  EXPECT_FALSE(s->bind_all({SqlValue{std::int64_t{1}}, SqlValue{std::int64_t{2}}}));
}

TEST(Sqlite, EmptyTextBindsAsTextWhateverItsPointer) {
  // A default string_view has no buffer at all; it must still store '' and never NULL, or
  // every NOT NULL text column (an audit row's empty actor, say) would refuse it.
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  for (std::string_view v : {std::string_view{}, std::string_view{""}}) {
    auto s = c->prepare_cached("SELECT typeof(?1), length(?1)");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->bind(1, v));
    ASSERT_TRUE(s->step().value());
    EXPECT_EQ(s->column_text(0), "text");
    EXPECT_EQ(s->column_int64(1), 0);
  }
  auto s = c->prepare_cached("SELECT typeof(?1)");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->bind(1, SqlValue{std::string()}));
  ASSERT_TRUE(s->step().value());
  EXPECT_EQ(s->column_text(0), "text");
}

}  // namespace
}  // namespace quillance::core
