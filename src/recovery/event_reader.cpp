// The strict reader of event bodies, written straight into the records: the chain verification
// reads every body of the ledger on every check, so this reader builds no document on the way.
// It accepts exactly the texts the general strict reader accepts and the record rules allow: one
// JSON object, white space around it, no key twice, no unknown key, integers without fraction or
// exponent within their ranges, well-formed UTF-8.
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/int128.hpp"
#include "core/utf8.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/events.hpp"

namespace quillance::recovery {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() {
    skip_ws();
    return p_ == end_;
  }
  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool take(char c) {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool peek(char c) {
    skip_ws();
    return p_ != end_ && *p_ == c;
  }

  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    const char* run = p_;
    bool raw_non_ascii = false;
    while (p_ != end_) {
      if (end_ - p_ >= 8 && plain8(p_)) {
        p_ += 8;
        continue;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        // Raw bytes must be UTF-8; escapes only ever produce whole sequences.
        return !raw_non_ascii || core::is_valid_utf8(out);
      }
      if (c < 0x20) return false;
      if (c >= 0x80) raw_non_ascii = true;
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (++p_ == end_) return false;
      switch (*p_++) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
      run = p_;
    }
    return false;
  }

  // A JSON number that is an integer (no fraction, no exponent) within [lo, hi]. A number of
  // another form is valid JSON but not an integer, which the records refuse all the same.
  bool integer(std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    skip_ws();
    bool negative = false;
    if (p_ != end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0' && p_ + 1 != end_ && p_[1] >= '0' && p_[1] <= '9') return false;  // leading zero
    core::u128 v = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      v = v * 10 + static_cast<unsigned>(*p_ - '0');
      if (v > (static_cast<core::u128>(1) << 64)) v = static_cast<core::u128>(1) << 64;  // saturate
      ++p_;
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    const core::i128 value = negative ? -static_cast<core::i128>(v) : static_cast<core::i128>(v);
    if (value < lo || value > hi) return false;
    out = static_cast<std::int64_t>(value);
    return true;
  }

  // A text or null.
  bool optional_string(std::optional<std::string>& out) {
    skip_ws();
    if (end_ - p_ >= 4 && std::string_view(p_, 4) == "null") {
      p_ += 4;
      out.reset();
      return true;
    }
    out.emplace();
    return string(*out);
  }

  // `{ "key": value, … }`; `member` reads each value after its key and answers false to refuse.
  template <class F>
  bool object(F&& member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    std::string key;
    do {
      if (!string(key) || !take(':')) return false;
      skip_ws();
      // Compared as a view: a key of another length is told apart without reading it.
      if (!member(std::string_view(key))) return false;
    } while (take(','));
    return take('}');
  }

  template <class F>
  bool array(F&& element) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      skip_ws();
      if (!element()) return false;
    } while (take(','));
    return take(']');
  }

 private:
  // Whether none of the eight bytes at `p` needs a look of its own inside a text: nothing the
  // writer would escape and no byte of a multi-byte sequence. Most of a ledger's texts are ids
  // and digests, read eight bytes at a time this way; any other group is read byte by byte, so
  // what is accepted does not change.
  static bool plain8(const char* p) {
    const std::uint64_t w = core::utf8_detail::load8(p);
    return (needs_escape(w) | (w & core::utf8_detail::kHighs)) == 0;
  }
  bool hex4(std::uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  const char* p_;
  const char* end_;
};

// Marks `bit` as seen; false when it was seen already (a key given twice).
bool first_time(std::uint32_t& seen, int bit) {
  if (seen & (1u << bit)) return false;
  seen |= 1u << bit;
  return true;
}

bool read_fact(Reader& r, Fact& f) {
  std::uint32_t seen = 0;
  f.number.reset();
  f.state_time.reset();
  const bool ok = r.object([&](std::string_view key) {
    if (key == "kind") return first_time(seen, 0) && r.string(f.kind);
    if (key == "id") return first_time(seen, 1) && r.string(f.id);
    if (key == "number") return first_time(seen, 2) && r.optional_string(f.number);
    if (key == "state") return first_time(seen, 3) && r.string(f.state);
    if (key == "state_time") return first_time(seen, 4) && r.optional_string(f.state_time);
    if (key == "digest") return first_time(seen, 5) && r.string(f.digest);
    return false;
  });
  constexpr std::uint32_t required = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 5);
  return ok && (seen & required) == required;
}

bool read_commitment(Reader& r, Commitment& c) {
  std::uint32_t seen = 0;
  const bool ok = r.object([&](std::string_view key) {
    if (key == "invoice_id") return first_time(seen, 0) && r.string(c.invoice_id);
    if (key == "source_digest") return first_time(seen, 1) && r.string(c.source_digest);
    if (key == "deliveries") {
      return first_time(seen, 2) && r.array([&] {
               auto& pair = c.deliveries.emplace_back();
               int n = 0;
               const bool read = r.array([&] {
                 ++n;
                 if (n == 1) return r.string(pair.first);
                 if (n == 2) return r.string(pair.second);
                 return false;
               });
               return read && n == 2;
             });
    }
    return false;
  });
  return ok && seen == 7u;
}

}  // namespace

std::optional<Event> read_ledger_event(std::string_view text) {
  Event e;
  if (!read_ledger_event_into(text, e)) return std::nullopt;
  return e;
}

bool read_ledger_event_into(std::string_view text, Event& e) {
  Reader r(text);
  // Every text member is required, so each one read is overwritten; the lists start empty.
  e.commitments.clear();
  e.financial.clear();
  e.seq = 0;
  std::uint32_t seen = 0;
  std::int64_t version = 0;
  const std::pair<std::string_view, std::string*> texts[] = {
      {"database_id", &e.database_id}, {"ledger_id", &e.ledger_id}, {"previous", &e.previous},
      {"operation", &e.operation},     {"stage", &e.stage},         {"actor", &e.actor},
      {"timestamp", &e.timestamp},     {"before", &e.before},       {"target", &e.target},
      {"checkpoint", &e.checkpoint}};
  const bool ok = r.object([&](std::string_view key) {
    if (key == "version") return first_time(seen, 0) && r.integer(0, std::numeric_limits<std::uint32_t>::max(), version);
    if (key == "seq") {
      return first_time(seen, 1) &&
             r.integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), e.seq);
    }
    for (int i = 0; i < 10; ++i) {
      if (key == texts[i].first) return first_time(seen, 2 + i) && r.string(*texts[i].second);
    }
    if (key == "commitments") {
      return first_time(seen, 12) && r.array([&] { return read_commitment(r, e.commitments.emplace_back()); });
    }
    if (key == "financial") {
      return first_time(seen, 13) && r.array([&] { return read_fact(r, e.financial.emplace_back()); });
    }
    return false;
  });
  constexpr std::uint32_t required = (1u << 13) - 1;  // every key but `financial`
  if (!ok || (seen & required) != required || !r.at_end()) return false;
  e.version = static_cast<std::uint32_t>(version);
  return true;
}

}  // namespace quillance::recovery
