/*
 * Pins the bytes, reading rules, shape rules and equality rules of ledger events with table-driven
 * cases. The sample events come from the shared test helpers; a case usually takes a valid one or
 * its written body, changes one thing and states whether it must still be accepted. The helpers
 * ahead of the tests form a second event reader built on the general JSON parser. The last test
 * feeds both readers the same damaged texts and requires the same verdict and, on acceptance, the
 * same rewritten bytes. A change to the reading rules therefore has to be made in the production
 * reader and in this one together.
 */
#include "recovery/events.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "recovery/canonical_json.hpp"
#include "recovery/test_events.hpp"

namespace quillance::recovery::events_test {
namespace {

using namespace testing;


// The value of `key` when it is a JSON string.
const std::string* text_member(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  // The pointer leads into the JSON object itself, so it holds only while that object lives
  // unchanged; the callers copy the text out at once.
  return &it->get_ref<const std::string&>();
}

// Text or null; absent reads as null. False for any other type.
bool optional_text_member(const ordered_json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  // Clearing first makes an absent or null member end as no value, whatever the caller's field
  // held before.
  out.reset();
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Refuses unknown names only. A missing name passes here, so each caller must check for itself
// that its required members are present.
template <std::size_t N>
bool only_keys(const ordered_json& obj, const std::array<std::string_view, N>& allowed) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (auto k : allowed) known = known || it.key() == k;
    if (!known) return false;
  }
  return true;
}

// The four required texts must be present as strings, while number and state_time may be absent or
// null. The member count is therefore left unchecked, unlike in read_commitment.
std::optional<Fact> read_fact(const ordered_json& v) {
  static constexpr std::array<std::string_view, 6> kKeys = {"kind", "id", "number", "state", "state_time", "digest"};
  if (!v.is_object() || !only_keys(v, kKeys)) return std::nullopt;
  Fact f;
  // The first pair is spelled out with its type so that the bare braces after it can take the same
  // one. Each pair ties a member name to the field it fills.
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
  // Three members, all of them with known names, leave no room for a missing one as long as names
  // do not repeat. That is why deliveries can be fetched further down with at(), which throws on
  // an absent key.
  if (!v.is_object() || v.size() != 3 || !only_keys(v, kKeys)) return std::nullopt;
  Commitment c;
  const std::string* invoice = text_member(v, "invoice_id");
  const std::string* digest = text_member(v, "source_digest");
  if (!invoice || !digest) return std::nullopt;
  c.invoice_id = *invoice;
  c.source_digest = *digest;
  const auto& deliveries = v.at("deliveries");
  if (!deliveries.is_array()) return std::nullopt;
  // Pairs are kept in the order of the text, with no sorting and no search for repeats. Order and
  // uniqueness belong to the shape rule, so a badly ordered list still reads.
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
  // The unsigned case has to come first, because the library also answers true to
  // is_number_integer for unsigned values, and reading a large one as signed would wrap.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // The comparison is made before the cast to signed. With hi at 9223372036854775807, the value
    // 9223372036854775808 stops here instead of turning negative. The cast of hi itself requires
    // hi not to be negative, which holds for both calls.
    if (u > static_cast<std::uint64_t>(hi)) return false;
    out = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
  } else {
    // Values held as floating point end here, which is how the library holds 1.0 and 1e2, together
    // with texts, booleans and null.
    return false;
  }
  // The lower bound matters for signed values: a version of -1 gets this far and fails against lo
  // = 0. On false, out may already have been overwritten.
  return out >= lo && out <= hi;
}


// The reading rules again, over the general strict JSON reader: a second route the event reader
// must agree with on every text.
std::optional<Event> reference_read(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kKeys = {
      "version", "database_id", "ledger_id", "seq",        "previous",    "operation", "stage",
      "actor",   "timestamp",   "before",    "target",     "checkpoint",  "commitments", "financial"};
  const ordered_json v = parse_strict(text);
  // A parse result that is not an object ends the reading here, which covers a top-level array as
  // well.
  if (!v.is_object() || !only_keys(v, kKeys)) return std::nullopt;
  Event e;
  std::int64_t version = 0;
  // The upper bound makes the narrowing cast below lossless: 4294967295 passes and 4294967296 is
  // refused rather than becoming 0.
  if (!integer_member(v, "version", 0, std::numeric_limits<std::uint32_t>::max(), version)) return std::nullopt;
  e.version = static_cast<std::uint32_t>(version);
  // The full signed range is allowed, so a negative seq reads. Whether a number fits its place in
  // the chain is not a question for the reader.
  if (!integer_member(v, "seq", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                      e.seq)) {
    return std::nullopt;
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"database_id", &e.database_id}, {"ledger_id", &e.ledger_id}, {"previous", &e.previous},
      {"operation", &e.operation},     {"stage", &e.stage},         {"actor", &e.actor},
      {"timestamp", &e.timestamp},     {"before", &e.before},       {"target", &e.target},
      {"checkpoint", &e.checkpoint}};
  // All ten texts are required and must be strings; an empty string is accepted, null is not. No
  // content is checked here, so a malformed digest or timestamp still reads.
  for (const auto& [key, field] : texts) {
    const std::string* t = text_member(v, key);
    if (!t) return std::nullopt;
    *field = *t;
  }
  auto commitments = v.find("commitments");
  // The list must be present even when it is empty, matching the writer, which puts out [] for an
  // event without commitments.
  if (commitments == v.end() || !commitments->is_array()) return std::nullopt;
  for (const auto& c : *commitments) {
    auto read = read_commitment(c);
    if (!read) return std::nullopt;
    e.commitments.push_back(std::move(*read));
  }
  // An absent list and an explicit empty one both give an event without facts. The writer leaves
  // the member out in that case, so a text with an explicit [] reads but is not canonical.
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

// Two different texts of the length and alphabet of a digest. The golden bodies expect them in the
// before, target and previous members.
const std::string kA = std::string(64, 'a');
const std::string kB = std::string(64, 'b');

// Stored bodies are hashed and compared byte for byte, so member order, the lack of white space
// and the form of each value are all part of the format. An edit that needs new expected bytes
// here would also stop matching bodies already written.
TEST(EventRecords, CanonicalBodiesMatchGoldenBytes) {
  Event genesis = sample_genesis();
  genesis.seq = 1;
  genesis.timestamp = "2026-01-02T03:04:05+00:00";
  // No facts: `financial` is left out, `commitments` is written as [].
  EXPECT_EQ(*serialize_ledger_event(genesis),
            "{\"version\":1,\"database_id\":\"11111111-1111-4111-8111-111111111111\","
            "\"ledger_id\":\"22222222-2222-4222-8222-222222222222\",\"seq\":1,\"previous\":\"\","
            "\"operation\":\"33333333-3333-4333-8333-333333333333\",\"stage\":\"genesis\",\"actor\":\"\","
            "\"timestamp\":\"2026-01-02T03:04:05+00:00\",\"before\":\"" + kA + "\",\"target\":\"" + kA +
                "\",\"checkpoint\":\"\",\"commitments\":[]}");

  // Version 3 brings both a commitment and a fact, so the nested member order is pinned too. The
  // argument 7 shows up in the expected operation, 00000007-0000-4000-8000-000000000007.
  Event prepared = sample_financial(uuid_n(7), 3);
  prepared.seq = 2;
  prepared.previous = kB;
  prepared.timestamp = "2026-01-02T03:04:05.123+00:00";
  prepared.financial[0].number.reset();  // a null field is written out as null
  EXPECT_EQ(*serialize_ledger_event(prepared),
            "{\"version\":3,\"database_id\":\"11111111-1111-4111-8111-111111111111\","
            "\"ledger_id\":\"22222222-2222-4222-8222-222222222222\",\"seq\":2,\"previous\":\"" + kB + "\","
            "\"operation\":\"00000007-0000-4000-8000-000000000007\",\"stage\":\"financial_prepared\","
            "\"actor\":\"44444444-4444-4444-8444-444444444444\",\"timestamp\":\"2026-01-02T03:04:05.123+00:00\","
            "\"before\":\"" + kA + "\",\"target\":\"" + kB + "\",\"checkpoint\":\"\","
            "\"commitments\":[{\"invoice_id\":\"55555555-5555-4555-8555-555555555555\",\"source_digest\":\"" +
                std::string(64, 'd') +
                "\",\"deliveries\":[[\"66666666-6666-4666-8666-666666666661\",\"55555555-5555-4555-8555-555555555555\"],"
                "[\"66666666-6666-4666-8666-666666666662\",\"55555555-5555-4555-8555-555555555555\"]]}],"
                "\"financial\":[{\"kind\":\"invoice\",\"id\":\"55555555-5555-4555-8555-555555555555\",\"number\":null,"
                "\"state\":\"validated\",\"state_time\":\"2026-03-01 10:00:00\",\"digest\":\"" +
                std::string(64, 'c') + "\"}]}");
}

TEST(EventRecords, TextsAreEscapedOnlyWhereNeeded) {
  // The written column includes the surrounding quotation marks. Texts holding a NUL are built
  // with an explicit length, since a plain conversion from the literal would stop at that byte.
  struct Case {
    const char* why;
    std::string text;
    std::string written;
  } cases[] = {
      {"the five short escapes", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {"other control characters as \\u00 and lower-case hex", std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"a NUL byte inside a text", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"quotation mark and reverse solidus", "\"\\", "\"\\\"\\\\\""},
      {"the solidus and U+007F stay raw", "/\x7f", "\"/\x7f\""},
      {"non-ASCII letters as their UTF-8 bytes", "é€ع", "\"é€ع\""},
  };
  for (const auto& c : cases) {
    // The checkpoint serves as a free text field. The writer applies no shape rule, so any
    // well-formed UTF-8 can be put there.
    Event e = sample_genesis();
    e.checkpoint = c.text;
    auto body = serialize_ledger_event(e);
    ASSERT_TRUE(body) << c.why;
    // The search includes the member name and the comma after the value, so it pins the whole
    // value. A stray character before the closing quote would make it fail.
    EXPECT_NE(body->find("\"checkpoint\":" + c.written + ","), std::string::npos) << c.why << ": " << *body;
    // What is written reads back as the same text.
    auto back = read_ledger_event(*body);
    ASSERT_TRUE(back) << c.why;
    EXPECT_EQ(back->checkpoint, c.text) << c.why;
  }
  // A text that is not UTF-8 has no canonical form: a writer failure, never a replaced text.
  Event bad = sample_genesis();
  // The byte 0xFF occurs in no well-formed UTF-8 sequence, so no neighbouring text could make this
  // value valid.
  bad.actor = "\xff";
  EXPECT_EQ(serialize_ledger_event(bad).error().code, "RECOVERY_STORAGE_ERROR");
}

TEST(EventRecords, ReaderRoundTripsEveryStage) {
  // The samples cover the plain version 1 event, a fact alone, a fact with a commitment, and a
  // restore.
  for (const Event& e : {sample_genesis(), sample_financial(uuid_n(1), 2), sample_financial(uuid_n(2), 3),
                         sample_restore(uuid_n(3))}) {
    auto body = serialize_ledger_event(e);
    ASSERT_TRUE(body);
    auto back = read_ledger_event(*body);
    ASSERT_TRUE(back) << *body;
    // Comparing the rewritten bytes covers each field the writer puts out, without a
    // field-by-field equality for events.
    EXPECT_EQ(*serialize_ledger_event(*back), *body);
    // The stage takes no part in this match, so an event read back with its prepared stage still
    // matches its source.
    EXPECT_TRUE(closing_matches_prepared(*back, e));
  }
}

TEST(EventRecords, StrictReaderRefusals) {
  const std::string good = *serialize_ledger_event(sample_genesis());
  // Replaces the first occurrence only. If the pattern is absent, find gives npos and
  // std::string::replace throws, so a case cannot quietly test the unchanged body.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // In the reordered case, the commitments member is cut from the end, substr(1) drops the opening
  // brace, and a new head with commitments first is put in front. The number cases stand in pairs
  // around a limit, such as 4294967295 read and 4294967296 refused.
  struct Case {
    const char* why;
    std::string text;
    bool reads;
  } cases[] = {
      {"the canonical body itself", good, true},
      {"key order and white space are free for the reader",
       " { \"commitments\" : [ ] ,\n" + replace(",\"commitments\":[]", "").substr(1) + "\n\t ", true},
      {"trailing white space only", good + " \r\n\t", true},
      {"trailing text after the object", good + "x", false},
      {"a second value after the object", good + "{}", false},
      {"a key given twice", replace("\"seq\":0", "\"seq\":0,\"seq\":0"), false},
      {"an unknown key", replace("\"seq\":0", "\"seq\":0,\"extra\":1"), false},
      {"commitments missing", replace(",\"commitments\":[]", ""), false},
      {"financial missing reads as no facts", good, true},
      {"an explicit empty financial list still reads", replace("\"commitments\":[]", "\"commitments\":[],\"financial\":[]"),
       true},
      {"version above 32 bits", replace("\"version\":1", "\"version\":4294967296"), false},
      {"version at the 32-bit limit", replace("\"version\":1", "\"version\":4294967295"), true},
      {"negative version", replace("\"version\":1", "\"version\":-1"), false},
      {"seq above 64 bits", replace("\"seq\":0", "\"seq\":9223372036854775808"), false},
      {"seq at the 64-bit limit", replace("\"seq\":0", "\"seq\":9223372036854775807"), true},
      {"seq at the negative limit", replace("\"seq\":0", "\"seq\":-9223372036854775808"), true},
      {"seq with a fraction", replace("\"seq\":0", "\"seq\":1.0"), false},
      {"seq in exponent form", replace("\"seq\":0", "\"seq\":1e2"), false},
      {"seq between quotes", replace("\"seq\":0", "\"seq\":\"1\""), false},
      {"a text field as null", replace("\"actor\":\"\"", "\"actor\":null"), false},
      {"a text field as a number", replace("\"actor\":\"\"", "\"actor\":5"), false},
      {"commitments not an array", replace("\"commitments\":[]", "\"commitments\":{}"), false},
      {"a top-level array", "[" + good + "]", false},
      {"ill-formed UTF-8 inside a text", replace("\"actor\":\"\"", "\"actor\":\"\xc3\""), false},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the reason text
  // names the one that failed.
  for (const auto& c : cases) EXPECT_EQ(read_ledger_event(c.text).has_value(), c.reads) << c.why;
}

TEST(EventRecords, StrictReaderOfCommitmentsAndFacts) {
  Event e = sample_financial(uuid_n(1), 3);
  const std::string good = *serialize_ledger_event(e);
  // This must equal the written bytes of the sample's second delivery pair, because the cases find
  // it by plain text search. If the sample's ids change, this text has to follow.
  const std::string pair2 = "[\"66666666-6666-4666-8666-666666666662\",\"" + kInvoice + "\"]";
  // A pattern that is not found is reported as a failure and the body is returned unchanged, so
  // the test goes on but cannot pass by accident.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  // The case without deliveries renames the member to "other", which keeps the count at three. The
  // refusal then has to come from the name and not from the number of members.
  struct Case {
    const char* why;
    std::string text;
    bool reads;
  } cases[] = {
      {"the canonical body", good, true},
      {"a pair with one text", replace(pair2, "[\"66666666-6666-4666-8666-666666666662\"]"), false},
      {"a pair with three texts", replace(pair2, "[\"a\",\"b\",\"c\"]"), false},
      {"a pair holding a number", replace(pair2, "[\"a\",1]"), false},
      {"a commitment with an extra key", replace("\"deliveries\":", "\"x\":1,\"deliveries\":"), false},
      {"a commitment without deliveries", replace(",\"deliveries\":[", ",\"other\":["), false},
      {"a fact without number reads it as null", replace("\"number\":\"FAC-2026-0001\",", ""), true},
      {"a fact without kind", replace("\"kind\":\"invoice\",", ""), false},
      {"a fact with a number as a number", replace("\"number\":\"FAC-2026-0001\"", "\"number\":1"), false},
      {"a fact with its kind twice", replace("\"kind\":\"invoice\",", "\"kind\":\"invoice\",\"kind\":\"invoice\","),
       false},
      {"a fact with an extra key", replace("\"kind\":\"invoice\",", "\"kind\":\"invoice\",\"note\":\"\","), false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ledger_event(c.text).has_value(), c.reads) << c.why;
  auto missing_number = read_ledger_event(replace("\"number\":\"FAC-2026-0001\",", ""));
  ASSERT_TRUE(missing_number);
  // An absent number must become no value and not an empty text, since facts_equal tells the two
  // apart.
  EXPECT_FALSE(missing_number->financial.at(0).number.has_value());
}

TEST(EventRecords, ShapeRule) {
  struct Case {
    const char* why;
    Event event;
    bool passes;
  };
  // The event is taken by value, so fin2 and fin3 stay valid starting points for the later cases.
  // The change is a generic parameter because each lambda has a type of its own.
  auto with = [](Event e, auto change) {
    change(e);
    return e;
  };
  // Version 2 carries one fact and no commitment; version 3 carries one fact and the commitment of
  // its invoice. The cases break these rules one at a time. The payment case of version 3 also
  // adjusts state and number, so that the fact itself would be acceptable and only the pairing
  // with version 3 can be refused.
  const Event fin2 = sample_financial(uuid_n(1), 2);
  const Event fin3 = sample_financial(uuid_n(1), 3);
  Case cases[] = {
      {"genesis", sample_genesis(), true},
      {"restore prepared", sample_restore(uuid_n(2)), true},
      {"financial version 2", fin2, true},
      {"financial version 3", fin3, true},
      {"a completed financial event", with(fin2, [](Event& e) { e.stage = "financial_completed"; }), true},
      {"genesis of version 2", with(sample_genesis(), [](Event& e) { e.version = 2; }), false},
      {"genesis carrying a fact", with(sample_genesis(), [](Event& e) { e.financial = {sample_invoice_fact()}; }), false},
      {"financial of version 1", with(fin2, [](Event& e) { e.version = 1; }), false},
      {"financial without a fact", with(fin2, [](Event& e) { e.financial.clear(); }), false},
      {"financial with two facts",
       with(fin2, [](Event& e) { e.financial.push_back(e.financial[0]); }), false},
      {"completed financial event with a checkpoint",
       with(fin2, [](Event& e) { e.stage = "financial_completed", e.checkpoint = "before-restore-x.db"; }), false},
      {"version 2 with a commitment", with(fin3, [](Event& e) { e.version = 2; }), false},
      {"version 3 without a commitment", with(fin3, [](Event& e) { e.commitments.clear(); }), false},
      {"version 3 for a payment",
       with(fin3, [](Event& e) { e.financial[0].kind = "payment", e.financial[0].state = "recorded",
                                 e.financial[0].number.reset(); }), false},
      {"deliveries out of order",
       with(fin3, [](Event& e) { std::swap(e.commitments[0].deliveries[0], e.commitments[0].deliveries[1]); }), false},
      {"a delivery pair twice",
       with(fin3, [](Event& e) { e.commitments[0].deliveries[1] = e.commitments[0].deliveries[0]; }), false},
      {"no deliveries", with(fin3, [](Event& e) { e.commitments[0].deliveries.clear(); }), false},
      {"a pair naming another invoice",
       with(fin3, [](Event& e) { e.commitments[0].deliveries[1].second = uuid_n(8); }), false},
      {"a delivery id not canonical",
       with(fin3, [](Event& e) { e.commitments[0].deliveries[1].first = "66666666-6666-4666-8666-66666666666A"; }),
       false},
      {"commitment of another invoice", with(fin3, [](Event& e) { e.commitments[0].invoice_id = uuid_n(8); }), false},
      {"source digest in upper case",
       with(fin3, [](Event& e) { e.commitments[0].source_digest = std::string(64, 'D'); }), false},
      {"fact id not canonical", with(fin2, [](Event& e) { e.financial[0].id = "not-a-uuid"; }), false},
      {"fact digest too short", with(fin2, [](Event& e) { e.financial[0].digest = std::string(63, 'c'); }), false},
      {"invoice recorded instead of validated", with(fin2, [](Event& e) { e.financial[0].state = "recorded"; }), false},
      {"a credit note", with(fin2, [](Event& e) { e.financial[0].kind = "credit"; }), true},
      {"a payment with no number",
       with(fin2, [](Event& e) { e.financial[0] = {"payment", kInvoice, std::nullopt, "recorded", "2026-03-01 10:00:00",
                                                   std::string(64, 'c')}; }), true},
      {"a payment with a number",
       with(fin2, [](Event& e) { e.financial[0] = {"payment", kInvoice, "P1", "recorded", "2026-03-01 10:00:00",
                                                   std::string(64, 'c')}; }), false},
      {"a payment reversal",
       with(fin2, [](Event& e) { e.financial[0] = {"payment_reversal", kInvoice, std::nullopt, "reversed",
                                                   "2026-03-01 10:00:00", std::string(64, 'c')}; }), true},
      {"the 30th of February", with(fin2, [](Event& e) { e.financial[0].state_time = "2026-02-30 10:00:00"; }), false},
      {"a date without a time", with(fin2, [](Event& e) { e.financial[0].state_time = "2026-03-01"; }), false},
      {"no state time", with(fin2, [](Event& e) { e.financial[0].state_time.reset(); }), false},
      {"an invoice without a number", with(fin2, [](Event& e) { e.financial[0].number.reset(); }), false},
      {"an empty number", with(fin2, [](Event& e) { e.financial[0].number = ""; }), false},
      {"a credit note number of 2000 bytes",
       with(fin2, [](Event& e) { e.financial[0].kind = "credit", e.financial[0].number = std::string(2000, 'n'); }),
       true},
      {"a credit note number of 2001 bytes",
       with(fin2, [](Event& e) { e.financial[0].kind = "credit", e.financial[0].number = std::string(2001, 'n'); }),
       false},
  };
  // Shape is judged on the event in memory, without writing or reading it, so these rules apply on
  // top of what the reader accepts.
  for (const auto& c : cases) EXPECT_EQ(check_event_shape(c.event), c.passes) << c.why;
}

TEST(EventRecords, EqualityRules) {
  const Commitment c = sample_financial(uuid_n(1), 3).commitments[0];
  // The sample's two pairs are in ascending order, so this copy holds the same pairs but breaks
  // the order rule. Equality goes by position and must not treat the list as a set.
  Commitment reordered = c;
  std::swap(reordered.deliveries[0], reordered.deliveries[1]);
  EXPECT_TRUE(commitments_equal(c, c));
  EXPECT_FALSE(commitments_equal(c, reordered)) << "same deliveries in another order";
  Commitment other = c;
  other.source_digest = std::string(64, 'e');
  // The wanted commitment stands last, behind two near misses, so a search that looked only at the
  // first element would fail.
  EXPECT_TRUE(contains_commitment({other, reordered, c}, c)) << "found among different elements";
  EXPECT_FALSE(contains_commitment({other, reordered}, c));

  Fact f = sample_invoice_fact();
  Fact g = f;
  g.number.reset();
  EXPECT_TRUE(facts_equal(f, f));
  EXPECT_FALSE(facts_equal(f, g)) << "a null field equals only a null field";
  // Here g has no number and h has an empty one. Taking both as equal would hide a change that
  // alters the canonical text from null to "".
  Fact h = f;
  h.number = "";
  EXPECT_FALSE(facts_equal(g, h)) << "null is not the empty text";

  // A version 3 event is used so that facts and commitments both take part in the comparison.
  const Event prepared = sample_financial(uuid_n(1), 3);
  const Event completed = closing_event(prepared, true);
  EXPECT_EQ(completed.stage, "financial_completed");
  EXPECT_EQ(closing_event(prepared, false).stage, "financial_aborted");
  EXPECT_EQ(closing_event(sample_restore(uuid_n(2)), true).stage, "restore_completed");
  EXPECT_TRUE(closing_matches_prepared(completed, prepared));
  // The changes are lambdas without captures, which convert to plain function pointers. Some
  // results, such as version 2 with a commitment, would fail the shape rule, but the match
  // compares fields and does not ask about shape.
  struct Case {
    const char* why;
    void (*change)(Event&);
  } cases[] = {
      {"another actor", [](Event& e) { e.actor = uuid_n(9); }},
      {"another target", [](Event& e) { e.target = std::string(64, 'f'); }},
      {"another before", [](Event& e) { e.before = std::string(64, 'f'); }},
      {"another operation", [](Event& e) { e.operation = uuid_n(9); }},
      {"another checkpoint", [](Event& e) { e.checkpoint = "x"; }},
      {"another version", [](Event& e) { e.version = 2; }},
      {"deliveries of the commitment reordered",
       [](Event& e) { std::swap(e.commitments[0].deliveries[0], e.commitments[0].deliveries[1]); }},
      {"a fact's number changed", [](Event& e) { e.financial[0].number = "FAC-2026-0002"; }},
      {"a second fact", [](Event& e) { e.financial.push_back(e.financial[0]); }},
  };
  for (const auto& k : cases) {
    // Each case starts from a fresh copy of the matching event, so changes do not add up and each
    // refusal is owed to a single difference.
    Event closing = completed;
    k.change(closing);
    EXPECT_FALSE(closing_matches_prepared(closing, prepared)) << k.why;
  }
}

TEST(EventRecords, Rfc3339Timestamps) {
  // Refused texts mostly sit one step from an accepted one: February 29 passes in 2024 and fails
  // in 2026. A fact's state_time, such as 2026-03-01 10:00:00, is a different form and would fail
  // here for lack of an offset.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-01-02T03:04:05+00:00", true},
      {"2026-01-02T03:04:05Z", true},        // the letter Z
      {"2026-01-02t03:04:05z", true},        // lower case letters
      {"2026-01-02 03:04:05+01:00", true},   // a space and another offset
      {"2026-01-02T03:04:05.123456789-05:30", true},
      {"2024-02-29T00:00:00Z", true},        // a leap day
      {"2026-01-02T03:04:05", false},        // no offset
      {"2026-01-02T03:04:05.Z", false},      // an empty fraction
      {"2026-02-29T00:00:00Z", false},       // no leap day that year
      {"2026-13-01T00:00:00Z", false},
      {"2026-01-02T24:00:00Z", false},
      {"2026-01-02T03:04:05+0100", false},   // offset without colon
      {"2026-01-02X03:04:05Z", false},
      {"2026-01-02T03:04:05Z ", false},      // anything after the offset
  };
  for (const auto& c : cases) EXPECT_EQ(is_rfc3339_timestamp(c.text), c.valid) << c.text;
}

TEST(EventRecords, EventReaderAgreesWithTheGeneralStrictReader) {
  // Every body of every stage, each with every single byte replaced by a few others, read by both
  // routes: the same acceptance and, when accepted, the same record.
  std::vector<std::string> bodies;
  // Events are taken by value because the loop changes the checkpoint before writing.
  for (Event e : {sample_genesis(), sample_financial(uuid_n(1), 2), sample_financial(uuid_n(2), 3),
                  sample_restore(uuid_n(3))}) {
    // The added characters put a short escape, an escaped quotation mark, a two-byte letter and a
    // raw solidus into each body, so the byte replacements also hit the middle of escapes and of a
    // UTF-8 sequence.
    e.checkpoint += "\t\"é/";
    bodies.push_back(*serialize_ledger_event(e));
  }
  bodies.push_back("{\"\\u0076ersion\":1}");                                     // an escaped key
  bodies.push_back(" { \"financial\" : [ ] , \"version\":0 } ");
  // JSON forbids a leading zero, while the -0 of the next body is valid grammar.
  bodies.push_back("{\"version\":01}");
  bodies.push_back("{\"version\":-0}");
  bodies.push_back("{\"actor\":\"\\ud83d\\ude00\"}");                          // a surrogate pair
  bodies.push_back("{\"actor\":\"\\ud83d\"}");                                   // a lone surrogate
  // Twenty bytes: JSON punctuation, parts of numbers, a space, a raw control character, the two
  // halves of é, and the letters of null. One half of é alone makes the text ill-formed.
  const std::string replacements = "\"\\{}[],:0-1e. \x01\xc3\xa9nul";
  int compared = 0;
  // A fatal assertion inside a lambda leaves only the lambda, which is why the loops below ask for
  // a fatal failure after their calls and return themselves.
  auto same = [&](const std::string& text) {
    auto fast = read_ledger_event(text);
    auto slow = reference_read(text);
    ++compared;
    // The verdicts must agree before the records are compared, since the next step dereferences
    // both results.
    ASSERT_EQ(fast.has_value(), slow.has_value()) << text;
    if (fast) {
      EXPECT_EQ(*serialize_ledger_event(*fast), *serialize_ledger_event(*slow)) << text;
    }
  };
  for (const auto& body : bodies) {
    same(body);
    // A body of n bytes costs 1 + 21n comparisons: itself, then twenty replacements and one
    // truncation per position. The 14 bytes of {"version":01} give 295.
    for (std::size_t at = 0; at < body.size(); ++at) {
      for (char c : replacements) {
        std::string text = body;
        // The replacement can equal the byte already there; the unchanged body is then simply
        // compared once more.
        text[at] = c;
        same(text);
        if (::testing::Test::HasFatalFailure()) return;
      }
      // The lengths run from 0, the empty text, to one byte short of the body, whose full length
      // was compared before the loop.
      same(body.substr(0, at));  // every truncation
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Guards against a pass without substance, for example if the bodies came out empty and the
  // loops hardly ran.
  EXPECT_GT(compared, 10000);
}

}  // namespace
}  // namespace quillance::recovery::events_test
