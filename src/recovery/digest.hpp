#pragma once
// The database digest: one SHA-256 that stands for every row of every user table, and the test
// of whether a database holds any financial history at all.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace quillance::recovery {

// The SHA-256 (lower-case hex) of the compact JSON array [[table, [row, …]], …] over the user
// tables in byte order of their names, rows in rowid order, each row an object of its columns in
// byte order of their names, values as the JSON row reader gives them (NULL and BLOB null, large
// integers as decimal texts, a REAL refused). The binding row of `settings` is left out, so that
// writing the binding never changes the digest it names. Reads only, on the caller's connection
// and inside whatever transaction it holds; streams rows into the hash in constant memory.
core::Result<std::string> database_digest(core::Connection& db);

// How the digest spreads its reading. With more than one thread, a file database whose caller
// holds no transaction is read on that many read-only connections sharing one snapshot, big
// tables cut into rowid ranges, and hashed in order: the same bytes, the same value. Anything
// else (a transaction, an in-memory database, a refused value) is read on the caller's
// connection alone. The defaults suit the program; tests and the benchmark pick their own.
struct DigestTuning {
  unsigned threads = 1;
  std::int64_t rows_per_chunk = 256;          // rowids per range of a big table
  std::int64_t min_file_bytes = 16 << 20;     // smaller files are read on one connection
  // Written but not yet hashed, beyond the range being hashed. Small, so that the hashing thread
  // reads blocks still in a cache: with 64 MiB queued it hashed at two thirds of its speed.
  std::size_t max_buffered_bytes = 1 << 20;
};
DigestTuning default_digest_tuning();
// What a call did: read connections used beside the caller's (0: the caller's alone) and ranges.
struct DigestReport {
  unsigned readers = 0;
  std::size_t chunks = 0;
};
core::Result<std::string> database_digest(core::Connection& db, const DigestTuning& tuning,
                                          DigestReport* report = nullptr);

// The rowids, by table, that the caller's open write transaction touched. With them the digest of
// a file database inside that transaction is read on several connections too: they see only
// what is committed, which differs from the caller's view in those rows alone, so the ranges
// holding one of them are read on the caller's connection and every other range on the others.
using OpenRows = std::map<std::string, std::set<std::int64_t>, std::less<>>;
core::Result<std::string> database_digest(core::Connection& db, const OpenRows& open_rows);
core::Result<std::string> database_digest(core::Connection& db, const DigestTuning& tuning, const OpenRows& open_rows,
                                          DigestReport* report = nullptr);

// Inside the caller's write transaction on a file database: the digest of the content committed
// before the transaction (what `database_digest` gave just before BEGIN, since no other writer
// can commit meanwhile) and of the caller's own view, from one reading where the rows the
// transaction touched are known (`open_rows`), otherwise from two.
struct DigestPair {
  std::string committed, current;
};
core::Result<DigestPair> database_digest_pair(core::Connection& db, const OpenRows* open_rows,
                                              const DigestTuning& tuning = default_digest_tuning(),
                                              DigestReport* report = nullptr);

// Whether, outside any transaction, the connection's file is one whose two digests inside a coming
// write transaction are better taken together by `database_digest_pair` than one before BEGIN
// and one inside: a file database big enough to be read on several connections, with no
// temporary table in front of its tables.
bool pair_reading_pays(core::Connection& db);

// True when none of commercial_documents, sales_orders, delivery_notes and payments holds a row
// (a missing table counts as empty).
core::Result<bool> financial_tables_empty(core::Connection& db);

}  // namespace quillance::recovery
