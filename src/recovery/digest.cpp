// The digest of the whole database: every user table's rows, written as canonical JSON in table
// and rowid order and hashed with SHA-256. Two routes give the same bytes to the hash: the serial
// one here, on the caller's connection alone, and the one that reads rowid ranges side by side
// on readers of their own (digest_parallel.cpp), taken on a file large enough to pay for them.
#include "recovery/digest.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "core/int128.hpp"
#include "core/parallel.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/digest_rows.hpp"
#include "recovery/sha256_stream.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

namespace {


bool is_plain_table_name(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

core::Result<std::vector<std::string>> user_tables(core::Connection& db) {
  auto st = db.prepare_cached(
      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (!st || st->parameter_count() != 0) return core::fail(kStorage);
  std::vector<std::string> names;
  for (;;) {
    auto row = st->step();
    if (!row) return core::fail(kStorage);
    if (!*row) break;
    if (st->column_type(0) != SQLITE_TEXT) return core::fail(kStorage);
    names.push_back(st->column_text(0));
  }
  return names;
}

// Writes one table's rows onto `out`. A column name that cannot be written is remembered in
// `writer_failed` and the reading goes on: a refused value or table further on still answers
// its own code first.
core::Status write_rows(core::Connection& db, const std::string& name, std::string& out, const Flush& flush,
                        bool& writer_failed) {
  auto st = db.prepare_cached(row_query(name, false));
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all({}); !b) return core::pass_db(b);
  const RowShape shape = row_shape(*st);
  if (shape.writer_failed) writer_failed = true;
  return write_row_objects(*st, shape, out, flush);
}

// One element of the digest input: `[name,[rows]]`, preceded by "," after the first table.
core::Status write_table(core::Connection& db, std::size_t index, const std::string& name, std::string& out,
                         const Flush& flush, bool& writer_failed) {
  if (!is_plain_table_name(name)) return core::fail("RECOVERY_DATABASE_INVALID");
  CanonicalWriter w(out);
  if (index) w.raw(',');
  w.raw('[');
  w.string_unchecked(name);  // ASCII letters, digits and "_" only
  w.raw(',');
  w.raw('[');
  if (auto s = write_rows(db, name, out, flush, writer_failed); !s) return s;
  w.raw(']');
  w.raw(']');
  return {};
}

core::Result<std::string> serial_digest(core::Connection& db, const std::vector<std::string>& tables) {
  Sha256Stream hash;
  std::string out;
  out.reserve(kFlushBytes + 4096);
  const Flush to_hash = [&](std::string& text) {
    hash.update(text);
    text.clear();
    return true;
  };
  bool writer_failed = false;
  out.push_back('[');
  for (std::size_t t = 0; t < tables.size(); ++t) {
    if (auto s = write_table(db, t, tables[t], out, to_hash, writer_failed); !s) return core::pass(s);
  }
  out.push_back(']');
  if (writer_failed) return core::fail(kStorage);
  hash.update(out);
  std::string hex = hash.final_hex();
  if (hex.empty()) return core::fail(kStorage);
  return hex;
}

}  // namespace

RowShape row_shape(const core::Statement& st) {
  const int columns = st.column_count();
  std::vector<std::string> names(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names[static_cast<std::size_t>(i)] = st.column_name(i);
  std::vector<int> order(static_cast<std::size_t>(columns));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return names[static_cast<std::size_t>(a)] < names[static_cast<std::size_t>(b)];
  });
  RowShape shape;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && names[static_cast<std::size_t>(order[k])] == names[static_cast<std::size_t>(order[k + 1])]) {
      continue;
    }
    shape.members.push_back(order[k]);
  }
  for (int i : shape.members) {
    std::string key;
    CanonicalWriter kw(key);
    if (!kw.string(names[static_cast<std::size_t>(i)])) shape.writer_failed = true;
    key.push_back(':');
    shape.keys.push_back(std::move(key));
  }
  return shape;
}


core::Status write_row_objects(core::Statement& st, const RowShape& shape, std::string& out, const Flush& flush) {
  CanonicalWriter w(out);
  bool first_row = true;
  for (;;) {
    auto more = st.step();
    if (!more) return core::pass_db(more);
    if (!*more) break;
    if (!first_row) w.raw(',');
    first_row = false;
    w.raw('{');
    for (std::size_t m = 0; m < shape.members.size(); ++m) {
      if (m) w.raw(',');
      out.append(shape.keys[m]);
      // No amount of the system is ever a floating-point value; one showing up is a fault.
      if (!write_sql_cell(st, shape.members[m], w)) return core::fail("STORAGE_ERROR");
    }
    w.raw('}');
    if (out.size() >= kFlushBytes && !flush(out)) return core::fail(kStorage);
  }
  return {};
}

std::string row_query(const std::string& name, bool rowid_range) {
  // Checked to be letters, digits and "_"; quoted as well, so that no name is ever read as a
  // keyword.
  std::string sql = "SELECT * FROM \"" + name + "\"";
  if (name == "settings") sql += " WHERE key<>'financial_recovery_binding_v1'";
  if (rowid_range) sql += name == "settings" ? " AND rowid>=?1 AND rowid<=?2" : " WHERE rowid>=?1 AND rowid<=?2";
  sql += " ORDER BY rowid";
  return sql;
}

DigestTuning default_digest_tuning() {
  DigestTuning t;
  // Four readers keep the one hashing thread fed on this data; more only fight it for memory.
  t.threads = std::clamp(core::usable_cores(), 1u, 4u);
  return t;
}

core::Result<std::string> database_digest(core::Connection& db) { return database_digest(db, default_digest_tuning()); }

namespace {

core::Result<std::string> digest_with(core::Connection& db, const DigestTuning& tuning, const OpenRows* open_rows,
                                      DigestReport* report) {
  if (report) *report = DigestReport{};
  const auto path = parallel_path(db, tuning, open_rows != nullptr);
  const auto version = path ? database::read_data_version(db) : std::nullopt;
  auto tables = user_tables(db);
  if (!tables) return core::pass(tables);
  if (path && version && std::all_of(tables->begin(), tables->end(), is_plain_table_name)) {
    if (auto digest = parallel_digest(db, *tables, tuning, *path, *version, report, open_rows)) {
      return std::move(*digest);
    }
  }
  return serial_digest(db, *tables);
}

core::Result<std::string> serial_digest_of(core::Connection& db) {
  auto tables = user_tables(db);
  if (!tables) return core::pass(tables);
  return serial_digest(db, *tables);
}

}  // namespace

core::Result<std::string> database_digest(core::Connection& db, const DigestTuning& tuning, DigestReport* report) {
  return digest_with(db, tuning, nullptr, report);
}

core::Result<std::string> database_digest(core::Connection& db, const OpenRows& open_rows) {
  return digest_with(db, default_digest_tuning(), &open_rows, nullptr);
}

core::Result<std::string> database_digest(core::Connection& db, const DigestTuning& tuning, const OpenRows& open_rows,
                                          DigestReport* report) {
  return digest_with(db, tuning, &open_rows, report);
}

bool pair_reading_pays(core::Connection& db) { return parallel_path(db, default_digest_tuning(), false).has_value(); }

core::Result<DigestPair> database_digest_pair(core::Connection& db, const OpenRows* open_rows,
                                              const DigestTuning& tuning, DigestReport* report) {
  if (report) *report = DigestReport{};
  const char* file = sqlite3_db_filename(db.get(), "main");
  if (!file || !*file) return core::fail(kStorage);  // only a file has a committed view apart from ours
  if (open_rows != nullptr) {
    const auto path = parallel_path(db, tuning, true);
    const auto version = path ? database::read_data_version(db) : std::nullopt;
    auto tables = user_tables(db);
    if (!tables) return core::pass(tables);
    if (path && version && std::all_of(tables->begin(), tables->end(), is_plain_table_name)) {
      std::string committed;
      if (auto current = parallel_digest(db, *tables, tuning, *path, *version, report, open_rows, &committed)) {
        return DigestPair{std::move(committed), std::move(*current)};
      }
    }
  }
  // Two readings: the committed content on a connection of its own, which no other writer can
  // change while the caller holds the write lock, and the caller's view on its own connection.
  auto reader = core::Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
  if (!reader || sqlite3_busy_timeout(reader->get(), 2000) != SQLITE_OK) return core::fail(kStorage);
  auto committed = database_digest(*reader, tuning);
  if (!committed) return core::pass(committed);
  auto current = open_rows != nullptr ? digest_with(db, tuning, open_rows, nullptr) : serial_digest_of(db);
  if (!current) return core::pass(current);
  return DigestPair{std::move(*committed), std::move(*current)};
}

core::Result<bool> financial_tables_empty(core::Connection& db) {
  static constexpr const char* kTables[][2] = {
      {"commercial_documents", "SELECT EXISTS(SELECT 1 FROM commercial_documents)"},
      {"sales_orders", "SELECT EXISTS(SELECT 1 FROM sales_orders)"},
      {"delivery_notes", "SELECT EXISTS(SELECT 1 FROM delivery_notes)"},
      {"payments", "SELECT EXISTS(SELECT 1 FROM payments)"},
  };
  auto truth = [&](const char* sql, const char* param) -> core::Result<bool> {
    auto st = db.prepare_cached(sql);
    if (!st || st->parameter_count() != (param ? 1 : 0)) return core::fail(kStorage);
    if (param && !st->bind(1, std::string_view(param))) return core::fail(kStorage);
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) return core::fail(kStorage);
    return st->column_int64(0) != 0;
  };
  for (const auto& [table, probe] : kTables) {
    auto exists = truth("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", table);
    if (!exists) return core::pass(exists);
    if (!*exists) continue;
    auto any = truth(probe, nullptr);
    if (!any) return core::pass(any);
    if (*any) return false;
  }
  return true;
}

}  // namespace quillance::recovery
