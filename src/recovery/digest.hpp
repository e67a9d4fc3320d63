#pragma once
// The database digest: one SHA-256 that stands for every row of every user table, and the test
// of whether a database holds any financial history at all.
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

// True when none of commercial_documents, sales_orders, delivery_notes and payments holds a row
// (a missing table counts as empty).
core::Result<bool> financial_tables_empty(core::Connection& db);

}  // namespace quillance::recovery
