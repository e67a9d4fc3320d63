// Matching file rows against stored rows and earlier file rows, without a database: the stored
// rows are JSON objects as the table's query gives them.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "import_test_support.hpp"
#include "masterdata/csv_import.hpp"

namespace quillance::masterdata::import_matching_test {
namespace {

using namespace masterdata::testing;

// Runs rows through the import's reading and matching steps and compares what each row became with
// a table of expected outcomes. Most tests build stored rows with stored_client or stored_item and
// pass them with partial file rows to match, which writes a CSV text, reads it back and lets the
// matcher change the rows in place. The actions, ids and errors are then copied into Decision
// values, and the summary is computed from the same rows. Row order matters throughout, because an
// earlier row can create or alter the record a later one matches. The last two tests call the
// text, signature and paging functions directly.
constexpr auto Clients = ImportEntity::Clients;
constexpr auto Items = ImportEntity::CatalogItems;

// What a test expects of one row: its action, its id ("" for none) and its errors.
struct Decision {
  std::string action;
  std::string id;
  // The default lets an expected row without errors be written as just {action, id}.
  std::vector<std::string> errors = {};
  // Errors compare as a vector, so their order counts as well as their texts.
  bool operator==(const Decision&) const = default;
};
// GoogleTest prints a Decision through this operator when a comparison fails; it has to stay in
// Decision's own namespace to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Decision& d) {
  os << d.action << " " << d.id;
  for (const auto& e : d.errors) os << " [" << e << "]";
  return os;
}

json stored_client(const std::string& id, const std::string& code, Cells changes = {}) {
  json row = {{"id", id}, {"created_at", "2027-01-01 00:00:00"}, {"updated_at", "2027-01-01 00:00:00"}};
  // Written into changes before the overlay, so the code argument wins over a code given in
  // changes.
  changes["code"] = code;
  Cells cells = valid_cells(Clients);
  for (const auto& [k, v] : changes) cells[k] = v;
  for (const auto& [k, v] : cells) row[k] = v;
  // Set after the cells are copied, so the row ends up with the number 1 whatever the cells held
  // for active.
  row["active"] = 1;
  return row;
}

json stored_item(const std::string& id, const std::string& reference, Cells changes = {}) {
  json row = {{"id", id}, {"reference", reference}, {"type", "product"}, {"name", "Stylo bleu"},
              {"description", ""}, {"unit", "u"}, {"price_cents", 750}, {"tax_bp", 2000}, {"discount_bp", 0},
              {"active", 1}, {"notes", ""}};
  // Applied last, so changes can replace any default above, the id and reference included.
  for (const auto& [k, v] : changes) row[k] = v;
  return row;
}

struct Matched {
  std::vector<ImportRow> rows;
  std::vector<Decision> decisions;
  json summary;
};

// Builds the file from the header and one line per entry, so each entry names just the cells that
// matter to its test. file_rows needs at least one entry, since a header alone is refused as
// EMPTY_IMPORT.
Matched match(ImportEntity entity, ImportPolicy policy, const json& stored, const std::vector<Cells>& file_rows) {
  std::string csv = header_line(entity);
  for (const auto& r : file_rows) csv += "\r\n" + row_of(entity, r);
  auto rows = read_import_rows(entity, csv, seeded_rates());
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value. On
  // a failed read the early return hands back no decisions, and the caller's own comparison fails
  // too.
  EXPECT_TRUE(rows) << code_of(rows);
  Matched out;
  if (!rows) return out;
  out.rows = std::move(*rows);
  // Sets actions and ids, and may add errors or rewrite a key, all in out.rows; the decisions and
  // the summary must therefore be taken after this call.
  match_import_rows(entity, policy, stored, out.rows);
  for (const auto& row : out.rows) {
    // A record without an id reads as "", which is how error rows are expected.
    out.decisions.push_back(
        {std::string(action_name(row.action)), row.record.value("id", std::string()), row.errors});
  }
  out.summary = import_summary(out.rows);
  return out;
}

TEST(ImportMatching, PoliciesOnRowsThatMatchEarlierRowsOfTheSameFile) {
  const json none = json::array();
  // The ICE is emptied so that the rows meet by code; ICE is compared before the key, and the
  // default cells would give all three the same one.
  const std::vector<Cells> same_code = {{{"code", "N1"}, {"ice", ""}}, {{"code", "N1"}, {"ice", ""}},
                                        {{"code", "N1"}, {"ice", ""}}};
  struct Case {
    ImportPolicy policy;
    std::vector<Decision> decisions;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      // The second row matches the first (its temporary id) and is left alone.
      {ImportPolicy::Ignore,
       {{"create", "__import_1"}, {"ignore", "__import_1"}, {"ignore", "__import_1"}},
       {"N1", "N1", "N1"}},
      // The second row updates the record the first created; so does the third.
      {ImportPolicy::Update,
       {{"create", "__import_1"}, {"update", "__import_1"}, {"update", "__import_1"}},
       {"N1", "N1", "N1"}},
      // Each later row gets the next free suffix.
      {ImportPolicy::New,
       {{"create", "__import_1"}, {"create", "__import_2"}, {"create", "__import_3"}},
       {"N1", "N1-IMP-1", "N1-IMP-2"}},
  };
  for (const auto& c : cases) {
    auto m = match(Clients, c.policy, none, same_code);
    EXPECT_EQ(m.decisions, c.decisions);
    std::vector<std::string> codes;
    for (const auto& row : m.rows) codes.push_back(row.record["code"]);
    EXPECT_EQ(codes, c.codes);
    // A duplicate is a row that matched something, whatever the policy then did with it: the
    // second and third rows count even under New, where they are created.
    EXPECT_EQ(m.summary["duplicates"], 2);
  }
}

TEST(ImportMatching, IceThenKeyThenSignatureAgainstStoredRows) {
  // s1 and s2 share an ICE to make it ambiguous, s3 has a unique ICE and a full address for
  // signature matches, and s4 has neither ICE nor address, so just its key can find it.
  const json stored = json::array({
      stored_client("s1", "C001", {{"ice", "001234567000089"}}),
      stored_client("s2", "C002", {{"ice", "001234567000089"}}),
      stored_client("s3", "C003", {{"ice", "009999999000011"}, {"address", "1 rue A"}, {"city", "Rabat"},
                                   {"name", "Atlas"}}),
      stored_client("s4", "Grand Client", {{"ice", ""}, {"address", ""}, {"city", ""}, {"name", "Sans adresse"}}),
  });
  struct Case {
    const char* why;
    ImportPolicy policy;
    Cells row;
    Decision decision;
  };
  // In the signature case, "ATLAS" and "1  rue a" normalize to "atlas" and "1 rue a", as s3's name
  // and address do; type, country and email agree because both sides start from the same valid
  // cells.
  const Case cases[] = {
      {"an ICE two stored clients share is ambiguous, even with one's exact code", ImportPolicy::Update,
       {{"code", "C001"}, {"ice", "001234567000089"}}, {"error", "", {"AMBIGUOUS_DUPLICATE"}}},
      {"a unique ICE decides, whatever the code", ImportPolicy::Ignore,
       {{"code", "OTHER"}, {"ice", "009999999000011"}}, {"ignore", "s3"}},
      {"matched by ICE, updating would give it a code another client bears", ImportPolicy::Update,
       {{"code", "c001"}, {"ice", "009999999000011"}}, {"error", "", {"DUPLICATE_REFERENCE"}}},
      {"the same row under ignore is simply ignored", ImportPolicy::Ignore,
       {{"code", "c001"}, {"ice", "009999999000011"}}, {"ignore", "s3"}},
      {"an ICE nobody has falls through to the key", ImportPolicy::Update,
       {{"code", "C002"}, {"ice", "001111111000022"}}, {"update", "s2"}},
      {"keys compare without letter case and with blanks collapsed", ImportPolicy::Ignore,
       {{"code", "grand   CLIENT"}, {"ice", ""}}, {"ignore", "s4"}},
      {"neither ICE nor key: the signature (type, name, address, city, country, email)", ImportPolicy::Update,
       {{"code", "NEW"}, {"ice", ""}, {"name", "ATLAS"}, {"address", "1  rue a"}, {"city", "Rabat"}},
       {"update", "s3"}},
      {"a client without address never matches by signature", ImportPolicy::Ignore,
       {{"code", "NEW"}, {"ice", ""}, {"name", "Sans adresse"}, {"address", ""}, {"city", ""}},
       {"create", "__import_1"}},
      {"under new, a match by signature keeps a free key as read", ImportPolicy::New,
       {{"code", "Fresh"}, {"ice", ""}, {"name", "Atlas"}, {"address", "1 rue A"}, {"city", "Rabat"}},
       {"create", "__import_1"}},
      {"under new, a match by key gets the first free suffix", ImportPolicy::New,
       {{"code", "c003"}, {"ice", ""}}, {"create", "__import_1"}},
  };
  for (const auto& c : cases) {
    auto m = match(Clients, c.policy, stored, {c.row});
    ASSERT_EQ(m.decisions.size(), 1u) << c.why;
    EXPECT_EQ(m.decisions[0], c.decision) << c.why;
    // Only a plain create, one with a temporary id outside New, matched nothing. Both New cases
    // match s3 before they are created, and rows refused during matching count as duplicates too.
    EXPECT_EQ(m.summary["duplicates"], c.decision.id.starts_with("__import_") && c.policy != ImportPolicy::New ? 0 : 1)
        << c.why;
  }
  auto suffixed = match(Clients, ImportPolicy::New, stored, {{{"code", "c003"}, {"ice", ""}}});
  EXPECT_EQ(suffixed.rows[0].record["code"], "c003-IMP-1");  // built from the key as read
}

TEST(ImportMatching, UnicodeKeysFoldBeyondAscii) {
  const json stored = json::array({stored_item("i1", "\xC3\x89" "TAGE-1")});  // "ÉTAGE-1"
  auto m = match(Items, ImportPolicy::Ignore, stored, {{{"reference", "\xC3\xA9" "tage-1"}}});  // "étage-1"
  EXPECT_EQ(m.decisions, (std::vector<Decision>{{"ignore", "i1"}}));
}

TEST(ImportMatching, ItemsMatchBySignatureAndUpdatesMoveTheirPlaceInTheSet) {
  const json stored = json::array({stored_item("i1", "P-1", {{"name", "Stylo"}}), stored_item("i2", "P-2", {{"name", "Cahier"}})});
  auto m = match(Items, ImportPolicy::Update, stored,
                 {
                     // A new reference with the stored type, name, unit and description: i1.
                     {{"reference", "P-9"}, {"name", "stylo"}},
                     // i1 now bears P-9: the old reference finds nothing by key, and by signature
                     // it finds i1 again (same name, letter case aside).
                     {{"reference", "P-1"}, {"name", "Stylo"}},
                     // i2 by its key, now sold by the kilogram.
                     {{"reference", "P-2"}, {"name", "Cahier"}, {"unit", "kg"}},
                     {{"reference", "P-3"}, {"name", "Gomme"}},
                     // The signature i2 had before its update matches nothing any more.
                     {{"reference", "P-4"}, {"name", "Cahier"}},
                     // A row with errors is never matched and carries no id.
                     {{"reference", "P-2"}, {"unit", ""}},
                 });
  // Temporary ids follow the row's place in the file, not the number of creations: the first
  // created row is the fourth, hence __import_4.
  EXPECT_EQ(m.decisions, (std::vector<Decision>{{"update", "i1"},
                                                {"update", "i1"},
                                                {"update", "i2"},
                                                {"create", "__import_4"},
                                                {"create", "__import_5"},
                                                {"error", "", {"unit: REQUIRED"}}}));
  // The three updates are the duplicates. The sixth row bears i2's key P-2 but failed reading, so
  // it counts as an error and not as a duplicate.
  EXPECT_EQ(m.summary, json({{"total", 6}, {"created", 2}, {"updated", 3}, {"ignored", 0}, {"errors", 1},
                             {"valid", 5}, {"duplicates", 3}}));
}

TEST(ImportMatching, ManyEqualKeysUnderNewTakeConsecutiveSuffixes) {
  // The first row finds K-IMP-1 taken and gets 2, the second skips the stored k-imp-3 and gets 4,
  // and the rest get 5, 6 and 7, because each key given out is taken for the rows after it.
  json stored = json::array({stored_item("s", "K"), stored_item("s1", "K-IMP-1"), stored_item("s3", "k-imp-3")});
  std::vector<Cells> rows(5, Cells{{"reference", "K"}, {"name", "Autre"}});
  auto m = match(Items, ImportPolicy::New, stored, rows);
  std::vector<std::string> refs;
  for (const auto& row : m.rows) refs.push_back(row.record["reference"]);
  // Taken suffixes are skipped whatever their letter case.
  EXPECT_EQ(refs, (std::vector<std::string>{"K-IMP-2", "K-IMP-4", "K-IMP-5", "K-IMP-6", "K-IMP-7"}));
}

TEST(ImportMatching, NormalizedTexts) {
  struct Case {
    json value;
    const char* normalized;
  };
  // The literals are split after some hex escapes because a following B or C is itself a hex digit
  // and would be read as part of the escape.
  const Case cases[] = {
      {"  Grand \t Client\n", "grand client"},
      {"\xC2\xA0" "A\xE2\x80\x83" "B\xE3\x80\x80", "a b"},  // no-break, em and ideographic spaces
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole"},
      {"", ""},
      {5, ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_value_text(c.value), c.normalized) << c.value.dump();
  // The blank address normalizes to empty, and a client without an address has no signature at
  // all, rather than one with an empty part.
  EXPECT_EQ(identity_signature(Clients, {{"type", "company"}, {"name", "A"}, {"address", " "}, {"city", "Rabat"}}),
            std::nullopt);
  // Items have no such condition: four empty parts (type, name, unit, description) are still
  // joined by three separators.
  EXPECT_EQ(identity_signature(Items, json::object()), std::string("\x1F\x1F\x1F"));
}

TEST(ImportMatching, PreviewPages) {
  std::vector<ImportRow> rows(250);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].line = static_cast<std::int64_t>(i) + 2;
  struct Case {
    json page;
    std::int64_t shown;
    std::size_t count;
    std::int64_t first_line;
  };
  // With 100 rows a page, 250 rows make three pages, the last with 50. Anything but an integer of
  // at least 1 shows page 1, even 2.0; a page past the end is kept as asked and comes back empty,
  // and a number too large for int64 is capped at its maximum.
  const Case cases[] = {
      {nullptr, 1, 100, 2},
      {0, 1, 100, 2},
      {"2", 1, 100, 2},  // a text is no page number
      {-3, 1, 100, 2},
      {2.0, 1, 100, 2},
      {2, 2, 100, 102},
      {3, 3, 50, 202},
      {4, 4, 0, 0},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max(), 0, 0},
  };
  for (const auto& c : cases) {
    const auto page = import_page(rows, c.page);
    EXPECT_EQ(page.page, c.shown) << c.page.dump();
    EXPECT_EQ(page.pages, 3) << c.page.dump();
    // Stops the test on a wrong count, so that rows[0] below is not read from a page that lacks
    // it.
    ASSERT_EQ(page.rows.size(), c.count) << c.page.dump();
    if (c.count > 0) {
      EXPECT_EQ(page.rows[0]["line"], c.first_line) << c.page.dump();
    }
  }
}

}  // namespace
}  // namespace quillance::masterdata::import_matching_test
