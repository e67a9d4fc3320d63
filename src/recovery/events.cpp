#include "recovery/events.hpp"

#include <array>
#include <limits>

#include "core/dates.hpp"
#include "platform/verified_open.hpp"
#include "recovery/canonical_json.hpp"

namespace quillance::recovery {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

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

// --- reading ---------------------------------------------------------------------------------

// The value of `key` when it is a JSON string.
const std::string* text_member(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Text or null; absent reads as null. False for any other type.
bool optional_text_member(const ordered_json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  out.reset();
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

template <std::size_t N>
bool only_keys(const ordered_json& obj, const std::array<std::string_view, N>& allowed) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (auto k : allowed) known = known || it.key() == k;
    if (!known) return false;
  }
  return true;
}

std::optional<Fact> read_fact(const ordered_json& v) {
  static constexpr std::array<std::string_view, 6> kKeys = {"kind", "id", "number", "state", "state_time", "digest"};
  if (!v.is_object() || !only_keys(v, kKeys)) return std::nullopt;
  Fact f;
  for (auto [key, field] : {std::pair{"kind", &f.kind}, {"id", &f.id}, {"state", &f.state}, {"digest", &f.digest}}) {
    const std::string* t = text_member(v, key);
    if (!t) return std::nullopt;
    *field = *t;
  }
  if (!optional_text_member(v, "number", f.number) || !optional_text_member(v, "state_time", f.state_time)) {
    return std::nullopt;
  }
  return f;
}

std::optional<Commitment> read_commitment(const ordered_json& v) {
  static constexpr std::array<std::string_view, 3> kKeys = {"invoice_id", "source_digest", "deliveries"};
  if (!v.is_object() || v.size() != 3 || !only_keys(v, kKeys)) return std::nullopt;
  Commitment c;
  const std::string* invoice = text_member(v, "invoice_id");
  const std::string* digest = text_member(v, "source_digest");
  if (!invoice || !digest) return std::nullopt;
  c.invoice_id = *invoice;
  c.source_digest = *digest;
  const auto& deliveries = v.at("deliveries");
  if (!deliveries.is_array()) return std::nullopt;
  for (const auto& pair : deliveries) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
    c.deliveries.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return c;
}

// A JSON integer (never a fraction or an exponent form) within [lo, hi].
bool integer_member(const ordered_json& obj, const char* key, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return false;
    out = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
  } else {
    return false;
  }
  return out >= lo && out <= hi;
}

bool two_digits(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool is_prepared_stage(std::string_view stage) { return ends_with(stage, "_prepared"); }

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

std::optional<Event> read_ledger_event(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kKeys = {
      "version", "database_id", "ledger_id", "seq",        "previous",    "operation", "stage",
      "actor",   "timestamp",   "before",    "target",     "checkpoint",  "commitments", "financial"};
  const ordered_json v = parse_strict(text);
  if (!v.is_object() || !only_keys(v, kKeys)) return std::nullopt;
  Event e;
  std::int64_t version = 0;
  if (!integer_member(v, "version", 0, std::numeric_limits<std::uint32_t>::max(), version)) return std::nullopt;
  e.version = static_cast<std::uint32_t>(version);
  if (!integer_member(v, "seq", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                      e.seq)) {
    return std::nullopt;
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"database_id", &e.database_id}, {"ledger_id", &e.ledger_id}, {"previous", &e.previous},
      {"operation", &e.operation},     {"stage", &e.stage},         {"actor", &e.actor},
      {"timestamp", &e.timestamp},     {"before", &e.before},       {"target", &e.target},
      {"checkpoint", &e.checkpoint}};
  for (const auto& [key, field] : texts) {
    const std::string* t = text_member(v, key);
    if (!t) return std::nullopt;
    *field = *t;
  }
  auto commitments = v.find("commitments");
  if (commitments == v.end() || !commitments->is_array()) return std::nullopt;
  for (const auto& c : *commitments) {
    auto read = read_commitment(c);
    if (!read) return std::nullopt;
    e.commitments.push_back(std::move(*read));
  }
  if (auto financial = v.find("financial"); financial != v.end()) {
    if (!financial->is_array()) return std::nullopt;
    for (const auto& f : *financial) {
      auto read = read_fact(f);
      if (!read) return std::nullopt;
      e.financial.push_back(std::move(*read));
    }
  }
  return e;
}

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

bool closing_matches_prepared(const Event& closing, const Event& prepared) {
  if (closing.operation != prepared.operation || closing.before != prepared.before ||
      closing.target != prepared.target || closing.checkpoint != prepared.checkpoint ||
      closing.actor != prepared.actor || closing.version != prepared.version) {
    return false;
  }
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

Event closing_event(const Event& prepared, bool completed) {
  Event e = prepared;
  const std::string family = prepared.stage == kStageRestorePrepared ? "restore" : "financial";
  e.stage = family + (completed ? "_completed" : "_aborted");
  return e;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool check_event_shape(const Event& e) {
  if (!e.stage.starts_with("financial_")) {
    return e.version == 1 && e.financial.empty() && e.commitments.empty();
  }
  if ((e.version != 2 && e.version != 3) || e.financial.size() != 1 || !e.checkpoint.empty()) return false;
  const Fact& f = e.financial.front();
  if (e.version == 2 && !e.commitments.empty()) return false;
  if (e.version == 3) {
    if (f.kind != "invoice" || e.commitments.size() != 1) return false;
    const Commitment& c = e.commitments.front();
    if (c.invoice_id != f.id || !is_hex_digest(c.source_digest) || c.deliveries.empty()) return false;
    for (std::size_t i = 0; i < c.deliveries.size(); ++i) {
      const auto& [delivery, invoice] = c.deliveries[i];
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
  if (month < 1 || month > 12 || day < 1) return false;
  if (day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!two_digits(s, 11, hour) || s[13] != ':' || !two_digits(s, 14, minute) || s[16] != ':' ||
      !two_digits(s, 17, second)) {
    return false;
  }
  // 60 is the leap second RFC 3339 allows.
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t at = 19;
  if (s[at] == '.') {
    const std::size_t digits = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == digits) return false;
  }
  if (at == s.size()) return false;  // no offset
  if ((s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) return true;
  if (s[at] != '+' && s[at] != '-') return false;
  int oh = 0, om = 0;
  if (at + 6 != s.size() || !two_digits(s, at + 1, oh) || s[at + 3] != ':' || !two_digits(s, at + 4, om)) return false;
  return oh <= 23 && om <= 59;
}

}  // namespace quillance::recovery
