/*
 * Decodes JSON values with decode_line and decode_document, and checks both the refusals and the
 * fields of the records that pass. Each test starts from a complete, accepted record and changes a
 * copy of it through with or without, so most cases differ from a valid record in one place and
 * the refusal can be put down to that place. The array form is written out in full, because its
 * meaning depends on position.
 */
#include <gtest/gtest.h>

#include "commercial/commercial.hpp"

namespace quillance::commercial {
namespace {

// The four numbers are all different, so a decoder that exchanged two integer fields would be
// caught by the comparisons below.
json good_line() {
  return {{"item_id", nullptr}, {"description", "Article"}, {"quantity_milli", 1500}, {"unit", "u"},
          {"price_cents", 999},  {"discount_bp", 1000},     {"tax_bp", 2000}};
}

// The base is taken by value, so the caller's record stays as it was and calls can be nested. An
// absent key is added: the document below has no notes until a case sets them to null.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}
// Erasing an absent key does nothing. A misspelt key would leave a valid record, and the case
// expecting a refusal would then fail.
json without(json base, const std::string& key) {
  base.erase(key);
  return base;
}

TEST(LineRecord, RefusesWhatIsNotALine) {
  struct Case {
    json value;
    const char* why;
  };
  // 9223372036854775808 is one above the largest int64. The reordered array has the right length
  // and fails at its second element: "Article" passes as an item id, then 1500 is offered as the
  // description.
  const Case cases[] = {
      {with(good_line(), "quantity_milli", 1500.0), "a number written with a fraction is never an integer"},
      {with(good_line(), "quantity_milli", json::parse("1.5e3")), "nor one written with an exponent"},
      {with(good_line(), "price_cents", "1500"), "a numeric text is not an integer"},
      {with(good_line(), "tax_bp", true), "a boolean is not an integer"},
      {with(good_line(), "price_cents", json::parse("9223372036854775808")), "beyond int64 is refused, not wrapped"},
      {with(good_line(), "description", nullptr), "a required text is never null"},
      {with(good_line(), "unit", 5), "nor a number"},
      {with(good_line(), "item_id", 7), "an optional text is a text or null"},
      {without(good_line(), "description"), "a required field must be present"},
      {without(good_line(), "tax_bp"), "every one of them"},
      {json::array({nullptr, "Article", 1500, "u", 999, 1000}), "the array form has exactly seven elements"},
      {json::array({nullptr, "Article", 1500, "u", 999, 1000, 2000, 0}), "not eight"},
      {json::array({"Article", 1500, "u", 999, 1000, 2000, nullptr}), "and keeps the declared order"},
      {nullptr, "null is no record"},
      {"Article", "nor a text"},
      {42, "nor a number"},
  };
  for (const auto& c : cases) {
    auto r = decode_line(c.value);
    // This has to be an assertion that stops the test, because error() may not be read from a
    // result that holds a value.
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error().code, "INVALID_INPUT") << c.why;
  }
}

TEST(LineRecord, IgnoresUndeclaredKeysAndReadsTheArrayFormAlike) {
  json stored_row = good_line();
  for (const char* key : {"id", "document_id", "position", "gross_cents", "source_line_id"}) stored_row[key] = "x";
  stored_row["Description"] = 5;  // keys match exactly: another case is another, unknown key
  auto from_row = decode_line(stored_row);
  ASSERT_TRUE(from_row);
  auto from_array = decode_line(json::array({nullptr, "Article", 1500, "u", 999, 1000, 2000}));
  ASSERT_TRUE(from_array);
  // One set of expectations serves both forms, which ties the key names to the positions of the
  // array.
  for (const Line* l : {&*from_row, &*from_array}) {
    EXPECT_FALSE(l->item_id);
    EXPECT_EQ(l->description, "Article");
    EXPECT_EQ(l->quantity_milli, 1500);
    EXPECT_EQ(l->unit, "u");
    EXPECT_EQ(l->price_cents, 999);
    EXPECT_EQ(l->discount_bp, 1000);
    EXPECT_EQ(l->tax_bp, 2000);
  }
  // Missing and null item ids read alike; an empty text is present (and fails the catalogue check later).
  auto missing = decode_line(without(good_line(), "item_id"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->item_id);
  auto empty = decode_line(with(good_line(), "item_id", ""));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->item_id);
  EXPECT_EQ(*empty->item_id, "");
  // Negative integers decode; the line checks refuse them later. Texts stay as sent.
  auto raw = decode_line(with(with(good_line(), "quantity_milli", -5), "description", "  Article  "));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->quantity_milli, -5);
  EXPECT_EQ(raw->description, "  Article  ");
}

TEST(DocumentRecord, DecodesTheStoredRowAndRefusesBadFields) {
  // The row carries number, status, created_by and currency, which the decoder skips, and leaves
  // out due_date, notes and conditions, which it does not require.
  const json doc = {{"id", nullptr},        {"kind", "quotation"}, {"client_id", "c1"}, {"date", "2025-03-14"},
                    {"number", "DEV-2025-0001"}, {"status", "draft"}, {"created_by", "u"}, {"currency", "MAD"},
                    {"lines", json::array({good_line()})}};
  auto d = decode_document(doc);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->id);
  EXPECT_FALSE(d->due_date);
  EXPECT_EQ(d->notes, "");
  EXPECT_EQ(d->conditions, "");
  ASSERT_EQ(d->lines.size(), 1u);

  struct Case {
    json value;
    const char* why;
  };
  // A single bad element refuses the whole document: the list holding a good line and 5 yields no
  // partial result.
  const Case cases[] = {
      {with(doc, "notes", nullptr), "notes may be absent but never null"},
      {with(doc, "due_date", 20250314), "a due date is a text or null"},
      {with(doc, "lines", json::object()), "lines are an array"},
      {with(doc, "lines", json::array({good_line(), 5})), "whose every element is a line"},
      {without(doc, "lines"), "lines are required"},
      {without(doc, "kind"), "so is the kind"},
      {without(doc, "client_id"), "and the client"},
      {without(doc, "date"), "and the date"},
      {with(doc, "id", 5), "an id is a text or null"},
      {json::array({doc}), "a document is always an object"},
  };
  for (const auto& c : cases) {
    auto r = decode_document(c.value);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error().code, "INVALID_INPUT") << c.why;
  }
  // An empty list decodes; the save refuses it.
  EXPECT_TRUE(decode_document(with(doc, "lines", json::array())));
}

}  // namespace
}  // namespace quillance::commercial
