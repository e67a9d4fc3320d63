/*
 * Checks how the commercial settings record is saved, refused and read back, with a new Fixture in
 * each test. The records are the seed or copies of it with one spot changed, sent through named
 * calls under a permission token. The last test skips the calls and hands records straight to
 * read_commercial_settings and numbering_rule, which return typed values. Saving keeps the record
 * as sent, while those two readers trim its texts.
 */
#include <gtest/gtest.h>

#include "masterdata/masterdata.hpp"
#include "masterdata/test_support.hpp"

namespace quillance::masterdata::testing {
namespace {

// Must equal the record a new Fixture holds: the first test compares the two, and the refusal test
// reads it back as proof that nothing was written.
const json kSeed = json::parse(
    R"({"numbering":{"quotation":{"prefix":"DEV","digits":4,"year":true},"invoice":{"prefix":"FAC","digits":4,"year":true},)"
    R"("credit":{"prefix":"AV","digits":4,"year":true}},"due_days":30,"tax_bp":2000,"document_language":"fr","notes":"",)"
    R"("conditions":"","footer":"","logo":true,"orientation":"portrait","currency":"MAD"})");

// Works on a copy, so kSeed stays intact. A discarded value marks removal and erases only the
// pointer's last part, at the top level: removing "/numbering/credit/year" would look for a
// top-level "year" and leave the record unchanged.
json patched(const char* pointer, json value) {
  json r = kSeed;
  if (value.is_discarded()) {
    r.erase(json::json_pointer(pointer).back());  // top-level keys only
  } else {
    r[json::json_pointer(pointer)] = std::move(value);
  }
  return r;
}

TEST(CommercialSettings, SavingTheSeedUnchanged) {
  Fixture f;
  const auto token = f.sign_in_with({"settings.manage"});
  EXPECT_EQ(*f.call("commercial.settings.get", json::object(), token), kSeed);
  EXPECT_EQ(f.call("commercial.settings.save", {{"record", kSeed}}, token), json({{"ok", true}}));
  // Runs before the second save, so exactly one row is expected. The context column holds JSON as
  // text, hence the escaped quotes.
  EXPECT_EQ(f.rows("SELECT actor_id,entity_type,entity_id,context FROM audit_logs WHERE action='COMMERCIAL_SETTINGS_UPDATED'"),
            json::parse(R"([{"actor_id":"00000000-0000-4000-8000-000000000001","entity_type":"settings","entity_id":"commercial",)"
                        R"("context":"{\"future_documents_only\":true}"}])"));
  // Stored as received: an extra key stays, a prefix keeps its blanks, for every reader.
  json record = patched("/numbering/invoice/prefix", " FA ");
  record["watermark"] = "copie";
  ASSERT_TRUE(f.call("commercial.settings.save", {{"record", record}}, token));
  EXPECT_EQ(*f.call("commercial.settings.get", json::object(), token), record);
  // Without any permission the record can still be read through commercial.defaults. The seed sent
  // below is a valid record, so its refusal comes from the permission alone.
  const auto reader = f.sign_in_with({});
  EXPECT_EQ(*f.call("commercial.defaults", json::object(), reader), record);
  EXPECT_EQ(code_of(f.call("commercial.settings.get", json::object(), reader)), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("commercial.settings.save", {{"record", kSeed}}, reader)), "FORBIDDEN");
}

TEST(CommercialSettings, RefusedRecordsWriteNothing) {
  Fixture f;
  const auto token = f.sign_in_with({"settings.manage"});
  f.seed("UPDATE tax_rates SET active=0 WHERE rate_bp=1400");
  const json missing = json::value_t::discarded;
  struct Case {
    json record;
    const char* code;
  };
  // Wrong types mostly give INVALID_INPUT, but a year of 1 gives INVALID_NUMBERING; an unusable
  // tax rate gives INVALID_REFERENCE. Prefixes must differ between the three kinds: "FAC" for
  // quotations meets the seed's invoice prefix, and "DEV" for credits meets the quotation's.
  // "ABCDEFGHIJKLM" has 13 characters, one more than the longest that passes below. " BL " shows
  // that blanks around a prefix do not get it past the reserved ones.
  const Case cases[] = {
      {json(nullptr), "INVALID_INPUT"},
      {patched("/currency", "mad"), "INVALID_INPUT"},
      {patched("/document_language", "en"), "INVALID_INPUT"},
      {patched("/orientation", "Portrait"), "INVALID_INPUT"},
      {patched("/logo", 1), "INVALID_INPUT"},
      {patched("/due_days", 3651), "INVALID_INPUT"},
      {patched("/due_days", -1), "INVALID_INPUT"},
      {patched("/due_days", 30.0), "INVALID_INPUT"},
      {patched("/tax_bp", "2000"), "INVALID_INPUT"},
      {patched("/tax_bp", 1900), "INVALID_REFERENCE"},
      // An inactive rate is no default.
      {patched("/tax_bp", 1400), "INVALID_REFERENCE"},
      {patched("/numbering", missing), "INVALID_INPUT"},
      {patched("/numbering/credit/prefix", "  "), "INVALID_INPUT"},
      {patched("/numbering/quotation/prefix", "Fac"), "INVALID_NUMBERING"},
      {patched("/numbering/quotation/prefix", "FAC"), "INVALID_NUMBERING"},
      {patched("/numbering/credit/prefix", "DEV"), "INVALID_NUMBERING"},
      {patched("/numbering/quotation/prefix", "F-A"), "INVALID_NUMBERING"},
      {patched("/numbering/quotation/prefix", "D V"), "INVALID_NUMBERING"},
      {patched("/numbering/quotation/prefix", "ABCDEFGHIJKLM"), "INVALID_NUMBERING"},
      // The prefixes of sales orders and delivery notes.
      {patched("/numbering/quotation/prefix", "BC"), "INVALID_NUMBERING"},
      {patched("/numbering/invoice/prefix", " BL "), "INVALID_NUMBERING"},
      {patched("/numbering/invoice/digits", 1), "INVALID_NUMBERING"},
      {patched("/numbering/invoice/digits", 9), "INVALID_NUMBERING"},
      {patched("/numbering/invoice/digits", "4"), "INVALID_INPUT"},
      {patched("/numbering/invoice/digits", 4.0), "INVALID_INPUT"},
      {patched("/numbering/credit/year", 1), "INVALID_NUMBERING"},
      {patched("/notes", std::string(2001, 'n')), "INVALID_INPUT"},
      {patched("/footer", 3), "INVALID_INPUT"},
  };
  const auto audits = f.audit_count();
  // All cases share one database, so a save that wrongly passed would also fail the seed
  // comparison of the cases after it.
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(f.call("commercial.settings.save", {{"record", c.record}}, token)), c.code) << c.record.dump();
    EXPECT_EQ(*f.call("commercial.settings.get", json::object(), token), kSeed);
    EXPECT_EQ(f.audit_count(), audits);
  }
  // The edges that pass.
  for (const json& ok : {patched("/due_days", 3650), patched("/due_days", 0), patched("/tax_bp", 700),
                         patched("/numbering/invoice/prefix", "ABCDEFGHIJKL"), patched("/numbering/credit/digits", 8),
                         patched("/notes", missing), patched("/footer", nullptr),
                         patched("/orientation", "landscape")}) {
    // These saves replace the stored record, so they come after the refusals, which expect the
    // seed. Notes may be absent and the footer null.
    EXPECT_TRUE(f.call("commercial.settings.save", {{"record", ok}}, token)) << ok.dump();
  }
}

TEST(CommercialSettings, TheRecordReadForDocuments) {
  Fixture f;
  json record = patched("/numbering/invoice", json{{"prefix", " FA "}, {"digits", 6}, {"year", false}});
  record["footer"] = "  Pied  ";
  // The record is passed in directly and never saved, so the trimmed "FA" and "Pied" come from
  // this reader, not from the save.
  auto read = read_commercial_settings(f.db(), record);
  ASSERT_TRUE(read) << code_of(read);
  EXPECT_EQ(read->invoice.prefix, "FA");
  EXPECT_EQ(read->invoice.digits, 6);
  EXPECT_FALSE(read->invoice.year);
  EXPECT_EQ(read->quotation.prefix, "DEV");
  EXPECT_EQ(read->due_days, 30);
  EXPECT_EQ(read->tax_bp, 2000);
  EXPECT_EQ(read->footer, "Pied");
  EXPECT_TRUE(read->logo);

  // Numbering reads a stored rule without the save's limits, and without defaults.
  struct Case {
    // Holds either the rule flattened as prefix/digits/year or the error code, so one comparison
    // covers both outcomes.
    json rule;
    std::string result;
  };
  // " fac " with 0 digits gives "fac/0/1": trimmed, still lower case, and below the digits a save
  // accepts. Digits of 4.0 give INVALID_NUMBERING here, where the save answers INVALID_INPUT.
  const Case cases[] = {
      {{{"prefix", " fac "}, {"digits", 0}, {"year", true}}, "fac/0/1"},
      {{{"prefix", "DEV"}, {"digits", 12}, {"year", false}}, "DEV/12/0"},
      {{{"digits", 4}, {"year", true}}, "INVALID_INPUT"},
      {json(nullptr), "INVALID_INPUT"},
      {{{"prefix", "DEV"}, {"digits", -1}, {"year", true}}, "INVALID_NUMBERING"},
      {{{"prefix", "DEV"}, {"digits", 4.0}, {"year", true}}, "INVALID_NUMBERING"},
      {{{"prefix", "DEV"}, {"year", true}}, "INVALID_NUMBERING"},
      {{{"prefix", "DEV"}, {"digits", 4}, {"year", "yes"}}, "INVALID_NUMBERING"},
  };
  for (const auto& c : cases) {
    json settings = {{"numbering", {{"quotation", c.rule}}}};
    auto rule = numbering_rule(settings, "quotation");
    const std::string got = rule ? rule->prefix + "/" + std::to_string(rule->digits) + "/" + (rule->year ? "1" : "0")
                                 : rule.error().code;
    EXPECT_EQ(got, c.result) << c.rule.dump();
  }
  // An unknown kind and settings that are not an object both come back as an error code.
  EXPECT_EQ(code_of(numbering_rule(kSeed, "order")), "INVALID_INPUT");
  EXPECT_EQ(code_of(numbering_rule(json::array(), "invoice")), "INVALID_INPUT");
}

}  // namespace
}  // namespace quillance::masterdata::testing
