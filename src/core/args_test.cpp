/*
 * Pins down which inputs the argument readers accept and refuse, from raw JSON text through texts,
 * integers, revisions and UUIDs to a lookup of active rows. Several tests are tables: one loop
 * compares accepted values, another expects each refused input to fail. ASSERT_FALSE stands before
 * the error code is read, so testing::code gets only failed results there and the key or input is
 * printed first. Database state is needed by the last test alone, which creates and seeds its own,
 * so the tests can run in any order.
 */
#include "core/args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/test_support.hpp"
#include "support/migrated_db.hpp"

namespace quillance::core {
namespace {

TEST(TrimUnicode, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode("  Fatima\n"), "Fatima");
  // U+0085 takes two bytes in UTF-8 (C2 85), so the end of the text has to be read as whole
  // characters; a byte-by-byte comparison with ASCII blanks would leave it in place.
  EXPECT_EQ(trim_unicode("\t\r\v\f x y \u0085"), "x y");
  EXPECT_EQ(trim_unicode("\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000Société\u3000\u00a0"), "Société");
  EXPECT_EQ(trim_unicode("a\u3000b"), "a\u3000b");  // inside untouched
  // Not White_Space: zero-width space and the byte-order mark stay.
  EXPECT_EQ(trim_unicode("\u200bx\ufeff"), "\u200bx\ufeff");
  EXPECT_EQ(trim_unicode(" \u00a0 "), "");
  EXPECT_EQ(trim_unicode("شركة "), "شركة");
  // A broken sequence at an end is not white space and is left alone.
  EXPECT_EQ(trim_unicode(" \xC2"), "\xC2");
  // A0 is the second byte of U+00A0 (C2 A0), but alone it is no character. It stops the trim at
  // the first byte, and the space behind it then counts as inside.
  EXPECT_EQ(trim_unicode("\xA0 x"), "\xA0 x");
}

TEST(RequiredText, TrimsAndRefusesWhatIsNotARealText) {
  // Line feed is the one control character allowed inside, so "tab", "cr" and "del" must fail.
  // U+0085 is white space as well as a control character: between two letters the trim cannot
  // reach it, so "c1" fails too, while U+00A0 is no control character and passes. "blank" holds
  // only white space and is empty once trimmed.
  const json args = {{"name", "  Fatima\n"},
                     {"tab", "a\tb"},
                     {"lines", "line one\nline two"},
                     {"blank", " \u3000 "},
                     {"number", 5},
                     {"null", nullptr},
                     {"array", json::array({"x"})},
                     {"cr", "a\rb"},
                     {"del", "a\x7f"},
                     {"c1", "a\u0085b"},
                     {"nbsp_inside", "a\u00a0b"}};
  EXPECT_EQ(required_text(args, "name").value(), "Fatima");
  EXPECT_EQ(required_text(args, "lines").value(), "line one\nline two");
  EXPECT_EQ(required_text(args, "nbsp_inside").value(), "a\u00a0b");
  for (const char* key : {"tab", "blank", "number", "null", "array", "cr", "del", "c1", "missing"}) {
    auto r = required_text(args, key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(testing::code(r), "INVALID_INPUT") << key;
  }
  // The arguments themselves must be an object. An array or a bare string holding the same text as
  // the key has no member of that name, and the reader must answer with a failure.
  EXPECT_FALSE(required_text(json::array({"name"}), "name"));
  EXPECT_FALSE(required_text(json("name"), "name"));
}

TEST(RequiredText, LimitIsInBytesAfterTrimming) {
  std::string ar;  // 1000 Arabic letters = 2000 bytes
  for (int i = 0; i < 1000; ++i) ar += "\u0634";
  // A braced list whose elements are pairs starting with a string becomes a JSON object, so this
  // is {"k": ...} and not an array.
  EXPECT_TRUE(required_text(json{{"k", ar}}, "k"));
  EXPECT_FALSE(required_text(json{{"k", ar + "a"}}, "k"));  // 1001 characters, 2001 bytes
  // 3 + 2000 + 3 = 2006 bytes arrive and 2000 remain after the trim, so measuring before trimming
  // would wrongly refuse this text.
  EXPECT_TRUE(required_text(json{{"k", "   " + std::string(2000, 'a') + "   "}}, "k"));
  EXPECT_FALSE(required_text(json{{"k", std::string(2001, 'a')}}, "k"));
}

TEST(ReadTextArg, OptionalTextKeepsInnerControls) {
  // The tab between the letters survives here although required_text refuses it. A value of the
  // wrong type is an error and must not be read as a missing one, which would silently turn 1 or
  // {} into "".
  const json args = {{"tab", " a\tb "}, {"null", nullptr}, {"number", 1}, {"obj", json::object()}};
  EXPECT_EQ(read_text_arg(args, "missing").value(), "");
  EXPECT_EQ(read_text_arg(args, "null").value(), "");
  EXPECT_EQ(read_text_arg(args, "tab").value(), "a\tb");
  EXPECT_FALSE(read_text_arg(args, "number"));
  EXPECT_FALSE(read_text_arg(args, "obj"));
  EXPECT_TRUE(read_text_arg(json{{"k", std::string(2000, 'a') + " "}}, "k"));
  EXPECT_FALSE(read_text_arg(json{{"k", std::string(2001, 'a')}}, "k"));
  // An absent key gives "" only inside an object; an array in place of the arguments is refused.
  EXPECT_FALSE(read_text_arg(json::array(), "k"));
}

TEST(BoundedText, RequiredFlagLimitAndControls) {
  // Blank text shows what the flag changes: it trims to "", which is a success when optional and a
  // failure when required. The limit and the control character rule hold in both cases.
  EXPECT_EQ(bounded_text("   ", 200, false).value(), "");
  EXPECT_FALSE(bounded_text("   ", 200, true));
  EXPECT_EQ(bounded_text(" Casa\nRabat ", 200, true).value(), "Casa\nRabat");
  EXPECT_TRUE(bounded_text(std::string(200, 'a') + " ", 200, true));
  EXPECT_FALSE(bounded_text(std::string(201, 'a'), 200, true));
  EXPECT_FALSE(bounded_text("a\tb", 200, false));
  // U+009F is the last of the refused range U+007F..U+009F, two bytes in UTF-8 (C2 9F), so the
  // check has to look at characters rather than single bytes.
  EXPECT_FALSE(bounded_text("a\u009fb", 200, false));
  EXPECT_FALSE(bounded_text("a\xff", 200, false));  // ill-formed UTF-8 never gets stored
}

TEST(JsonToI64, NumbersAndDecimalTexts) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Ok {
    json in;
    std::int64_t out;
  };
  // Texts are read as decimal, so "007" is 7. The text of kMin has a magnitude one above kMax, so
  // a reader that built the positive number first and then negated it would overflow.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: it comes back exact only if the
  // value never passes through floating point.
  const Ok ok[] = {{42, 42},
                   {-42, -42},
                   {"42", 42},
                   {"+42", 42},
                   {"-0", 0},
                   {"007", 7},
                   {"-9223372036854775808", kMin},
                   {"9223372036854775807", kMax},
                   {json(kMax), kMax},
                   {json(kMin), kMin},
                   {json::parse("9007199254740993"), 9007199254740993}};
  for (const auto& c : ok) {
    auto r = json_to_i64(c.in);
    ASSERT_TRUE(r) << c.in.dump();
    EXPECT_EQ(*r, c.out) << c.in.dump();
  }
  // 42.0 and 4e1 are whole numbers but are parsed as floats. Texts are not trimmed, so " 42" and
  // "42 " fail, and a sign needs digits behind it. 18446744073709551615 is parsed as unsigned, and
  // a plain cast to int64 would turn it into -1. The boolean must not pass as 1.
  const json bad[] = {json::parse("42.0"),
                      json::parse("4e1"),
                      "42.0",
                      " 42",
                      "42 ",
                      "",
                      "-",
                      "+",
                      "+-1",
                      "--1",
                      "1_000",
                      "9223372036854775808",
                      "-9223372036854775809",
                      "99999999999999999999999",
                      json::parse("18446744073709551615"),
                      json::parse("9223372036854775808"),
                      json::parse("1e30"),
                      true,
                      nullptr,
                      json::array({1}),
                      json::object()};
  for (const auto& v : bad) {
    auto r = json_to_i64(v);
    ASSERT_FALSE(r) << v.dump();
    EXPECT_EQ(testing::code(r), "INVALID_INPUT");
  }
}

TEST(ReadIntField, OnlyJsonIntegers) {
  // The text "5" fails here although json_to_i64 accepts it: this reader adds no text form.
  const json obj = json::parse(R"({"neg":-5,"zero":0,"text":"5","float":5.5,"one":1.0,"null":null,"big":9223372036854775808})");
  EXPECT_EQ(read_int_field(obj, "neg").value(), -5);
  EXPECT_EQ(read_int_field(obj, "zero").value(), 0);
  for (const char* key : {"text", "float", "one", "null", "big", "missing"}) EXPECT_FALSE(read_int_field(obj, key)) << key;
  // The key "0" is a member name, never an array index.
  EXPECT_FALSE(read_int_field(json::array({1}), "0"));
}

// Every handler's integer argument goes through integer_member, so its borders are the borders
// of every reader built on it (paging, amounts, rates, the records' members).
TEST(IntegerMember, Int64BordersAndNothingElse) {
  // Parsed from raw text because the spelling decides the number type: 1.0 and 1e3 become floats,
  // while a C++ literal would have fixed the type beforehand.
  const json obj = json::parse(
      R"({"max":9223372036854775807,"min":-9223372036854775808,"past":9223372036854775808,"one":1.0,)"
      R"("exp":1e3,"text":"7","null":null,"yes":true,"list":[1]})");
  struct Case {
    const char* key;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"max", std::numeric_limits<std::int64_t>::max()},  // parsed as unsigned: still in range
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"past", std::nullopt},  // one past INT64_MAX must not wrap to a negative number
      {"one", std::nullopt},   // a written fraction is a float, even when whole
      {"exp", std::nullopt},   // so is an exponent
      {"text", std::nullopt},  // decimal texts are json_to_i64's, not a member's
      {"null", std::nullopt},
      {"yes", std::nullopt},
      {"list", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integer_member(obj, c.key), c.expected) << c.key;
    // Both readers must agree on every case, so a change to one that loosens or tightens its range
    // alone shows up here.
    EXPECT_EQ(read_int_field(obj, c.key).has_value(), c.expected.has_value()) << c.key;
  }
  EXPECT_EQ(integer_member(json::array({1}), "0"), std::nullopt);  // no object, no member
}

TEST(CheckRevision, Borders) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(check_revision(1));
  // The largest accepted value is 9223372036854775806; its successor is kMax, which still fits.
  EXPECT_TRUE(check_revision(kMax - 1));
  // The casts give all list elements one type; a plain 0 beside kMax would leave the list's type
  // undeducible and the loop would not compile.
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, kMax, std::numeric_limits<std::int64_t>::min()}) {
    auto r = check_revision(v);
    ASSERT_FALSE(r) << v;
    EXPECT_EQ(testing::code(r), "INVALID_INPUT");
  }
}

TEST(ParseUuid, FourFormsEitherCase) {
  const char* ok[] = {"0f8fad5bd9cb469fa16570867728950e",
                      "0f8fad5b-d9cb-469f-a165-70867728950e",
                      "0F8FAD5B-D9CB-469F-A165-70867728950E",
                      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                      "00000000-0000-0000-0000-000000000000"};  // version and variant not checked
  for (const char* t : ok) EXPECT_TRUE(parse_uuid_arg(t)) << t;
  // The moved hyphen keeps the length at 36, so positions have to be checked as well as length.
  // Braces and the prefix go only with the hyphenated form, and the prefix must be lower case
  // although the digits may be either. The trailing space fails because nothing is trimmed.
  const char* bad[] = {"0f8fad5bd-9cb-469f-a165-70867728950e",  // hyphen moved
                       "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
                       "{0f8fad5b-d9cb-469f-a165-70867728950e",
                       "(0f8fad5b-d9cb-469f-a165-70867728950e)",
                       "{0f8fad5bd9cb469fa16570867728950e}",
                       "urn:uuid:0f8fad5bd9cb469fa16570867728950e",
                       "0f8fad5g-d9cb-469f-a165-70867728950e",
                       "0f8fad5b-d9cb-469f-a165-70867728950",
                       "0f8fad5b-d9cb-469f-a165-70867728950e ",
                       "0f8fad5bd9cb469fa16570867728950",
                       ""};
  for (const char* t : bad) {
    auto r = parse_uuid_arg(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(testing::code(r), "INVALID_INPUT");
  }
}

TEST(ParseJsonArgs, NestingLimitAndInvalidText) {
  // nested(2) gives "[[]]"; the argument is therefore the exact depth.
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parse_json_args(nested(64)));
  EXPECT_EQ(testing::code(parse_json_args(nested(65))), "INVALID_INPUT");
  // Objects count as levels too, mixed with arrays.
  std::string mixed;
  // Each round opens an object and an array, so 32 rounds reach exactly 64 levels. The "{}" placed
  // in the innermost array below is level 65.
  for (int i = 0; i < 32; ++i) mixed += R"({"a":[)";
  std::string closing;
  for (int i = 0; i < 32; ++i) closing += "]}";
  EXPECT_TRUE(parse_json_args(mixed + closing));
  EXPECT_FALSE(parse_json_args(mixed + "{}" + closing));
  // A very deep text is refused without exhausting the stack.
  EXPECT_FALSE(parse_json_args(std::string(1'000'000, '[')));
  for (const char* t : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "\"\xff\"", "nan", "{'a':1}"}) {
    auto r = parse_json_args(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(testing::code(r), "INVALID_INPUT");
  }
  auto ok = parse_json_args(R"({"b":1,"a":"x"})");
  ASSERT_TRUE(ok);
  // The members come back in ascending key order, not in the order they were written.
  EXPECT_EQ(ok->dump(), R"({"a":"x","b":1})");
}

TEST(RequireActive, ExistingActiveRowsOnly) {
  auto db = quillance::testing::migrated_db();
  // One active and one archived client, so that the flag is the difference under test; ?1 fills
  // both id and code.
  for (auto [id, active] : {std::pair{"c1", 1}, std::pair{"c0", 0}}) {
    quillance::testing::seed(db, "INSERT INTO clients(id,code,type,name,active) VALUES(?1,?1,'company','Client',?2)",
                             {std::string(id), std::int64_t{active}});
  }
  quillance::testing::seed(db,
                           "INSERT INTO catalog_items(id,reference,type,name,price_cents,tax_bp,active) "
                           "VALUES(?1,?1,'product','Article',100,2000,1)",
                           {std::string("i1")});
  quillance::testing::seed(db, "INSERT INTO roles(id,name,permissions,active) VALUES(?1,'Old','[]',0)",
                           {std::string("r0")});
  EXPECT_TRUE(require_active(db, ActiveTable::Clients, "c1"));
  // This role is not seeded above, so it has to come from the migrations.
  EXPECT_TRUE(require_active(db, ActiveTable::Roles, "admin"));
  EXPECT_TRUE(require_active(db, ActiveTable::CatalogItems, "i1"));
  EXPECT_EQ(testing::code(require_active(db, ActiveTable::Clients, "c0")), "INACTIVE_REFERENCE");
  // An unknown id and an archived row answer the same code, so a caller cannot tell them apart.
  EXPECT_EQ(testing::code(require_active(db, ActiveTable::Clients, "nope")), "INACTIVE_REFERENCE");
  EXPECT_EQ(testing::code(require_active(db, ActiveTable::Roles, "r0")), "INACTIVE_REFERENCE");
  // "c1" is active, but among the clients: the lookup must stay within the table it was asked for.
  EXPECT_EQ(testing::code(require_active(db, ActiveTable::CatalogItems, "c1")), "INACTIVE_REFERENCE");
  // An id that looks like SQL is only ever a bound value.
  EXPECT_EQ(testing::code(require_active(db, ActiveTable::Clients, "c1' OR 1=1 --")), "INACTIVE_REFERENCE");
  // A broken file on purpose: without the table the lookup cannot run at all.
  ASSERT_TRUE(db.exec("DROP TABLE catalog_items"));
  EXPECT_EQ(testing::code(require_active(db, ActiveTable::CatalogItems, "i1")), "STORAGE_ERROR");
}

}  // namespace
}  // namespace quillance::core
