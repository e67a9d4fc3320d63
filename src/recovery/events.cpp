/*
 * Writes ledger events as JSON text with a fixed key order and holds the rules that events must
 * meet beyond their JSON form. Both the event and the single-fact serializers go through one set
 * of write helpers, which pass a refused string up as false until the public functions turn it
 * into an error. The reader settles keys, types and integer ranges, while check_event_shape judges
 * how stage, version, facts and commitments fit together. A prepared event is turned into its
 * closing one by closing_event, and closing_matches_prepared compares such a pair. Nothing is kept
 * between calls.
 */
#include "recovery/events.hpp"

#include <array>
#include <limits>

#include "core/dates.hpp"
#include "platform/verified_open.hpp"
#include "recovery/canonical_json.hpp"

namespace quillance::recovery {

namespace {

// The size test must come first: with a shorter text the subtraction would wrap around to a huge
// offset.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// An absent value becomes null and an empty string stays a string, a difference the reader keeps
// when it reads the text back.
bool write_opt(CanonicalWriter& w, const std::optional<std::string>& v) {
  if (!v) {
    w.null();
    return true;
  }
  return w.string(*v);
}

bool write_fact(CanonicalWriter& w, const Fact& f) {
  w.raw('{');
  w.key("kind");
  if (!w.string(f.kind)) return false;
  w.raw(',');
  w.key("id");
  if (!w.string(f.id)) return false;
  w.raw(',');
  w.key("number");
  if (!write_opt(w, f.number)) return false;
  w.raw(',');
  w.key("state");
  if (!w.string(f.state)) return false;
  w.raw(',');
  w.key("state_time");
  if (!write_opt(w, f.state_time)) return false;
  w.raw(',');
  w.key("digest");
  if (!w.string(f.digest)) return false;
  w.raw('}');
  return true;
}

bool write_commitment(CanonicalWriter& w, const Commitment& c) {
  w.raw('{');
  w.key("invoice_id");
  if (!w.string(c.invoice_id)) return false;
  w.raw(',');
  w.key("source_digest");
  if (!w.string(c.source_digest)) return false;
  w.raw(',');
  w.key("deliveries");
  w.raw('[');
  for (std::size_t i = 0; i < c.deliveries.size(); ++i) {
    if (i) w.raw(',');
    w.raw('[');
    if (!w.string(c.deliveries[i].first)) return false;
    w.raw(',');
    if (!w.string(c.deliveries[i].second)) return false;
    w.raw(']');
  }
  w.raw(']');
  w.raw('}');
  return true;
}

// Leaves `out` untouched on failure, and the bounds test comes before any character is read. For
// "07" it yields 0 * 10 + 7 = 7.
bool two_digits(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool is_prepared_stage(std::string_view stage) { return ends_with(stage, "_prepared"); }

// The order of the calls is the order of the bytes, so moving a key changes the text of every
// event. A new key must also be taught to the reader, which refuses unknown ones. On false, `out`
// may hold the beginning of an event and must not be used.
bool serialize_ledger_event_into(const Event& e, std::string& out) {
  out.clear();
  CanonicalWriter w(out);
  w.raw('{');
  w.key("version");
  w.integer(e.version);
  w.raw(',');
  w.key("database_id");
  if (!w.string(e.database_id)) return false;
  w.raw(',');
  w.key("ledger_id");
  if (!w.string(e.ledger_id)) return false;
  w.raw(',');
  w.key("seq");
  w.integer(e.seq);
  // Listed in output order. The entries point into `e`, so no text is copied on the way.
  const std::pair<const char*, const std::string*> texts[] = {
      {"previous", &e.previous}, {"operation", &e.operation}, {"stage", &e.stage},   {"actor", &e.actor},
      {"timestamp", &e.timestamp}, {"before", &e.before},     {"target", &e.target}, {"checkpoint", &e.checkpoint}};
  for (const auto& [key, value] : texts) {
    w.raw(',');
    w.key(key);
    if (!w.string(*value)) return false;
  }
  w.raw(',');
  w.key("commitments");
  w.raw('[');
  for (std::size_t i = 0; i < e.commitments.size(); ++i) {
    if (i) w.raw(',');
    if (!write_commitment(w, e.commitments[i])) return false;
  }
  w.raw(']');
  // No facts: the member is left out rather than written as [].
  if (!e.financial.empty()) {
    w.raw(',');
    w.key("financial");
    w.raw('[');
    for (std::size_t i = 0; i < e.financial.size(); ++i) {
      if (i) w.raw(',');
      if (!write_fact(w, e.financial[i])) return false;
    }
    w.raw(']');
  }
  w.raw('}');
  return true;
}

core::Result<std::string> serialize_ledger_event(const Event& event) {
  std::string out;
  if (!serialize_ledger_event_into(event, out)) return core::fail("RECOVERY_STORAGE_ERROR");
  return out;
}

core::Result<std::string> serialize_fact(const Fact& fact) {
  std::string out;
  CanonicalWriter w(out);
  if (!write_fact(w, fact)) return core::fail("RECOVERY_STORAGE_ERROR");
  return out;
}

// Two absent optionals are equal, but an absent one differs from an empty string.
bool facts_equal(const Fact& a, const Fact& b) {
  return a.kind == b.kind && a.id == b.id && a.number == b.number && a.state == b.state &&
         a.state_time == b.state_time && a.digest == b.digest;
}

bool commitments_equal(const Commitment& a, const Commitment& b) {
  return a.invoice_id == b.invoice_id && a.source_digest == b.source_digest && a.deliveries == b.deliveries;
}

bool contains_commitment(const std::vector<Commitment>& list, const Commitment& c) {
  for (const auto& x : list) {
    if (commitments_equal(x, c)) return true;
  }
  return false;
}

// Stage, seq, previous, timestamp and the two ids database_id and ledger_id are not compared, so a
// difference there does not make the match fail.
bool closing_matches_prepared(const Event& closing, const Event& prepared) {
  if (closing.operation != prepared.operation || closing.before != prepared.before ||
      closing.target != prepared.target || closing.checkpoint != prepared.checkpoint ||
      closing.actor != prepared.actor || closing.version != prepared.version) {
    return false;
  }
  // Equal sizes are settled first because the loops below index both lists by the same position;
  // the same entries in another order do not match.
  if (closing.financial.size() != prepared.financial.size() ||
      closing.commitments.size() != prepared.commitments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < closing.financial.size(); ++i) {
    if (!facts_equal(closing.financial[i], prepared.financial[i])) return false;
  }
  for (std::size_t i = 0; i < closing.commitments.size(); ++i) {
    if (!commitments_equal(closing.commitments[i], prepared.commitments[i])) return false;
  }
  return true;
}

// Only the stage changes. Everything else, including seq, previous and timestamp, is carried over
// from the prepared event, so a caller that needs new values must set them on the result.
Event closing_event(const Event& prepared, bool completed) {
  Event e = prepared;
  const std::string family = prepared.stage == kStageRestorePrepared ? "restore" : "financial";
  e.stage = family + (completed ? "_completed" : "_aborted");
  return e;
}

// Uppercase digits are refused, so one digest has just one accepted spelling and can be compared
// as plain text.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool check_event_shape(const Event& e) {
  // Stages outside the financial family carry neither facts nor commitments and stay at version 1.
  if (!e.stage.starts_with("financial_")) {
    return e.version == 1 && e.financial.empty() && e.commitments.empty();
  }
  if ((e.version != 2 && e.version != 3) || e.financial.size() != 1 || !e.checkpoint.empty()) return false;
  const Fact& f = e.financial.front();
  if (e.version == 2 && !e.commitments.empty()) return false;
  // Version 3 adds exactly one commitment, bound to the invoice named by the single fact; version
  // 2 has none.
  if (e.version == 3) {
    if (f.kind != "invoice" || e.commitments.size() != 1) return false;
    const Commitment& c = e.commitments.front();
    if (c.invoice_id != f.id || !is_hex_digest(c.source_digest) || c.deliveries.empty()) return false;
    for (std::size_t i = 0; i < c.deliveries.size(); ++i) {
      const auto& [delivery, invoice] = c.deliveries[i];
      // Each delivery must name the same invoice, so the order tested below comes down to the
      // delivery ids.
      if (!platform::is_canonical_uuid(delivery) || invoice != f.id) return false;
      // Strictly ascending: out of order or a pair twice both fail here.
      if (i > 0 && !(c.deliveries[i - 1] < c.deliveries[i])) return false;
    }
  }
  if (!platform::is_canonical_uuid(f.id) || !is_hex_digest(f.digest)) return false;
  const bool known_state = (f.kind == "invoice" && f.state == "validated") ||
                           (f.kind == "credit" && f.state == "validated") ||
                           (f.kind == "payment" && f.state == "recorded") ||
                           (f.kind == "payment_reversal" && f.state == "reversed");
  if (!known_state) return false;
  if (!f.state_time || !core::is_timestamp_text(*f.state_time)) return false;
  // Invoices and credits need a number of 1 to 2000 bytes; the two payment kinds must have none at
  // all.
  if (f.kind == "invoice" || f.kind == "credit") return f.number && !f.number->empty() && f.number->size() <= 2000;
  return !f.number.has_value();
}

bool is_rfc3339_timestamp(std::string_view s) {
  // YYYY-MM-DD
  if (s.size() < 20) return false;
  for (std::size_t i : {0u, 1u, 2u, 3u}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (s[4] != '-' || !two_digits(s, 5, month) || s[7] != '-' || !two_digits(s, 8, day)) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays, where 0 or 13 would read outside the table.
  if (month < 1 || month > 12 || day < 1) return false;
  // February gains a day in leap years: for 2024 the limit is 28 + 1 = 29.
  if (day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!two_digits(s, 11, hour) || s[13] != ':' || !two_digits(s, 14, minute) || s[16] != ':' ||
      !two_digits(s, 17, second)) {
    return false;
  }
  // 60 is the leap second RFC 3339 allows.
  if (hour > 23 || minute > 59 || second > 60) return false;
  // Index 19 exists because at least 20 characters were required above.
  std::size_t at = 19;
  if (s[at] == '.') {
    // Remembers where the fraction starts, so a dot with no digit after it is refused.
    const std::size_t digits = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == digits) return false;
  }
  if (at == s.size()) return false;  // no offset
  if ((s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) return true;
  if (s[at] != '+' && s[at] != '-') return false;
  int oh = 0, om = 0;
  // The offset must fill the rest exactly, as the six characters of "+02:00" do. Testing the
  // length first keeps the later indexes in range.
  if (at + 6 != s.size() || !two_digits(s, at + 1, oh) || s[at + 3] != ':' || !two_digits(s, at + 4, om)) return false;
  return oh <= 23 && om <= 59;
}

}  // namespace quillance::recovery
