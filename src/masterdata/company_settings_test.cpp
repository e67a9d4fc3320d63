/*
 * Checks the company and preferences records, which are replaced whole, and the company snapshot
 * built from the stored company record and two commercial settings. Saves and reads go through
 * named calls under permission tokens; f.seed changes rows directly to reach states that the calls
 * refuse or cannot produce. The snapshot is read through load_company_settings, which keeps its
 * last answer, so the tests also change its inputs between reads.
 */
#include <gtest/gtest.h>

#include "masterdata/masterdata.hpp"
#include "masterdata/test_support.hpp"

namespace quillance::masterdata::testing {
namespace {

const json kCompany = {{"name", "Atlas SARL"}, {"city", "Rabat"}, {"logo", ""}, {"footer", "Merci"}};
// The smallest record check_preferences accepts: both values are compared exactly, and a missing
// one is refused.
const json kPreferences = {{"currency", "MAD"}, {"timezone", "Africa/Casablanca"}};

TEST(CompanySettings, RecordsAreReplacedWholeAndReadBackAsSent) {
  Fixture f;
  const auto token = f.sign_in_with({"company.manage", "settings.manage"});
  auto seeded = f.call("settings.get", json::object(), token);
  ASSERT_TRUE(seeded);
  EXPECT_EQ((*seeded)["prefixes"]["invoice"], "FAC");

  // Keys not sent are dropped; unknown keys are kept.
  json company = kCompany;
  // The blanks around the value show that unknown keys are stored untrimmed.
  company["motto"] = "  depuis 1990  ";
  ASSERT_TRUE(f.call("company.save", {{"record", company}}, token));
  EXPECT_EQ(*f.call("company.get", json::object(), token), company);
  ASSERT_TRUE(f.call("settings.save", {{"record", kPreferences}}, token));
  // The seeded record had "prefixes" and this one does not, so equality proves that the save
  // replaces rather than merges.
  EXPECT_EQ(*f.call("settings.get", json::object(), token), kPreferences);
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='SETTINGS_UPDATED' AND entity_id IN('company',"
                    "'preferences') AND entity_type='' AND context='{}'"),
            2);

  // Each permission opens only its own record: settings.manage does not reach the company, nor
  // company.manage the preferences.
  const auto other = f.sign_in_with({"settings.manage"});
  EXPECT_EQ(code_of(f.call("company.get", json::object(), other)), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("company.save", {{"record", kCompany}}, other)), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("settings.get", json::object(), f.sign_in_with({"company.manage"}))), "FORBIDDEN");
}

TEST(CompanySettings, RefusedSavesWriteNothing) {
  Fixture f;
  const auto token = f.sign_in_with({"company.manage", "settings.manage"});
  auto with = [](json base, const char* key, json value) {
    base[key] = std::move(value);
    return base;
  };
  // A record of exactly 500000 bytes of compact JSON, and one a byte longer.
  const std::size_t padding = 500000 - json{{"name", "X"}, {"notes", ""}}.dump().size();
  // The record with empty notes takes 23 bytes, so padding is 499977, and each 'a' adds one byte
  // as it needs no escape. The limit refuses only sizes above 500000, so this record passes and
  // the next one, at 500001, does not.
  const json largest = {{"name", "X"}, {"notes", std::string(padding, 'a')}};
  const json too_large = {{"name", "X"}, {"notes", std::string(padding + 1, 'a')}};
  ASSERT_EQ(largest.dump().size(), 500000u);
  struct Case {
    const char* op;
    json args;
    const char* code;
  };
  const Case cases[] = {
      {"company.save", json::object(), "INVALID_INPUT"},
      {"company.save", {{"record", json::array()}}, "INVALID_INPUT"},
      {"company.save", {{"record", too_large}}, "INVALID_INPUT"},
      {"company.save", {{"record", with(kCompany, "name", "  ")}}, "INVALID_INPUT"},
      {"company.save", {{"record", with(kCompany, "name", 7)}}, "INVALID_INPUT"},
      {"company.save", {{"record", with(kCompany, "logo", "data:image/gif;base64,R0lGOD")}}, "INVALID_INPUT"},
      {"settings.save", {{"record", with(kPreferences, "currency", "mad")}}, "INVALID_INPUT"},
      {"settings.save", {{"record", with(kPreferences, "timezone", "Europe/Paris")}}, "INVALID_INPUT"},
      {"settings.save", {{"record", json{{"currency", "MAD"}}}}, "INVALID_INPUT"},
  };
  // The whole table is compared, so a refused save that touched another key would show too. The
  // order by key keeps the comparison stable.
  const auto settings = f.rows("SELECT * FROM settings ORDER BY key");
  const auto audits = f.audit_count();
  for (const auto& c : cases) {
    // The arguments are cut to 200 characters because one case is half a megabyte long.
    EXPECT_EQ(code_of(f.call(c.op, c.args, token)), c.code) << c.op << " " << c.args.dump().substr(0, 200);
    EXPECT_EQ(f.rows("SELECT * FROM settings ORDER BY key"), settings);
    EXPECT_EQ(f.audit_count(), audits);
  }
  // Only the logo's prefix is tested; a logo that is not a text is stored as sent.
  for (const json& logo : {json(""), json("data:image/png;base64,not base64!"), json("data:image/jpeg;base64,"),
                           json(42), json(nullptr)}) {
    EXPECT_TRUE(f.call("company.save", {{"record", with(kCompany, "logo", logo)}}, token)) << logo.dump();
  }
  // Kept after the refusals, like the logo saves above, because a successful save changes the rows
  // they compare.
  EXPECT_TRUE(f.call("company.save", {{"record", largest}}, token));
}

TEST(CompanySettings, AMissingRowIsAStorageError) {
  Fixture f;
  const auto token = f.sign_in_with({"company.manage", "settings.manage"});
  f.seed("DELETE FROM settings WHERE key='preferences'");
  const auto audits = f.audit_count();
  EXPECT_EQ(code_of(f.call("settings.get", json::object(), token)), "STORAGE_ERROR");
  // A save updates the seeded row and never creates one.
  EXPECT_EQ(code_of(f.call("settings.save", {{"record", kPreferences}}, token)), "STORAGE_ERROR");
  EXPECT_EQ(f.count("SELECT count(*) FROM settings WHERE key='preferences'"), 0);
  // The update matches no row and fails before the audit entry is written.
  EXPECT_EQ(f.audit_count(), audits);
  // This is valid JSON but not an object. The snapshot needs an object, since it sets members on
  // it.
  f.seed("UPDATE settings SET value='[1,2]' WHERE key='company'");
  EXPECT_EQ(code_of(load_company_settings(f.db())), "STORAGE_ERROR");
}

TEST(CompanySettings, SnapshotTakesTheCommercialPrintOptions) {
  Fixture f;
  const auto token = f.sign_in_with({"company.manage"});
  const json company = {{"name", "Atlas"}, {"logo", "data:image/png;base64,AAAA"}, {"footer", "Pied"}, {"extra", 1}};
  ASSERT_TRUE(f.call("company.save", {{"record", company}}, token));
  // json_patch merges into the stored record, so a key set by one case stays until a later one
  // overrides it. Writing the row directly also allows a logo of "no", which a save refuses.
  auto commercial = [&](const char* patch) {
    f.seed("UPDATE settings SET value=json_patch(value,?1) WHERE key='commercial'", {std::string(patch)});
  };
  auto snapshot = [&] {
    auto s = load_company_settings(f.db());
    EXPECT_TRUE(s) << code_of(s);
    // A failed load gives a null value, so the comparison fails without an error being
    // dereferenced.
    return s ? json::parse(*s) : json();
  };
  struct Case {
    const char* commercial;
    const char* snapshot;
  };
  const Case cases[] = {
      // The seed: logo printed, no commercial footer.
      {R"({})", R"({"name":"Atlas","logo":"data:image/png;base64,AAAA","footer":"Pied","extra":1})"},
      {R"({"logo":false,"footer":"Conditions de paiement"})",
       R"({"name":"Atlas","logo":"","footer":"Conditions de paiement","extra":1})"},
      // Only the boolean false hides the logo; an empty footer keeps the company's.
      {R"({"logo":"no","footer":""})", R"({"name":"Atlas","logo":"data:image/png;base64,AAAA","footer":"Pied","extra":1})"},
  };
  // The company record stays the same while the logo and footer settings change, so a kept
  // snapshot returned without comparing those two would fail here.
  for (const auto& c : cases) {
    commercial(c.commercial);
    EXPECT_EQ(snapshot(), json::parse(c.snapshot)) << c.commercial;
  }
  // The stored company record is left as it was.
  EXPECT_EQ(*f.call("company.get", json::object(), token), company);
  // Keys the company record lacks are added.
  f.seed("UPDATE settings SET value='{\"name\":\"Atlas\"}' WHERE key='company'");
  commercial(R"({"logo":false,"footer":"F"})");
  // Comparing parsed values ignores the order of keys, so the text itself is checked separately
  // below.
  EXPECT_EQ(snapshot(), json::parse(R"({"name":"Atlas","logo":"","footer":"F"})"));
  // The text is compact JSON with its keys in order.
  EXPECT_EQ(*load_company_settings(f.db()), R"({"footer":"F","logo":"","name":"Atlas"})");
}

}  // namespace
}  // namespace quillance::masterdata::testing
