/*
 * Feeds JSON argument documents to the order readers and compares the outcome with a table of
 * expected results. A draft travels from JSON through read_draft, then validate_order_draft, then
 * serialize_order_draft and request_fingerprint, and a failure at either of the first two steps
 * surfaces as an error code. The draft tests start from one valid document and change what the
 * case is about, so a wrong result points at that change. The readers of the smaller records are
 * checked for acceptance or refusal alone.
 */
#include "orders/arguments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillance::orders {
namespace {

// Fixed values, so the serialized draft can be compared with a text written out in full.
const std::string kRequest = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kClientId = "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20";
const std::string kLineId = "7a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const std::string kItem = "2c8f5e3a-7d9f-4e4c-9a3b-5f7d9c1e3a42";

// A valid line that omits id and item_id, which a descriptive line may do. 1000 thousandths is one
// unit at 5000 cents, with no discount and 2000 basis points, or 20 %, of tax.
json line() {
  return json{{"item_type", "descriptive"}, {"description", "Pose"}, {"unit", "h"}, {"quantity_milli", 1000},
              {"price_cents", 5000},        {"discount_bp", 0},      {"tax_bp", 2000}};
}

// Holds just the keys a draft cannot do without here; notes, conditions, id, expected_revision and
// expected_date are left out, so cases that don't set them also exercise their absence.
json base() {
  return json{{"request_id", kRequest}, {"client_id", kClientId}, {"date", "2027-01-10"}, {"lines", json::array({line()})}};
}

// Folds both steps into one code. A draft that cannot be read returns before validation, so a case
// with a shape fault never reaches the value checks; a readable one is moved into the validator,
// which takes over its texts.
std::string check(const json& args) {
  auto d = read_draft(args);
  if (!d) return d.error().code;
  auto v = validate_order_draft(std::move(*d));
  return v ? "OK" : v.error().code;
}

// Where a document has two faults, the expected code tells which check runs first, so reordering
// the checks in the validator breaks the cases about precedence.
TEST(DraftArguments, ReadingAndCheckingGiveTheFirstFailingStepsCode) {
  using Edit = std::function<void(json&)>;
  // The edit changes a fresh document in place, and it may replace the whole value, as the array
  // and text cases do.
  struct Case {
    const char* why;
    Edit edit;
    const char* code;
  };
  // One case captures this by reference, so it has to be declared before the table and live as
  // long as it.
  const std::string long_notes(3000, 'x');
  // Limits are pinned from both sides where possible: 1'000'000'000 thousandths pass and one more
  // fails, 10000 basis points pass and 10001 fail, 500 lines pass and 501 fail. The price
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit value, and is built as
  // unsigned so that the JSON holds it as a whole number instead of a fraction.
  const Case cases[] = {
      {"the plain draft", [](json&) {}, "OK"},
      {"notes and conditions may be absent", [](json&) {}, "OK"},
      {"null notes is refused (it has a default, not a none)", [](json& a) { a["notes"] = nullptr; }, "INVALID_INPUT"},
      {"a null id or expected date reads as absent",
       [](json& a) {
         // Null stands for "none" in these two fields, whereas notes falls back to an empty text
         // when absent and so has no use for null.
         a["id"] = nullptr;
         a["expected_date"] = nullptr;
       },
       "OK"},
      {"an undeclared key of the draft", [](json& a) { a["status"] = "draft"; }, "INVALID_INPUT"},
      {"an undeclared key of a line", [](json& a) { a["lines"][0]["gross_cents"] = 5000; }, "INVALID_INPUT"},
      {"a quantity written with a fraction", [](json& a) { a["lines"][0]["quantity_milli"] = 1000.0; }, "INVALID_INPUT"},
      {"a quantity written as text", [](json& a) { a["lines"][0]["quantity_milli"] = "1000"; }, "INVALID_INPUT"},
      {"a whole number beyond the signed range",
       [](json& a) { a["lines"][0]["price_cents"] = std::uint64_t{9223372036854775808ull}; }, "INVALID_INPUT"},
      {"quantity 0", [](json& a) { a["lines"][0]["quantity_milli"] = 0; }, "INVALID_INPUT"},
      {"quantity at its top", [](json& a) { a["lines"][0]["quantity_milli"] = 1'000'000'000; }, "OK"},
      {"quantity past its top", [](json& a) { a["lines"][0]["quantity_milli"] = 1'000'000'001; }, "INVALID_INPUT"},
      {"a negative price", [](json& a) { a["lines"][0]["price_cents"] = -1; }, "INVALID_INPUT"},
      {"a free line", [](json& a) { a["lines"][0]["price_cents"] = 0; }, "OK"},
      {"a full discount", [](json& a) { a["lines"][0]["discount_bp"] = 10000; }, "OK"},
      {"a discount past 100 %", [](json& a) { a["lines"][0]["discount_bp"] = 10001; }, "INVALID_INPUT"},
      {"no line", [](json& a) { a["lines"] = json::array(); }, "INVALID_INPUT"},
      {"500 lines", [](json& a) { a["lines"] = json::array(); for (int i = 0; i < 500; ++i) a["lines"].push_back(line()); }, "OK"},
      {"501 lines", [](json& a) { a["lines"] = json::array(); for (int i = 0; i < 501; ++i) a["lines"].push_back(line()); }, "INVALID_INPUT"},
      {"two lines with one id",
       [](json& a) {
         a["lines"] = json::array({line(), line()});
         // Each line is valid alone; the refusal comes from the repeated id across the two.
         a["lines"][0]["id"] = kLineId;
         a["lines"][1]["id"] = kLineId;
       },
       "INVALID_INPUT"},
      {"one UUID in two letter cases counts as two ids",
       [](json& a) {
         a["lines"] = json::array({line(), line()});
         a["lines"][0]["id"] = kLineId;
         std::string upper = kLineId;
         // The cast to unsigned char is needed because toupper is undefined for negative values
         // other than EOF. Digits and hyphens stay as they are, so 7a2b3c4d becomes 7A2B3C4D, and
         // the duplicate check, comparing the texts exactly, sees two ids.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         a["lines"][1]["id"] = upper;
       },
       "OK"},
      {"a descriptive line with an item", [](json& a) { a["lines"][0]["item_id"] = kItem; }, "INVALID_REFERENCE"},
      {"a product line without an item", [](json& a) { a["lines"][0]["item_type"] = "product"; }, "INVALID_REFERENCE"},
      {"item types match exactly",
       [](json& a) {
         a["lines"][0]["item_type"] = "Product";
         // The item is supplied so that the capital letter is the sole fault. Without it, a reader
         // that ignored letter case would give the same code for the missing item, and the case
         // would prove nothing.
         a["lines"][0]["item_id"] = kItem;
       },
       "INVALID_REFERENCE"},
      {"a description of spaces", [](json& a) { a["lines"][0]["description"] = "   "; }, "INVALID_INPUT"},
      {"2000 ASCII characters", [](json& a) { a["lines"][0]["description"] = std::string(2000, 'd'); }, "OK"},
      {"2001 ASCII characters", [](json& a) { a["lines"][0]["description"] = std::string(2001, 'd'); }, "INVALID_INPUT"},
      {"1001 Arabic letters are 2002 bytes",
       [](json& a) {
         std::string s;
         // Each letter is two bytes in UTF-8, so 1001 of them take 2002 bytes and exceed the limit
         // of 2000. A limit counted in characters would let this text through.
         for (int i = 0; i < 1001; ++i) s += "\xd8\xb3";
         a["lines"][0]["description"] = s;
       },
       "INVALID_INPUT"},
      {"a unit of 80 bytes", [](json& a) { a["lines"][0]["unit"] = std::string(80, 'u'); }, "OK"},
      {"a unit of 81 bytes", [](json& a) { a["lines"][0]["unit"] = std::string(81, 'u'); }, "INVALID_INPUT"},
      {"a tab inside a description", [](json& a) { a["lines"][0]["description"] = "Pose\tcarrelage"; }, "INVALID_INPUT"},
      {"a line feed inside a description", [](json& a) { a["lines"][0]["description"] = "Pose\ncarrelage"; }, "OK"},
      {"an expected date on the order date", [](json& a) { a["expected_date"] = "2027-01-10"; }, "OK"},
      {"an expected date a day early", [](json& a) { a["expected_date"] = "2027-01-09"; }, "INVALID_DUE_DATE"},
      {"an expected date that is no day", [](json& a) { a["expected_date"] = "2027-02-30"; }, "INVALID_DATE"},
      {"revision 0", [](json& a) { a["expected_revision"] = 0; }, "INVALID_INPUT"},
      {"the largest revision", [](json& a) { a["expected_revision"] = 9223372036854775807LL; }, "INVALID_INPUT"},
      {"the largest revision that can still grow", [](json& a) { a["expected_revision"] = 9223372036854775806LL; }, "OK"},
      {"a request id in upper case and braces",
       [](json& a) { a["request_id"] = "{6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B}"; }, "OK"},
      {"identifiers come before dates",
       [](json& a) {
         // The month 13 is a fault as well, but the bad request id is reported, so the identifiers
         // are checked first.
         a["request_id"] = "nope";
         a["date"] = "2027-13-01";
       },
       "INVALID_INPUT"},
      {"dates come before texts",
       [&long_notes](json& a) {
         // The date's code is expected although the notes are 3000 bytes long, which fixes the
         // date check ahead of the text checks.
         a["date"] = "2027-13-01";
         a["notes"] = long_notes;
       },
       "INVALID_DATE"},
      {"one unit at 10^12 cents without tax",
       [](json& a) {
         // One unit at 10^12 cents with no tax comes to exactly 10^12, which is still allowed. The
         // next case keeps the default 20 %, reaching 1.2 × 10^12, and is refused, so the limit
         // covers the amount with tax.
         a["lines"][0]["price_cents"] = 1'000'000'000'000;
         a["lines"][0]["tax_bp"] = 0;
       },
       "OK"},
      {"the same line with 20 % tax",
       [](json& a) { a["lines"][0]["price_cents"] = 1'000'000'000'000; }, "AMOUNT_LIMIT"},
      {"the array form with its nine values",
       [](json& a) {
         // Values stand in the order of the serialized keys: request_id, id, expected_revision,
         // client_id, date, expected_date, notes, conditions, lines. Notes and conditions are
         // empty texts here because null is refused for notes.
         a = json::array({kRequest, nullptr, nullptr, kClientId, "2027-01-10", nullptr, "", "", json::array({line()})});
       },
       "OK"},
      {"the array form with eight values",
       [](json& a) { a = json::array({kRequest, nullptr, nullptr, kClientId, "2027-01-10", nullptr, "", ""}); },
       "INVALID_INPUT"},
      {"a line as a nine-value array",
       [](json& a) { a["lines"][0] = json::array({nullptr, nullptr, "descriptive", "Pose", "h", 1000, 5000, 0, 2000}); },
       "OK"},
      {"a line as an eight-value array",
       [](json& a) { a["lines"][0] = json::array({nullptr, nullptr, "descriptive", "Pose", "h", 1000, 5000, 0}); },
       "INVALID_INPUT"},
      {"an argument that is a text", [](json& a) { a = "draft"; }, "INVALID_INPUT"},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, so no edit leaks into the next.
    json args = base();
    c.edit(args);
    // A non-fatal check lets the remaining cases run after a mismatch, and the reason printed
    // beside it identifies the case.
    EXPECT_EQ(check(args), c.code) << c.why;
  }
}

// Shows that validation normalises the texts before they are serialized, so two requests that
// differ just in outer white space count as the same request.
TEST(DraftArguments, TrimmedTextsAreStoredAndFingerprinted) {
  json a = base();
  // Spaces and the line feed at the ends go, while the line feed inside the description below is
  // kept as content.
  a["notes"] = "  Livraison  \n";
  a["lines"][0]["description"] = " Pose\ncarrelage ";
  auto d = validate_order_draft(*read_draft(a));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->notes, "Livraison");
  EXPECT_EQ(d->conditions, "");
  // This is a real line feed. In the raw string that follows, the same backslash and n are two
  // characters, the JSON escape that the serializer writes for it.
  EXPECT_EQ(d->lines[0].description, "Pose\ncarrelage");

  // Every key present, in declaration order, none as null, no white space.
  EXPECT_EQ(serialize_order_draft(*d),
            R"({"request_id":")" + kRequest + R"(","id":null,"expected_revision":null,"client_id":")" + kClientId +
                R"(","date":"2027-01-10","expected_date":null,"notes":"Livraison","conditions":"","lines":[{"id":null,)"
                R"("item_id":null,"item_type":"descriptive","description":"Pose\ncarrelage","unit":"h",)"
                R"("quantity_milli":1000,"price_cents":5000,"discount_bp":0,"tax_bp":2000}]})");

  // The same draft with its texts already trimmed, so it must end at the same fingerprint as the
  // padded one.
  json b = base();
  b["notes"] = "Livraison";
  b["lines"][0]["description"] = "Pose\ncarrelage";
  auto e = validate_order_draft(*read_draft(b));
  ASSERT_TRUE(e);
  EXPECT_EQ(request_fingerprint(serialize_order_draft(*d)), request_fingerprint(serialize_order_draft(*e)));
  EXPECT_EQ(request_fingerprint(serialize_order_draft(*d)).size(), 64u);

  // The order of the lines is part of the request.
  json two = base();
  two["lines"] = json::array({line(), line()});
  // The lines need to differ, or swapping them would leave the document unchanged.
  two["lines"][1]["description"] = "Autre";
  json swapped = two;
  std::swap(swapped["lines"][0], swapped["lines"][1]);
  EXPECT_NE(request_fingerprint(serialize_order_draft(*validate_order_draft(*read_draft(two)))),
            request_fingerprint(serialize_order_draft(*validate_order_draft(*read_draft(swapped)))));
}

// A record may come as an object or as an array of values by position. Either way its members must
// have the right type, an object may hold no undeclared key, and an array must have an accepted
// length.
TEST(OtherArguments, RecordsAcceptTheirObjectAndArrayFormsOnly) {
  // Holds finished arguments instead of an edit, since these records are small enough to write
  // out.
  struct Case {
    const char* why;
    json args;
    bool ok;
  };
  // A braced list of pairs that begin with text becomes a JSON object, so the positional forms are
  // spelled with json::array.
  const Case confirm[] = {
      {"object", {{"request_id", kRequest}, {"id", kLineId}, {"expected_revision", 3}}, true},
      {"array", json::array({kRequest, kLineId, 3}), true},
      {"revision as text", {{"request_id", kRequest}, {"id", kLineId}, {"expected_revision", "3"}}, false},
      {"missing revision", {{"request_id", kRequest}, {"id", kLineId}}, false},
      {"undeclared key", {{"request_id", kRequest}, {"id", kLineId}, {"expected_revision", 3}, {"x", 1}}, false},
      {"short array", json::array({kRequest, kLineId}), false},
  };
  // has_value tests the reading step alone; the values of the ids and revision are not what these
  // rows are about.
  for (const Case& c : confirm) EXPECT_EQ(read_confirm(c.args).has_value(), c.ok) << "confirm: " << c.why;

  const Case convert[] = {
      {"object", {{"request_id", kRequest}, {"quotation_id", kLineId}}, true},
      {"array", json::array({kRequest, kLineId}), true},
      {"number id", {{"request_id", kRequest}, {"quotation_id", 7}}, false},
      {"null", nullptr, false},
  };
  for (const Case& c : convert) EXPECT_EQ(read_convert(c.args).has_value(), c.ok) << "convert: " << c.why;

  // The key's name is passed to the reader, so one reader can serve records that differ just in
  // that name.
  const Case key[] = {
      {"object", {{"id", kLineId}}, true},
      {"one-element array", json::array({kLineId}), true},
      {"number", {{"id", 5}}, false},
      {"another key beside it", {{"id", kLineId}, {"lines", 1}}, false},
      {"two-element array", json::array({kLineId, kLineId}), false},
  };
  for (const Case& c : key) EXPECT_EQ(read_key(c.args, "id").has_value(), c.ok) << "key: " << c.why;

  // The positional form is accepted with seven values or with nine, the longer one adding the sort
  // and its direction. Null is accepted for status but refused for search and sort, and an empty
  // object is enough because the keys all have a fallback.
  const Case index[] = {
      {"empty object", json::object(), true},
      {"seven values", json::array({1, 25, "", nullptr, nullptr, nullptr, nullptr}), true},
      {"nine values", json::array({1, 25, "", nullptr, nullptr, nullptr, nullptr, "number", true}), true},
      {"six values", json::array({1, 25, "", nullptr, nullptr, nullptr}), false},
      {"ten values", json::array({1, 25, "", nullptr, nullptr, nullptr, nullptr, "date", false, 1}), false},
      {"page as text", {{"page", "2"}}, false},
      {"page with a fraction", {{"page", 2.5}}, false},
      {"null search", {{"search", nullptr}}, false},
      {"null status lists every status", {{"status", nullptr}}, true},
      {"null sort", {{"sort", nullptr}}, false},
      {"descending as text", {{"descending", "true"}}, false},
      {"an unknown key", {{"pages", 2}}, false},
  };
  for (const Case& c : index) EXPECT_EQ(read_index(c.args).has_value(), c.ok) << "index: " << c.why;
}

}  // namespace
}  // namespace quillance::orders
