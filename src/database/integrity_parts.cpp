// SQLite's integrity check in parts that several readers can run at once.
//
// The whole check is the quick check (every page's structure, the free list, pages no tree
// reaches, NOT NULL and CHECK constraints) plus, for each index, that its entries are exactly its
// table's rows and that a unique index holds no key twice. The second half is where the time
// goes on a file of years: SQLite looks every row up in every index of its table, one descent per
// row and index, on one connection. Here each index is one part of its own, answered by reading
// the index once in its order and the table once, and comparing the two as multisets of
// (key columns, rowid); a unique index is checked on the way, its equal keys being neighbours.
// Equal multisets mean every row has its entry and no entry is left over, which is what the
// whole check's lookups and entry counts establish. A table with several indexes is read once
// for all of them by a part of its own instead of once by each: on the five-year reference data
// the tables were read 2.5 GB over where they hold 0.56.
//
// A table whose indexes this cannot read exactly (a key that is an expression, a collation other
// than BINARY, an index SQLite will not scan on its own) is checked by SQLite's own
// `integrity_check` of that table instead.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/int128.hpp"
#include "database/database.hpp"

namespace quillance::database {

// Named outside the unnamed namespace: a table's shared reading, declared in the header, holds them.
namespace integrity_sums {

// A keyed hash of one row's values, so that two different multisets of rows cannot be made to
// give equal sums without knowing the key, which is drawn afresh for every part (or every shared
// reading of a table).
struct RowHash {
  std::uint64_t k1, k2;

  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const core::u128 m = static_cast<core::u128>(a) * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
  }
  struct State {
    std::uint64_t a, b;
    void word(std::uint64_t w) {
      a = mix(a ^ w, 0x9E3779B97F4A7C15ull);
      b = mix(b ^ w, 0xC2B2AE3D27D4EB4Full);
    }
    void bytes(const unsigned char* p, std::size_t n) {
      word(n);
      for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        word(w);
      }
      std::uint64_t w = 0;
      std::memcpy(&w, p, n);
      word(w);
    }
  };
  State start() const { return State{k1, k2}; }
};

struct Sums {
  std::uint64_t a = 0, b = 0, rows = 0;
  bool operator==(const Sums&) const = default;
};

}  // namespace integrity_sums

namespace {

using integrity_sums::RowHash;
using integrity_sums::Sums;

bool plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
}

std::string sql_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The condition of a partial index as its CREATE INDEX states it: the text after the last
// " WHERE ". The schema has been compared with the migrations' before any part runs, so this is
// the program's own text.
std::optional<std::string> partial_condition(std::string_view sql) {
  const auto at = sql.rfind(" WHERE ");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(sql.substr(at + 7));
}

// One row's values as a hash input: the storage class, then the value. An integer and a real of
// equal value are the same key to SQLite's comparison but not the same stored value; both sides
// of a sound index store the same value, so they are kept apart here.
void add_value(RowHash::State& h, sqlite3_stmt* st, int i) {
  const int type = sqlite3_column_type(st, i);
  h.word(static_cast<std::uint64_t>(type));
  switch (type) {
    case SQLITE_INTEGER:
      h.word(static_cast<std::uint64_t>(sqlite3_column_int64(st, i)));
      break;
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(st, i);
      std::uint64_t w;
      std::memcpy(&w, &d, 8);
      h.word(w);
      break;
    }
    case SQLITE_TEXT:
      h.bytes(sqlite3_column_text(st, i), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      break;
    case SQLITE_BLOB:
      h.bytes(static_cast<const unsigned char*>(sqlite3_column_blob(st, i)),
              static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      break;
    default:
      break;
  }
}

// The key of the current row as bytes that are equal exactly when SQLite's BINARY comparison
// calls the keys equal: numbers by value (an integer and a real of equal value are one key),
// texts and blobs byte for byte. Empty when a key column is NULL: such keys never clash.
bool key_of(sqlite3_stmt* st, int keys, std::string& out) {
  out.clear();
  for (int i = 0; i < keys; ++i) {
    const int type = sqlite3_column_type(st, i);
    if (type == SQLITE_NULL) return false;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      const bool exact_integer = type == SQLITE_INTEGER;
      const std::int64_t v = sqlite3_column_int64(st, i);
      const double d = sqlite3_column_double(st, i);
      // A real with an integral value that an int64 holds is written as that integer.
      if (exact_integer || (d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= -9.2e18 && d <= 9.2e18)) {
        const std::int64_t n = exact_integer ? v : static_cast<std::int64_t>(d);
        out.push_back('i');
        out.append(reinterpret_cast<const char*>(&n), 8);
      } else {
        out.push_back('r');
        out.append(reinterpret_cast<const char*>(&d), 8);
      }
    } else {
      out.push_back(type == SQLITE_TEXT ? 't' : 'b');
      const int n = sqlite3_column_bytes(st, i);
      const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, i)) : sqlite3_column_blob(st, i);
      out.append(reinterpret_cast<const char*>(&n), sizeof n);
      if (n > 0) out.append(static_cast<const char*>(p), static_cast<std::size_t>(n));
    }
  }
  return true;
}

// The multiset sums of a query's rows; with `keys` > 0 also whether two neighbouring rows share
// a key with no NULL in it (the rows come in index order, so equal keys are neighbours).
bool read_sums(core::Connection& db, const std::string& sql, const RowHash& hash, int keys, Sums& sums,
               bool& duplicate) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return false;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  const int columns = sqlite3_column_count(raw);
  std::string previous, current;
  bool have_previous = false;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    auto h = hash.start();
    for (int i = 0; i < columns; ++i) add_value(h, raw, i);
    sums.a += h.a;
    sums.b += h.b;
    ++sums.rows;
    if (keys > 0) {
      const bool full = key_of(raw, keys, current);
      if (full && have_previous && current == previous) duplicate = true;
      have_previous = full;
      std::swap(previous, current);
    }
  }
  return rc == SQLITE_DONE;
}

bool pragma_says_ok(core::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) return false;
  auto row = st->step();
  return row && *row && st->column_text(0) == "ok";
}

// Whether SQLite answers the query from the index alone: otherwise the "index side" would read
// the table again and prove nothing.
bool covered_by(core::Connection& db, const std::string& sql, std::string_view index) {
  auto st = db.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st) return false;
  bool covering = false;
  int rows = 0;
  for (;;) {
    auto row = st->step();
    if (!row) return false;
    if (!*row) break;
    ++rows;
    const std::string detail = st->column_text(3);
    if (detail.find("USING COVERING INDEX " + std::string(index)) != std::string::npos &&
        detail.find(" (") == std::string::npos) {
      covering = true;
    }
  }
  return rows == 1 && covering;
}

struct IndexShape {
  std::string name;
  bool unique = false;
  std::vector<std::string> keys;
  std::optional<std::string> where;
  bool readable = true;
};

// The query that reads an index's entries alone, in its order: its key columns and rowid, with a
// partial index's condition (without which SQLite does not read such an index).
std::string index_query(const std::string& table, const std::string& index, const std::vector<std::string>& keys,
                        const std::string& where) {
  std::string sql = "SELECT ";
  for (const auto& key : keys) sql += sql_name(key) + ",";
  sql += "rowid FROM " + sql_name(table) + " INDEXED BY " + sql_name(index);
  if (!where.empty()) sql += " WHERE " + where;
  return sql;
}

RowHash new_row_hash() {
  std::random_device seed;
  return RowHash{(static_cast<std::uint64_t>(seed()) << 32) ^ seed(), (static_cast<std::uint64_t>(seed()) << 32) ^ seed()};
}

}  // namespace

// One table's reading shared by the parts of its indexes. Each index part writes its own slot's
// index side and flags, the table's part every slot's table side; they are compared only once
// every part has run, so no two threads write or read one value at once.
struct SharedTableReading {
  struct Slot {
    std::vector<std::string> keys;
    std::string where;
    integrity_sums::Sums index, table;
    bool index_read = false;
    bool left_to_sqlite = false;  // the index could not be read alone: SQLite checked the table
  };
  integrity_sums::RowHash hash;
  std::vector<Slot> slots;
  bool table_read = false;
};

namespace {

// The table read once, with each index's columns and rowid summed as that index's table side:
// the sums the query of that index's part alone would give (its key columns and rowid, the rows
// its condition admits, in the same hash).
bool read_table_once(core::Connection& db, const std::string& table, SharedTableReading& shared) {
  std::vector<std::string> columns;
  std::vector<std::vector<int>> positions(shared.slots.size());
  for (std::size_t s = 0; s < shared.slots.size(); ++s) {
    for (const auto& key : shared.slots[s].keys) {
      auto at = std::find(columns.begin(), columns.end(), key);
      if (at == columns.end()) at = columns.insert(columns.end(), key);
      positions[s].push_back(static_cast<int>(at - columns.begin()));
    }
  }
  std::string sql = "SELECT ";
  for (const auto& column : columns) sql += sql_name(column) + ",";
  sql += "rowid";
  const int rowid = static_cast<int>(columns.size());
  // A condition is true for a row exactly when a WHERE of it would keep the row.
  std::vector<int> admitted(shared.slots.size(), -1);
  int next = rowid + 1;
  for (std::size_t s = 0; s < shared.slots.size(); ++s) {
    if (shared.slots[s].where.empty()) continue;
    sql += ",CASE WHEN " + shared.slots[s].where + " THEN 1 ELSE 0 END";
    admitted[s] = next++;
  }
  sql += " FROM " + sql_name(table) + " NOT INDEXED";

  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return false;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    for (std::size_t s = 0; s < shared.slots.size(); ++s) {
      if (admitted[s] >= 0 && sqlite3_column_int(raw, admitted[s]) == 0) continue;
      auto h = shared.hash.start();
      for (int at : positions[s]) add_value(h, raw, at);
      add_value(h, raw, rowid);
      Sums& sums = shared.slots[s].table;
      sums.a += h.a;
      sums.b += h.b;
      ++sums.rows;
    }
  }
  if (rc != SQLITE_DONE) return false;
  shared.table_read = true;
  return true;
}

}  // namespace

std::optional<std::vector<IntegrityPart>> integrity_parts(core::Connection& db) {
  auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  if (!tables) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    auto row = tables->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    names.push_back(tables->column_text(0));
  }
  std::vector<IntegrityPart> parts;
  for (const std::string& table : names) {
    if (!plain_name(table)) return std::nullopt;  // such a file is checked whole on one connection
    if (table.starts_with("sqlite_")) {
      parts.push_back(IntegrityPart{.pragma = "PRAGMA integrity_check(" + sql_name(table) + ")"});
      continue;
    }
    std::int64_t rows = 0;
    {
      auto top = db.prepare("SELECT max(rowid) FROM " + sql_name(table));
      if (top) {
        auto r = top->step();
        if (r && *r && top->column_type(0) == SQLITE_INTEGER) rows = top->column_int64(0);
      }
    }
    std::vector<IndexShape> indexes;
    bool readable = true;
    {
      auto list = db.prepare("SELECT il.name,il.\"unique\",il.partial,m.sql FROM pragma_index_list(?1) il "
                             "LEFT JOIN sqlite_master m ON m.type='index' AND m.name=il.name ORDER BY il.name");
      if (!list || !list->bind(1, std::string_view(table))) return std::nullopt;
      for (;;) {
        auto row = list->step();
        if (!row) return std::nullopt;
        if (!*row) break;
        IndexShape shape{.name = list->column_text(0), .unique = list->column_int64(1) != 0};
        if (!plain_name(shape.name)) return std::nullopt;
        if (list->column_int64(2) != 0) {
          shape.where = partial_condition(list->column_text(3));
          if (!shape.where) readable = false;
        }
        indexes.push_back(std::move(shape));
      }
    }
    for (auto& index : indexes) {
      auto info = db.prepare("SELECT cid,name,coll FROM pragma_index_xinfo(?1) WHERE key=1 ORDER BY seqno");
      if (!info || !info->bind(1, std::string_view(index.name))) return std::nullopt;
      for (;;) {
        auto row = info->step();
        if (!row) return std::nullopt;
        if (!*row) break;
        if (info->column_int64(0) < 0 || info->column_is_null(1) || info->column_text(2) != "BINARY") {
          readable = false;
          break;
        }
        const std::string column = info->column_text(1);
        if (!plain_name(column)) {
          readable = false;
          break;
        }
        index.keys.push_back(column);
      }
      if (index.keys.empty()) readable = false;
      // An index SQLite would not read whole on its own (a partial one whose condition needs the
      // table, or one it would search rather than scan) has its table checked by SQLite's own
      // check, which covers every index of the table: reading the others as well would read
      // them twice.
      if (readable) {
        const std::string query = index_query(table, index.name, index.keys, index.where.value_or(""));
        if (!covered_by(db, query, index.name)) readable = false;
      }
    }
    if (!readable) {
      parts.push_back(IntegrityPart{.pragma = "PRAGMA integrity_check(" + sql_name(table) + ")",
                                    .cost = rows * static_cast<std::int64_t>(1 + indexes.size())});
      continue;
    }
    if (indexes.size() > 1) {
      // The table's part first among equals: each index part waits for no one, but the answer
      // waits for the table's reading.
      auto shared = std::make_shared<SharedTableReading>();
      shared->hash = new_row_hash();
      for (const auto& index : indexes) {
        shared->slots.push_back(SharedTableReading::Slot{.keys = index.keys, .where = index.where.value_or("")});
      }
      parts.push_back(IntegrityPart{.table = table, .cost = 2 * rows, .shared = shared});
      for (std::size_t k = 0; k < indexes.size(); ++k) {
        auto& index = indexes[k];
        parts.push_back(IntegrityPart{.table = table,
                                      .index = index.name,
                                      .keys = std::move(index.keys),
                                      .where = index.where.value_or(""),
                                      .unique = index.unique,
                                      .cost = rows,
                                      .shared = shared,
                                      .slot = k});
      }
      continue;
    }
    for (auto& index : indexes) {
      parts.push_back(IntegrityPart{.table = table,
                                    .index = index.name,
                                    .keys = std::move(index.keys),
                                    .where = index.where.value_or(""),
                                    .unique = index.unique,
                                    .cost = 2 * rows});
    }
  }
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.cost > b.cost; });
  return parts;
}

bool integrity_part_ok(core::Connection& db, const IntegrityPart& part) {
  if (!part.pragma.empty()) return pragma_says_ok(db, part.pragma);
  if (part.shared && part.index.empty()) return read_table_once(db, part.table, *part.shared);
  const std::string from_index = index_query(part.table, part.index, part.keys, part.where);
  if (!covered_by(db, from_index, part.index)) {
    if (part.shared) part.shared->slots[part.slot].left_to_sqlite = true;
    return pragma_says_ok(db, "PRAGMA integrity_check(" + sql_name(part.table) + ")");
  }
  const int unique_keys = part.unique ? static_cast<int>(part.keys.size()) : 0;
  bool duplicate = false, unused = false;
  if (part.shared) {
    SharedTableReading::Slot& slot = part.shared->slots[part.slot];
    if (!read_sums(db, from_index, part.shared->hash, unique_keys, slot.index, duplicate) || duplicate) return false;
    slot.index_read = true;
    return true;
  }
  std::string columns;
  for (const auto& key : part.keys) columns += sql_name(key) + ",";
  const std::string from_table = "SELECT " + columns + "rowid FROM " + sql_name(part.table) + " NOT INDEXED" +
                                 (part.where.empty() ? "" : " WHERE " + part.where);
  const RowHash hash = new_row_hash();
  Sums in_index, in_table;
  if (!read_sums(db, from_index, hash, unique_keys, in_index, duplicate)) return false;
  if (duplicate) return false;
  if (!read_sums(db, from_table, hash, 0, in_table, unused)) return false;
  return in_index == in_table;
}

bool integrity_part_agrees(const IntegrityPart& part) {
  if (!part.shared || part.index.empty()) return true;
  const SharedTableReading::Slot& slot = part.shared->slots[part.slot];
  if (slot.left_to_sqlite) return true;
  return slot.index_read && part.shared->table_read && slot.index == slot.table;
}

}  // namespace quillance::database
