/*
 * Turns request text into JSON of limited depth and reads checked values out of it: texts,
 * integers, revisions, UUIDs and references to active rows. A request is parsed first, and the
 * field readers then work on the resulting object, each reporting a refusal as an error code
 * instead of throwing. Integers come in two degrees: the strict readers take JSON integers only,
 * while json_to_i64 also takes decimal text. The helpers keep no state between calls.
 */
#include "core/args.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <new>

#include "core/storage_error.hpp"
#include "core/utf8.hpp"

namespace quillance::core {

namespace {

// Counts nesting while nlohmann's SAX reader walks the text, and stops it at the first level
// past the limit. Only the depth is of interest; the DOM is built in a second pass.
class DepthGuard final : public nlohmann::json_sax<json> {
 public:
  explicit DepthGuard(std::size_t limit) : limit_(limit) {}
  // Set only when the limit stops the walk; a syntax error ends it with this still false.
  bool too_deep = false;

  // Returning true tells the reader to go on; scalars and keys add no depth.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open() {
    // A depth equal to the limit passes: with a limit of 2, [[1]] is read and [[[1]]] stops at its
    // third bracket. The count is not taken back after a stop, so a guard serves one walk.
    if (++depth_ > limit_) {
      too_deep = true;
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t limit_;
  std::size_t depth_ = 0;
};

// Decodes the code point at i (valid UTF-8 assumed where it matters); returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
  // A stray continuation byte or a sequence cut off by the end yields a value beyond Unicode with
  // length 1. No white space test matches it, so trimming stops there.
  if (n == 1 || i + n > s.size()) {
    cp = 0xFFFFFFFF;
    return 1;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C2 A0 that is 2, and 2 << 6 with 0x20 added gives U+00A0.
  cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      cp = 0xFFFFFFFF;
      return 1;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

// Length of the code point that ends just before position end, or 0 when none decodes.
std::size_t decode_before(std::string_view s, std::size_t end, char32_t& cp) {
  std::size_t start = end;
  // Steps back over continuation bytes, at most four bytes in all, to the presumed lead byte.
  for (std::size_t k = 1; k <= 4 && k <= end; ++k) {
    start = end - k;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == end) return 0;
  std::size_t n = decode_at(s, start, cp);
  // The sequence must end exactly at end. For "A" followed by a stray 0x80, the decode at A has
  // length 1 and falls short, so the answer is 0.
  return (start + n == end) ? n : 0;
}

// The code points with Unicode's White_Space property; the zero width space U+200B is not among
// them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The pointer refers into obj and lives no longer than it. A member holding JSON null is found,
// unlike an absent one.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Result<json> parse_json_args(std::string_view text) { return parse_json_limited(text, kMaxJsonDepth); }

Result<json> parse_json_limited(std::string_view text, std::size_t max_depth) {
  try {
    DepthGuard guard(max_depth);
    // This pass builds no tree, so text nested too deep is refused before the second pass
    // allocates one.
    if (!json::sax_parse(text.begin(), text.end(), &guard) || guard.too_deep) return fail("INVALID_INPUT");
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail("INVALID_INPUT");
    return value;
  } catch (const std::bad_alloc&) {
    return fail("INVALID_INPUT");
  } catch (const std::exception&) {
    return fail("INVALID_INPUT");
  }
}

std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    char32_t cp = 0;
    std::size_t n = decode_at(s, begin, cp);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  while (end > begin) {
    char32_t cp = 0;
    std::size_t n = decode_before(s, end, cp);
    // The second check keeps a decoded sequence from reaching back over what the first loop
    // trimmed.
    if (n == 0 || end - n < begin || !is_white_space(cp)) break;
    end -= n;
  }
  return std::string(s.substr(begin, end - begin));
}

bool has_control_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Line feed is the one C0 control let through; tab and carriage return count as controls.
    if ((c < 0x20 && c != 0x0A) || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

Result<std::string> required_text(const json& args, std::string_view key) {
  const json* v = member(args, key);
  if (v == nullptr || !v->is_string()) return fail("INVALID_INPUT");
  const auto& raw = v->get_ref<const std::string&>();
  // Trimming comes before the checks, so "  accepted \n" passes as "accepted" and a text of blanks
  // counts as empty. The limit is in bytes, not characters.
  std::string t = trim_unicode(raw);
  if (t.empty() || t.size() > kMaxTextBytes || has_control_char(t)) return fail("INVALID_INPUT");
  return t;
}

Result<std::string> read_text_arg(const json& args, std::string_view key) {
  // member() also gives null for a non-object, which would otherwise pass as an absent, empty
  // text.
  if (!args.is_object()) return fail("INVALID_INPUT");
  const json* v = member(args, key);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return fail("INVALID_INPUT");
  std::string t = trim_unicode(v->get_ref<const std::string&>());
  if (t.size() > kMaxTextBytes) return fail("INVALID_INPUT");
  return t;
}

Result<std::string> bounded_text(std::string_view text, std::size_t max_bytes, bool required) {
  // Texts reach this from decoded records; ill-formed UTF-8 would later break every JSON reply
  // that carries it, so it is refused here rather than stored.
  if (!is_valid_utf8(text)) return fail("INVALID_INPUT");
  std::string t = trim_unicode(text);
  if (t.size() > max_bytes || (t.empty() && required) || has_control_char(t)) return fail("INVALID_INPUT");
  return t;
}

namespace {

// Both JSON types keep numbers alike; only their objects' order differs.
template <class Json>
std::optional<std::int64_t> strict_integer_of(const Json& value) {
  // nlohmann keeps a written fraction or exponent as a float even when the value is whole, and a
  // positive integer past INT64_MAX as an unsigned one.
  if (value.is_number_unsigned()) {
    // This branch has to come first: is_number_integer() is true for unsigned values too, and
    // 9223372036854775808 would turn negative there.
    const auto u = value.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  return std::nullopt;
}

template <class Json>
std::optional<std::int64_t> integer_member_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return strict_integer_of(*it);
}

}  // namespace

Result<std::int64_t> strict_integer(const json& value) {
  if (auto v = strict_integer_of(value)) return *v;
  return fail("INVALID_INPUT");
}

std::optional<std::int64_t> integer_member(const json& object, std::string_view key) {
  return integer_member_of(object, key);
}

std::optional<std::int64_t> integer_member(const ordered_json& object, std::string_view key) {
  return integer_member_of(object, key);
}

// Text may have one sign and then ASCII digits only: "+007" gives 7, while " 7", "1.0" and a lone
// "-" are refused.
Result<std::int64_t> json_to_i64(const json& value) {
  if (value.is_number()) return strict_integer(value);
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    std::string_view v = s;
    bool negative = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
      negative = v[0] == '-';
      v.remove_prefix(1);
    }
    if (v.empty()) return fail("INVALID_INPUT");
    for (char c : v)
      if (c < '0' || c > '9') return fail("INVALID_INPUT");
    // Accumulate negatively so that the smallest int64 fits.
    std::int64_t acc = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : v) {
      int d = c - '0';
      // Checks before multiplying. With acc at -922337203685477580, a digit 8 gives exactly kMin
      // and passes; for 9 the bound is -922337203685477579 and the text is refused.
      if (acc < (kMin + d) / 10) return fail("INVALID_INPUT");
      acc = acc * 10 - d;
    }
    if (!negative) {
      // kMin has no positive counterpart, so "9223372036854775808" without a minus is refused
      // before the negation could overflow.
      if (acc == kMin) return fail("INVALID_INPUT");
      acc = -acc;
    }
    return acc;
  }
  return fail("INVALID_INPUT");
}

Result<std::int64_t> read_int_field(const json& obj, std::string_view key) {
  auto v = integer_member(obj, key);
  if (!v) return fail("INVALID_INPUT");
  return *v;
}

Status check_revision(std::int64_t value) {
  // The top value is left out so that a revision plus one still fits.
  if (value < 1 || value > std::numeric_limits<std::int64_t>::max() - 1) return fail("INVALID_INPUT");
  return {};
}

// Takes 32 bare hex digits, the hyphenated form, that form in braces (36 + 2 = 38) or after
// "urn:uuid:" (9 + 36 = 45). Only the shape is checked, and nothing is normalised: two spellings
// of one UUID stay different texts.
Status parse_uuid_arg(std::string_view t) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto hyphenated = [&](std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? s[i] != '-' : !hex(s[i])) return false;
    }
    return true;
  };
  bool ok = false;
  if (t.size() == 32) {
    ok = true;
    for (char c : t) ok = ok && hex(c);
  } else if (t.size() == 36) {
    ok = hyphenated(t);
  } else if (t.size() == 38) {
    ok = t.front() == '{' && t.back() == '}' && hyphenated(t.substr(1, 36));
  } else if (t.size() == 45) {
    ok = t.substr(0, 9) == "urn:uuid:" && hyphenated(t.substr(9));
  }
  if (!ok) return fail("INVALID_INPUT");
  return {};
}

Status require_active(Connection& db, ActiveTable table, std::string_view id) {
  std::string_view sql;
  // A table name cannot be a bound parameter, so each table has its own fixed statement.
  switch (table) {
    case ActiveTable::Roles:
      sql = "SELECT EXISTS(SELECT 1 FROM roles WHERE id=?1 AND active=1)";
      break;
    case ActiveTable::Clients:
      sql = "SELECT EXISTS(SELECT 1 FROM clients WHERE id=?1 AND active=1)";
      break;
    case ActiveTable::CatalogItems:
      sql = "SELECT EXISTS(SELECT 1 FROM catalog_items WHERE id=?1 AND active=1)";
      break;
  }
  if (sql.empty()) return fail("STORAGE_ERROR");
  auto st = db.prepare_cached(sql);
  if (!st) return pass_db(st);
  if (auto b = st->bind(1, id); !b) return pass_db(b);
  auto row = st->step();
  if (!row) return pass_db(row);
  // SELECT EXISTS yields a row even when nothing matches, so a missing row means a storage
  // failure. An unknown id and an inactive one both read 0 and get the same code.
  if (!*row) return fail("STORAGE_ERROR");
  if (st->column_int64(0) != 1) return fail("INACTIVE_REFERENCE");
  return {};
}

}  // namespace quillance::core
