#include "core/row_reader.hpp"

#include <optional>

namespace quillance::core {

namespace {

// One side of same_json_rows: its rows, the keys its row objects hold, and its failure, which
// ends its reading as it ends a query_json.
struct ComparedSide {
  RowStream rows;
  std::vector<JsonKey> keys;
  std::optional<Error> failure;

  void open(Connection& db, std::string_view sql) {
    if (auto s = rows.open(db, sql, {}); !s) {
      failure = s.error();
      return;
    }
    keys = json_row_keys(rows.statement());
    check_row();
  }
  void advance() {
    if (auto s = rows.next(); !s) {
      failure = s.error();
      return;
    }
    check_row();
  }
  // No amount of the system is ever a floating-point value: one in any column, kept as a key or
  // not, fails the whole query.
  void check_row() {
    if (!rows.has_row()) return;
    for (int i = 0; i < rows.columns(); ++i) {
      if (rows.type(i) == SQLITE_FLOAT) {
        failure = Error("STORAGE_ERROR");
        return;
      }
    }
  }
  bool on_row() const { return !failure && rows.has_row(); }
};

// Two cells, neither a REAL, equal as query_json holds them. The stored values compare first; only
// where they differ can the conversion still make them equal (a repaired text, an integer beyond
// ±(2^53 − 1) against its decimal text), and only there are both converted.
bool same_cell(const Statement& x, int i, const Statement& y, int j, JsonCell& cx, JsonCell& cy) {
  const int tx = x.column_type(i);
  const int ty = y.column_type(j);
  const bool null_x = tx == SQLITE_NULL || tx == SQLITE_BLOB;
  const bool null_y = ty == SQLITE_NULL || ty == SQLITE_BLOB;
  if (null_x || null_y) return null_x && null_y;
  if (tx == SQLITE_INTEGER && ty == SQLITE_INTEGER) return x.column_int64(i) == y.column_int64(j);
  if (tx == SQLITE_TEXT && ty == SQLITE_TEXT && column_view(x, i) == column_view(y, j)) return true;
  read_json_cell(x, i, cx);
  read_json_cell(y, j, cy);
  return cx == cy;
}

bool same_row(const ComparedSide& x, const ComparedSide& y, JsonCell& cx, JsonCell& cy) {
  for (std::size_t k = 0; k < x.keys.size(); ++k) {
    if (!same_cell(x.rows.statement(), static_cast<int>(x.keys[k].column), y.rows.statement(),
                   static_cast<int>(y.keys[k].column), cx, cy)) {
      return false;
    }
  }
  return true;
}

bool same_keys(const std::vector<JsonKey>& a, const std::vector<JsonKey>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const JsonKey& x, const JsonKey& y) { return x.name == y.name; });
}

}  // namespace

Result<bool> same_json_rows(Connection& a, Connection& b, std::string_view sql) {
  ComparedSide x;
  x.open(a, sql);
  if (x.failure) return std::unexpected(*x.failure);
  ComparedSide y;
  y.open(b, sql);
  // Rows of different keys are never equal; two empty lists always are.
  const bool comparable = !y.failure && same_keys(x.keys, y.keys);
  bool same = true;
  JsonCell cx, cy;
  while (x.on_row() || y.on_row()) {
    if (!x.on_row() || !y.on_row()) {
      same = false;
    } else if (same) {
      same = comparable && same_row(x, y, cx, cy);
    }
    if (x.on_row()) x.advance();
    if (x.failure) return std::unexpected(*x.failure);
    if (y.on_row()) y.advance();
  }
  if (y.failure) return std::unexpected(*y.failure);
  return same;
}

Status RowStream::open(Connection& db, std::string_view sql, const std::vector<SqlValue>& params, bool cached) {
  has_row_ = false;
  auto st = cached ? db.prepare_cached(sql) : db.prepare(sql);
  if (!st) return pass_db(st);
  st_ = std::move(*st);
  if (auto b = st_.bind_all(params); !b) return pass_db(b);
  return next();
}

Status RowStream::next() {
  auto more = st_.step();
  if (!more) {
    has_row_ = false;
    return pass_db(more);
  }
  has_row_ = *more;
  return {};
}

int RowStream::column(std::string_view name, int from) const {
  int found = -1;
  for (int i = from; i < st_.column_count(); ++i) {
    const char* raw = sqlite3_column_name(st_.get(), i);
    if (raw != nullptr && name == raw) found = i;
  }
  return found;
}

Status RowStream::skip_group(std::string_view key) {
  while (at(key)) {
    if (auto n = next(); !n) return n;
  }
  return {};
}

}  // namespace quillance::core
