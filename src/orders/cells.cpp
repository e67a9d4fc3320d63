/*
 * Loads one column of the current SQLite row into a Cell, and compares cells or turns them into
 * JSON. The kind decides which field counts: the comparison and the conversion ignore the other
 * one, so a leftover value there does no harm.
 */
#include "orders/cells.hpp"

#include "core/query.hpp"
#include "core/utf8.hpp"

namespace quillance::orders {

bool Cell::operator==(const Cell& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Integer:
      return integer == other.integer;
    case Text:
      return text == other.text;
    case Null:
      return true;
  }
  return false;
}

json Cell::to_json() const {
  switch (kind) {
    case Integer:
      return integer;
    case Text:
      return text;
    case Null:
      break;
  }
  return nullptr;
}

bool read_cell(const core::Statement& st, int i, Cell& cell) {
  switch (st.column_type(i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = st.column_int64(i);
      // Both bounds are inclusive: 9007199254740991 stays an integer, while 9007199254740992
      // becomes the text "9007199254740992".
      if (v >= -core::kMaxJsonSafeInteger && v <= core::kMaxJsonSafeInteger) {
        cell.kind = Cell::Integer;
        cell.integer = v;
      } else {
        cell.kind = Cell::Text;  // as query_json gives it: never an integer to the rules
        cell.text = std::to_string(v);
      }
      return true;
    }
    case SQLITE_TEXT: {
      cell.kind = Cell::Text;
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
      // The text is fetched before its byte count, so the count describes the UTF-8 form. Passing
      // the length keeps a NUL inside the text from cutting it short.
      cell.text.assign(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
      // Most stored texts are plain ASCII, which is always well formed.
      unsigned char high = 0;
      // Collects the high bits of all bytes, so the UTF-8 check is skipped when none is set.
      for (char c : cell.text) high |= static_cast<unsigned char>(c);
      if (high >= 0x80 && !core::is_valid_utf8(cell.text)) cell.text = core::sanitize_utf8(cell.text);
      return true;
    }
    case SQLITE_FLOAT:
      return false;
    default:  // NULL, BLOB
      cell.kind = Cell::Null;
      return true;
  }
}

}  // namespace quillance::orders
