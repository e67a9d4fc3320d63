#include "core/row_reader.hpp"

namespace quillance::core {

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
