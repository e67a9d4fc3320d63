// The argument readers shared by the operations of invoicing from delivery notes.
#include <gtest/gtest.h>

#include <string>

#include "delivery_invoices/delivery_invoices.hpp"

namespace quillance::delivery_invoices {
namespace {

// Turns a result or a bare status into text, so that success and refusal can be checked in one
// expectation.
template <class R>
std::string code(const R& r) {
  return r ? std::string("OK") : r.error().code;
}

TEST(Arguments, NormalizeUuidWritesTheCanonicalForm) {
  const std::string canonical = "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20";
  struct Case {
    const char* why;
    std::string text;
    const char* expected;  // the canonical form, or the refusal
  };
  // The refusals for misplaced hyphens and for braces around 32 digits have to come from
  // core::parse_uuid_arg: the loop in normalize_uuid drops hyphens and braces and would count 32
  // digits in both. The URN form has 45 characters, of which normalize_uuid skips the first 9;
  // kept, they would make 41 digits.
  const Case cases[] = {
      {"already canonical", canonical, "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20"},
      {"upper case", "0A6F3C1E-5B7D-4C2A-9E1F-3D5B7A9C1E20", "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20"},
      {"in braces", "{0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20}", "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20"},
      {"32 digits", "0a6f3c1e5b7d4c2a9e1f3d5b7a9c1e20", "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20"},
      {"behind the URN prefix", "urn:uuid:0A6F3C1E-5B7D-4C2A-9E1F-3D5B7A9C1E20", "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20"},
      {"any version is a UUID", "0a6f3c1e-5b7d-1c2a-9e1f-3d5b7a9c1e20", "0a6f3c1e-5b7d-1c2a-9e1f-3d5b7a9c1e20"},
      {"three digits", "abc", "INVALID_INPUT"},
      {"36 characters with a non-hexadecimal digit", "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e2g", "INVALID_INPUT"},
      {"hyphens in the wrong places", "0a6f3c1e5-b7d-4c2a-9e1f-3d5b7a9c1e20", "INVALID_INPUT"},
      {"braces around 32 digits", "{0a6f3c1e5b7d4c2a9e1f3d5b7a9c1e20}", "INVALID_INPUT"},
      {"blanks around it", " 0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20", "INVALID_INPUT"},
  };
  for (const Case& c : cases) {
    auto r = normalize_uuid(c.text);
    EXPECT_EQ(r ? *r : r.error().code, c.expected) << c.why;
    // normalize_uuid can still refuse after the parser has accepted, so this catches a form on
    // which the two functions disagree.
    EXPECT_EQ(code(check_uuid(c.text)), r ? "OK" : "INVALID_INPUT") << c.why;
  }
}

TEST(Arguments, CheckedTextTrimsAndRefusesControlCharacters) {
  struct Case {
    const char* why;
    std::string text;
    bool required;
    const char* expected;  // the kept text, or the refusal
  };
  // The DEL literal is split because \x7fb would be read as one hexadecimal escape. The null
  // expectation marks the text at the limit: 2002 bytes go in, the two blanks go, 2000 stay.
  const Case cases[] = {
      {"blanks around go, blanks inside stay", "  Erreur  de saisie \u00a0", true, "Erreur  de saisie"},
      {"a line feed inside is kept", "ligne 1\nligne 2", true, "ligne 1\nligne 2"},
      {"a tab", "a\tb", false, "INVALID_INPUT"},
      {"a carriage return", "a\rb", false, "INVALID_INPUT"},
      {"U+0085, a C1 control", "a\u0085b", false, "INVALID_INPUT"},
      {"DEL", "a\x7f" "b", false, "INVALID_INPUT"},
      {"blank when required", " \n ", true, "INVALID_INPUT"},
      {"blank when optional", " \n ", false, ""},
      {"2000 bytes after trimming", " " + std::string(2000, 'x') + " ", true, nullptr},
      {"2001 bytes after trimming", std::string(2001, 'x'), false, "INVALID_INPUT"},
  };
  for (const Case& c : cases) {
    auto r = checked_text(c.text, c.required);
    // Has to skip the comparison below, as comparing a std::string with a null pointer is
    // undefined.
    if (c.expected == nullptr) {
      EXPECT_TRUE(r && r->size() == 2000) << c.why;
      continue;
    }
    EXPECT_EQ(r ? *r : r.error().code, c.expected) << c.why;
  }
}

TEST(Arguments, CountFieldsAreSixtyFourBitIntegersOnly) {
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and 2.0 is parsed as
  // a floating-point number, so both are refused although they are whole numbers.
  const json stored = json::parse(R"({"minus_one":-1,"float":2.0,"text":"2","too_big":9223372036854775808,
      "largest":9223372036854775807,"null":null})");
  struct Case {
    const char* key;
    const char* expected;
  };
  // -1 passes because the reader checks type and width, not sign; a caller that needs a positive
  // count has to check that itself.
  const Case cases[] = {
      {"minus_one", "-1"},          {"largest", "9223372036854775807"}, {"float", "INVALID_SOURCE"},
      {"text", "INVALID_SOURCE"},   {"too_big", "INVALID_SOURCE"},      {"null", "INVALID_SOURCE"},
      {"missing", "INVALID_SOURCE"},
  };
  for (const Case& c : cases) {
    auto r = json_count_field(stored, c.key);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().code, c.expected) << c.key;
  }
}

}  // namespace
}  // namespace quillance::delivery_invoices
