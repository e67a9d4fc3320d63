/*
 * Checks how document numbers are allocated, by calling allocate_document_number directly on a
 * fixture database without saving the documents the numbers are for. Each test stores commercial
 * settings or keeps the fixture's, may insert documents that already bear certain numbers, then
 * compares the numbers or the error code that come back. Because no allocated number is saved,
 * successive results differ through the stored counters alone. The tests cover padding and
 * skipping, separate counters per kind and year, refusals that must leave the counters untouched,
 * and the limit on attempts.
 */
#include <gtest/gtest.h>

#include "commercial/commercial.hpp"
#include "commercial/documents_fixture.hpp"

namespace quillance::commercial::testing {
namespace {

// Parsed anew on each call, so a test may alter its copy without affecting another.
json seeded_settings() {
  return json::parse(
      R"({"numbering":{"quotation":{"prefix":"DEV","digits":4,"year":true},"invoice":{"prefix":"FAC","digits":4,"year":true},)"
      R"("credit":{"prefix":"AV","digits":4,"year":true}},"due_days":30,"tax_bp":2000,"document_language":"fr","notes":"",)"
      R"("conditions":"","footer":"","logo":true,"orientation":"portrait","currency":"MAD"})");
}

// Replaces the quotation rule as a whole, so a member left out of the given rule is really missing
// from the settings; the invoice and credit rules stay as seeded.
json settings_with_rule(const json& rule) {
  json s = seeded_settings();
  s["numbering"]["quotation"] = rule;
  return s;
}

// Inserts a document bearing the number, as if an earlier rule had given it.
void occupy(DocumentsFixture& f, const std::string& number, const std::string& kind = "invoice") {
  // The counters are not touched, so the allocator can learn that the number is taken only by
  // looking it up among the documents.
  f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES(?1,?2,?3,'c1','{}','{}','2025-01-01',?4)",
         {core::new_id(), kind, number, f.admin_id()});
}

// Stops at the first failure and returns the numbers obtained until then, with the code in error
// when one is passed. Without it, a failure shows only as a shorter list.
std::vector<std::string> allocate(DocumentsFixture& f, const std::string& kind, const std::string& date, int n,
                                  std::string* error = nullptr) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    auto number = allocate_document_number(f.db(), kind, date);
    if (!number) {
      if (error) *error = number.error().code;
      return out;
    }
    out.push_back(*number);
  }
  return out;
}

TEST(Numbering, RulesCountersAndPadding) {
  struct Case {
    json rule;
    std::vector<std::string> taken;  // numbers other documents bear already
    std::string date;
    std::vector<std::string> expected;  // three allocations in a row
    const char* why;
  };
  // With numbers 1 and 3 taken, the counter runs 1 (taken), 2, then 3 (taken), 4, then 5, hence
  // 0002, 0004 and 0005. In each rule, the inner braces are pairs led by a string, which the json
  // type reads as an object.
  const Case cases[] = {
      {{{"prefix", "DEV"}, {"digits", 4}, {"year", true}}, {}, "2025-03-14",
       {"DEV-2025-0001", "DEV-2025-0002", "DEV-2025-0003"}, "the seeded rule: prefix, year of the date, four digits"},
      {{{"prefix", "F"}, {"digits", 6}, {"year", false}}, {}, "2025-03-14",
       {"F-000001", "F-000002", "F-000003"}, "without the year, one running counter"},
      {{{"prefix", "  FAC \n"}, {"digits", 4}, {"year", true}}, {}, "2025-03-14",
       {"FAC-2025-0001", "FAC-2025-0002", "FAC-2025-0003"}, "the prefix is used trimmed"},
      {{{"prefix", "D"}, {"digits", 0}, {"year", true}}, {}, "1900-01-01", {"D-1900-1", "D-1900-2", "D-1900-3"},
       "width 0 pads nothing; the first year of the calendar is accepted"},
      {{{"prefix", "D"}, {"digits", 1}, {"year", false}}, {}, "2025-03-14", {"D-1", "D-2", "D-3"}, "nor does width 1"},
      {{{"prefix", "D"}, {"digits", 18}, {"year", false}}, {}, "2025-03-14",
       {"D-000000000000000001", "D-000000000000000002", "D-000000000000000003"}, "18 digits is the widest rule"},
      {{{"prefix", "DEV"}, {"digits", 4}, {"year", true}}, {"DEV-2025-0001", "DEV-2025-0003"}, "2025-03-14",
       {"DEV-2025-0002", "DEV-2025-0004", "DEV-2025-0005"}, "numbers borne by any document are skipped"},
      {{{"prefix", "FAC"}, {"digits", 4}, {"year", false}}, {"FAC-0001"}, "2025-03-14",
       {"FAC-0002", "FAC-0003", "FAC-0004"}, "also when another kind bears them"},
      {{{"prefix", "DEV"}, {"digits", 4}, {"year", true}}, {}, "2024-12-31",
       {"DEV-2024-0001", "DEV-2024-0002", "DEV-2024-0003"}, "an earlier year takes that year's counter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new database for each case, so every counter starts without a row and the first value is
    // 1.
    DocumentsFixture f;
    f.set_commercial_settings(settings_with_rule(c.rule));
    // The bearers are invoices by default while the allocation is for a quotation, so a lookup
    // limited to the kind would fail these cases.
    for (const auto& n : c.taken) occupy(f, n);
    EXPECT_EQ(allocate(f, "quotation", c.date, 3), c.expected);
  }
}

TEST(Numbering, YearlyCountersAreIndependentAndASwitchContinuesEachCounter) {
  DocumentsFixture f;
  EXPECT_EQ(allocate(f, "invoice", "2025-06-01", 2), (std::vector<std::string>{"FAC-2025-0001", "FAC-2025-0002"}));
  EXPECT_EQ(allocate(f, "invoice", "2026-01-02", 1), (std::vector<std::string>{"FAC-2026-0001"}));
  EXPECT_EQ(allocate(f, "quotation", "2025-06-01", 1), (std::vector<std::string>{"DEV-2025-0001"}));
  // The 2026 invoice and the quotation in between did not move this counter: it stood at 2 and
  // gives 3.
  EXPECT_EQ(allocate(f, "invoice", "2025-06-01", 1), (std::vector<std::string>{"FAC-2025-0003"}));
  // Without the year the kind runs its own counter; back with the year, the year's counter goes on.
  json s = seeded_settings();
  s["numbering"]["invoice"]["year"] = false;
  f.set_commercial_settings(s);
  // The running counter lives in a table of its own and starts at 1; FAC-0001 does not collide
  // with FAC-2025-0001 because the whole text is compared.
  EXPECT_EQ(allocate(f, "invoice", "2025-06-01", 1), (std::vector<std::string>{"FAC-0001"}));
  f.set_commercial_settings(seeded_settings());
  // The yearly counter stayed at 3 while the other rule was in force, so it resumes at 4.
  EXPECT_EQ(allocate(f, "invoice", "2025-06-01", 1), (std::vector<std::string>{"FAC-2025-0004"}));
  // A value longer than the width is written in full.
  f.seed("UPDATE sequences SET last_value=9999 WHERE kind='invoice' AND year=2025");
  // The counter is raised before it is read, so 9999 becomes 10000, whose five digits need no
  // padding.
  EXPECT_EQ(allocate(f, "invoice", "2025-06-01", 1), (std::vector<std::string>{"FAC-2025-10000"}));
}

// The codes also pin the order of the checks: the date first, then the prefix, the digits and the
// year flag. A rule failing on its prefix answers INVALID_INPUT, one failing on digits or year
// INVALID_NUMBERING.
TEST(Numbering, RefusedRulesAndDates) {
  struct Case {
    json settings;
    std::string date;
    const char* code;
    const char* why;
  };
  auto rule = [](json r) { return settings_with_rule(std::move(r)); };
  json no_rule = seeded_settings();
  // The absent rule is read as null, so the prefix is the first thing found missing.
  no_rule["numbering"].erase("quotation");
  const Case cases[] = {
      {rule({{"prefix", "DEV"}, {"digits", "4"}, {"year", true}}), "2025-03-14", "INVALID_NUMBERING", "digits as a text"},
      {rule({{"prefix", "DEV"}, {"digits", 4.0}, {"year", true}}), "2025-03-14", "INVALID_NUMBERING", "digits written with a fraction"},
      {rule({{"prefix", "DEV"}, {"digits", -1}, {"year", true}}), "2025-03-14", "INVALID_NUMBERING", "negative digits"},
      {rule({{"prefix", "DEV"}, {"digits", 19}, {"year", true}}), "2025-03-14", "INVALID_NUMBERING", "wider than a counter can be written"},
      {rule({{"prefix", "DEV"}, {"digits", 65536}, {"year", true}}), "2025-03-14", "INVALID_NUMBERING", "a width only a tampered file holds"},
      {rule({{"prefix", "DEV"}, {"year", true}}), "2025-03-14", "INVALID_NUMBERING", "digits missing"},
      {rule({{"prefix", "DEV"}, {"digits", 4}, {"year", "true"}}), "2025-03-14", "INVALID_NUMBERING", "year as a text"},
      {rule({{"digits", 4}, {"year", true}}), "2025-03-14", "INVALID_INPUT", "no prefix"},
      {rule({{"prefix", "   "}, {"digits", 4}, {"year", true}}), "2025-03-14", "INVALID_INPUT", "a blank prefix"},
      {rule({{"prefix", "D\tV"}, {"digits", 4}, {"year", true}}), "2025-03-14", "INVALID_INPUT", "a control character"},
      {no_rule, "2025-03-14", "INVALID_INPUT", "a kind without a rule fails on its prefix first"},
      {json::array(), "2025-03-14", "INVALID_INPUT", "settings that are not an object"},
      {seeded_settings(), "2025-02-30", "INVALID_DATE", "not a day of the calendar"},
      {seeded_settings(), "1899-12-31", "INVALID_DATE", "before 1900"},
      {seeded_settings(), "2025-3-14", "INVALID_DATE", "not the canonical form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DocumentsFixture f;
    f.set_commercial_settings(c.settings);
    std::string error;
    EXPECT_TRUE(allocate(f, "quotation", c.date, 1, &error).empty());
    EXPECT_EQ(error, c.code);
    // Every refusal comes before the counter is raised, so neither table gains a row and no number
    // is used up. Counts cannot be negative, so a sum of 0 means both are empty.
    EXPECT_EQ(f.count("SELECT count(*) FROM sequences") + f.count("SELECT count(*) FROM numbering_counters"), 0);
  }
}

TEST(Numbering, TenThousandTakenNumbersInARowAnswerTheLimit) {
  DocumentsFixture f;
  const std::string admin = f.admin_id();
  // One transaction around the 10,000 inserts spares a commit for each; the failing allocation
  // below runs inside it too.
  f.seed("BEGIN");
  // The count must equal the allocator's limit on attempts: with one number fewer, the last
  // attempt would find DEV-2025-10000 free and succeed.
  for (int i = 1; i <= 10'000; ++i) {
    char number[32];
    // Has to give the same text as the allocator's padding: 7 becomes 0007, and 10000 keeps its
    // five digits.
    std::snprintf(number, sizeof number, "DEV-2025-%04d", i);
    f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
           "VALUES(?1,'invoice',?2,'c1','{}','{}','2025-01-01',?3)",
           {core::new_id(), std::string(number), admin});
  }
  std::string error;
  EXPECT_TRUE(allocate(f, "quotation", "2025-03-14", 1, &error).empty());
  EXPECT_EQ(error, "NUMBERING_LIMIT");
  // Keeps the counter at 10,000 along with the documents; a rollback would undo both, and the next
  // number would be 0001.
  f.seed("COMMIT");
  // Every attempt consumed its value; the next allocation starts after them.
  EXPECT_EQ(allocate(f, "quotation", "2025-03-14", 1), (std::vector<std::string>{"DEV-2025-10001"}));
}

}  // namespace
}  // namespace quillance::commercial::testing
