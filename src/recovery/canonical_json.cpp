/*
 * Writes JSON text in one fixed form and reads JSON more strictly than the parser alone does.
 * CanonicalWriter appends to a string owned by its caller, so callers may push punctuation into
 * that string between its calls. The strict string method refuses invalid UTF-8, while
 * write_sql_cell and keys_json repair such text and carry on.
 */
#include "recovery/canonical_json.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/query.hpp"
#include "core/utf8.hpp"

namespace quillance::recovery {

bool CanonicalWriter::string(std::string_view text) {
  if (!is_valid_utf8_fast(text)) return false;
  string_unchecked(text);
  return true;
}

// The caller vouches for valid UTF-8. Clean stretches are copied in one piece: for a"b the quote
// at index 1 flushes "a" and moves run to 2, the escape follows, and the final append adds "b".
void CanonicalWriter::string_unchecked(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Whole words with nothing to escape are skipped; the rest goes byte by byte.
    while (n - i >= 8 && needs_escape(core::utf8_detail::load8(text.data() + i)) == 0) i += 8;
    if (i == n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_.append("\\\"", 2); break;
      case '\\': out_.append("\\\\", 2); break;
      case '\b': out_.append("\\b", 2); break;
      case '\t': out_.append("\\t", 2); break;
      case '\n': out_.append("\\n", 2); break;
      case '\f': out_.append("\\f", 2); break;
      case '\r': out_.append("\\r", 2); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        out_.append(esc, 6);
      }
    }
  }
  out_.append(text.data() + run, text.size() - run);
  out_.push_back('"');
}

void CanonicalWriter::integer(std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

ordered_json parse_strict(std::string_view text) {
  // One set of keys per open object; a key seen twice in the same object ends the parse.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto watch = [&](int /*depth*/, ordered_json::parse_event_t event, ordered_json& parsed) {
    switch (event) {
      case ordered_json::parse_event_t::object_start: open.emplace_back(); break;
      case ordered_json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case ordered_json::parse_event_t::key:
        // Only the innermost open object is consulted, so {"a":{"a":1}} passes while {"a":1,"a":1}
        // is flagged.
        if (open.empty() || !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default: break;
    }
    return true;
  };
  ordered_json value = ordered_json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  // Malformed text and a repeated key look the same to the caller: both give a discarded value and
  // no exception.
  if (repeated) return ordered_json(ordered_json::value_t::discarded);
  return value;
}

// False means a floating-point cell, for which nothing has been written. NULL and BLOB cells both
// become null.
bool write_sql_cell(const core::Statement& st, int i, CanonicalWriter& w) {
  switch (st.column_type(i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = st.column_int64(i);
      // Integers outside this range are written as quoted decimal digits, so a reader that holds
      // numbers as doubles does not round them.
      if (v >= -core::kMaxJsonSafeInteger && v <= core::kMaxJsonSafeInteger) {
        w.integer(v);
      } else {
        w.string_unchecked(std::to_string(v));
      }
      return true;
    }
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, because fetching it may convert the encoding
      // and so change the length.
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

std::string keys_json(const std::set<std::string>& keys) {
  std::string out = "[";
  CanonicalWriter w(out);
  for (const auto& k : keys) {
    // A length above 1 means an element follows the bracket already; even an empty key adds its
    // two quotes. The set supplies the keys sorted, so equal sets give equal text.
    if (out.size() > 1) out.push_back(',');
    if (!w.string(k)) w.string_unchecked(core::sanitize_utf8(k));
  }
  out.push_back(']');
  return out;
}

}  // namespace quillance::recovery
