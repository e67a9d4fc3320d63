#pragma once
// The one compact JSON writer of the recovery records: ledger event bodies, facts, commitments,
// the binding and the database digest input are all written by it, so a text hashed in one place
// is byte for byte the text compared in another. No white space; keys are written in the order
// the caller gives them; integers in plain decimal; strings escaped as below and otherwise raw
// UTF-8 (the solidus and U+007F are not escaped).
//
// And the strict reader that goes with it: one JSON value and nothing after it but white space,
// no key twice in any object, well-formed UTF-8.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "core/utf8.hpp"

namespace quillance::recovery {

// Non-zero when some byte of an eight-byte word needs an escape in a JSON text: below U+0020, the
// quotation mark or the reverse solidus (exact as a yes/no answer). Bytes from 0x80 up are not
// counted. The writer skips whole words that need none, and the event reader reads them so.
constexpr std::uint64_t needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & core::utf8_detail::kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & core::utf8_detail::kHighs;
  return below_space | has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\'));
}

class CanonicalWriter {
 public:
  explicit CanonicalWriter(std::string& out) : out_(out) {}

  // A text as a JSON string. False (and nothing written) when the text is not well-formed
  // UTF-8: such a text has no canonical form, and writing it replaced would hash another text.
  [[nodiscard]] bool string(std::string_view text);
  // A text already known to be well-formed UTF-8 (the row reader sanitises every text).
  void string_unchecked(std::string_view text);
  void integer(std::int64_t v);
  void null() { out_.append("null", 4); }
  void raw(char c) { out_.push_back(c); }
  // `"key":` for a key the program itself names (plain ASCII, nothing to escape).
  void key(std::string_view k) {
    out_.push_back('"');
    out_.append(k);
    out_.append("\":", 2);
  }

 private:
  std::string& out_;
};

using core::is_valid_utf8_fast;

// One value of a statement's current row as the JSON row reader (core::read_json_cell) gives it,
// written straight from SQLite's buffer: stored texts are most of what the digest and the facts
// hash, and copying each one first cost more than the hash. False for a REAL.
bool write_sql_cell(const core::Statement& st, int i, CanonicalWriter& w);

// A set of keys as the JSON array text a query reads with json_each; a key that is not UTF-8
// goes as its sanitised text, the text a row reader would have looked it up by.
std::string keys_json(const std::set<std::string>& keys);

// Parses `text` strictly: a repeated key in any object, ill-formed UTF-8, or anything but white
// space after the value is a failure (a discarded value is returned).
ordered_json parse_strict(std::string_view text);

}  // namespace quillance::recovery
