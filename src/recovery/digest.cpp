#include "recovery/digest.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include <functional>

#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/sha256_stream.hpp"

namespace quillance::recovery {

namespace {

constexpr const char* kStorage = "RECOVERY_STORAGE_ERROR";
constexpr std::size_t kFlushBytes = 1 << 16;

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

// One value as the JSON row reader (core::read_json_cell) gives it, written straight from
// SQLite's buffer: the stored texts are most of the digest input, and copying each one before
// writing it cost more than the hash. False for a REAL.
bool write_cell(core::Statement& st, int i, CanonicalWriter& w) {
  switch (st.column_type(i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = st.column_int64(i);
      if (v >= -core::kMaxJsonSafeInteger && v <= core::kMaxJsonSafeInteger) {
        w.integer(v);
      } else {
        w.string_unchecked(std::to_string(v));
      }
      return true;
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
      const std::string_view text =
          p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i))) : std::string_view();
      if (is_valid_utf8_fast(text)) {
        w.string_unchecked(text);
      } else {
        w.string_unchecked(core::sanitize_utf8(text));
      }
      return true;
    }
    case SQLITE_FLOAT: return false;
    default: w.null(); return true;
  }
}

// Writes one table's rows onto `out`, handing the text to the hash whenever it grows past the
// flush size. A name that cannot be written (not UTF-8) is remembered in `writer_failed` and the
// reading goes on: a refused value or table further on still answers its own code first.
// Where written text goes whenever it passes the flush size: the hash, or a queue of the table.
using Flush = std::function<bool(std::string& out)>;

core::Status write_rows(core::Connection& db, const std::string& name, std::string& out, const Flush& flush,
                        bool& writer_failed) {
  // Checked above to be letters, digits and "_"; quoted as well, so that no name is ever read
  // as a keyword.
  std::string sql = "SELECT * FROM \"" + name + "\"";
  if (name == "settings") sql += " WHERE key<>'financial_recovery_binding_v1'";
  sql += " ORDER BY rowid";
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all({}); !b) return core::pass_db(b);

  // Members in byte order of the column names, whatever the table's own column order.
  const int columns = st->column_count();
  std::vector<std::string> names(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names[static_cast<std::size_t>(i)] = st->column_name(i);
  std::vector<int> order(static_cast<std::size_t>(columns));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return names[static_cast<std::size_t>(a)] < names[static_cast<std::size_t>(b)];
  });
  // Two result columns of one name make one member holding the later value, as a row object does.
  std::vector<int> members;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && names[static_cast<std::size_t>(order[k])] == names[static_cast<std::size_t>(order[k + 1])]) {
      continue;
    }
    members.push_back(order[k]);
  }
  std::vector<std::string> keys;  // each member's `"name":`, written once
  for (int i : members) {
    std::string key;
    CanonicalWriter kw(key);
    if (!kw.string(names[static_cast<std::size_t>(i)])) writer_failed = true;
    key.push_back(':');
    keys.push_back(std::move(key));
  }

  CanonicalWriter w(out);
  bool first_row = true;
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) break;
    if (!first_row) w.raw(',');
    first_row = false;
    w.raw('{');
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (m) w.raw(',');
      out.append(keys[m]);
      // No amount of the system is ever a floating-point value; one showing up is a fault.
      if (!write_cell(*st, members[m], w)) return core::fail("STORAGE_ERROR");
    }
    w.raw('}');
    if (out.size() >= kFlushBytes && !flush(out)) return core::fail(kStorage);
  }
  return {};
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

core::Result<std::string> database_digest(core::Connection& db) {
  auto tables = user_tables(db);
  if (!tables) return core::pass(tables);
  return serial_digest(db, *tables);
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
