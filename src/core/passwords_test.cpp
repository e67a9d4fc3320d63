/*
 * Tests the hashing and checking of passwords from both sides. Strings from hash_password show the
 * length rule, the salt and the stored format, while encode calls the Argon2 library directly to
 * build strings with types, versions and costs that hash_password does not use. Those strings are
 * genuine, so when the right password is refused, the cause is a bound in verify_password and not
 * a wrong hash. Malformed strings are made by editing a genuine one or are written out by hand.
 */
#include "core/passwords.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include "core/test_support.hpp"

#include <string>

namespace quillance::core {
namespace {

// Passes null for the raw hash and a buffer for the text, so only the encoded string comes back.
// The salt is fixed, so equal arguments give equal strings.
std::string encode(argon2_type type, std::uint32_t version, std::uint32_t t, std::uint32_t m, std::uint32_t p,
                   std::string_view password, std::size_t hash_len = 32) {
  const std::string salt = "0123456789abcdef";
  char out[256] = {};
  int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(), nullptr, hash_len, out,
                       sizeof out, type, static_cast<argon2_version>(version));
  EXPECT_EQ(rc, ARGON2_OK);
  return out;
}

TEST(Passwords, LengthRuleInBytes) {
  struct Case {
    std::string password;
    bool ok;
  };
  const Case cases[] = {
      {std::string(9, 'a'), false},
      {std::string(10, 'a'), true},
      {std::string(1024, 'a'), true},
      {std::string(1025, 'a'), false},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", true},  // 5 characters, 10 bytes
      {"\u00e9\u00e9\u00e9\u00e9a", false},      // 5 characters, 9 bytes
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = hash_password(c.password);
    EXPECT_EQ(r.has_value(), c.ok) << c.password.size();
    if (!r) {
      EXPECT_EQ(testing::code(r), "Password must contain at least 10 characters.");
    } else {
      EXPECT_TRUE(verify_password(c.password, *r));
    }
  }
}

TEST(Passwords, FreshSaltEachTimeAndTheStoredFormat) {
  auto a = hash_password("correct horse battery");
  auto b = hash_password("correct horse battery");
  ASSERT_TRUE(a && b);
  // The password is the same both times, so only the random salt can make the strings differ.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_password("correct horse battery", *a));
  EXPECT_TRUE(verify_password("correct horse battery", *b));
  EXPECT_FALSE(verify_password("Correct horse battery", *a));
  EXPECT_FALSE(verify_password("correct horse battery ", *a));
  const std::string prefix = "$argon2id$v=19$m=19456,t=2,p=1$";
  ASSERT_EQ(a->substr(0, prefix.size()), prefix);
  const std::string rest = a->substr(prefix.size());
  auto dollar = rest.find('$');
  ASSERT_NE(dollar, std::string::npos);
  // Unpadded Base64 carries 6 bits per character: 128 bits need 22 characters and 256 bits need
  // 43.
  EXPECT_EQ(dollar, 22u);                      // 16-byte salt
  EXPECT_EQ(rest.size() - dollar - 1, 43u);    // 32-byte hash
  EXPECT_EQ(rest.find_first_of("="), std::string::npos);
}

TEST(Passwords, ParametersComeFromTheStoredString) {
  const std::string pw = "un mot de passe";
  EXPECT_TRUE(verify_password(pw, encode(Argon2_id, 19, 3, 65536, 4, pw)));
  EXPECT_TRUE(verify_password(pw, encode(Argon2_i, 19, 2, 4096, 1, pw)));
  // The version in the string must reach the library too: 16 and 19 give different hashes for the
  // same input.
  EXPECT_TRUE(verify_password(pw, encode(Argon2_d, 16, 2, 4096, 1, pw)));
  EXPECT_TRUE(verify_password(pw, encode(Argon2_id, 19, 1, 4096, 1, pw, 10)));
  EXPECT_TRUE(verify_password(pw, encode(Argon2_id, 19, 1, 4096, 1, pw, 64)));
  EXPECT_FALSE(verify_password("un mot de passf", encode(Argon2_id, 19, 3, 65536, 4, pw)));
  // Outputs outside 10..64 bytes never verify.
  EXPECT_FALSE(verify_password(pw, encode(Argon2_id, 19, 1, 4096, 1, pw, 9)));
  EXPECT_FALSE(verify_password(pw, encode(Argon2_id, 19, 1, 4096, 1, pw, 65)));
}

TEST(Passwords, CostCeilingRefusesHostileParameters) {
  const std::string pw = "un mot de passe";
  // At the ceiling: still verifies.
  EXPECT_TRUE(verify_password(pw, encode(Argon2_id, 19, 1, 64, 8, pw)));
  EXPECT_TRUE(verify_password(pw, encode(Argon2_id, 19, 10, 256, 1, pw)));
  // Genuine strings just past each ceiling: they would verify, but are refused before the work.
  EXPECT_FALSE(verify_password(pw, encode(Argon2_id, 19, 11, 64, 1, pw)));
  // Argon2 needs at least 8 KiB per lane, so nine lanes take 72 KiB for encode itself to succeed.
  EXPECT_FALSE(verify_password(pw, encode(Argon2_id, 19, 1, 72, 9, pw)));
  EXPECT_FALSE(verify_password(pw, encode(Argon2_id, 19, 1, 262145, 1, pw)));
  EXPECT_TRUE(verify_password(pw, encode(Argon2_id, 19, 1, 262144, 1, pw)));
  // Numbers that do not fit, and a zero iteration count, do not parse.
  const std::string base = encode(Argon2_id, 19, 1, 64, 1, pw);
  // Swaps the 12 characters of the cost part and keeps salt and hash, so only the parameters
  // differ from a string that verifies.
  auto with = [&](const std::string& params) {
    std::string s = base;
    s.replace(s.find("m=64,t=1,p=1"), 12, params);
    return s;
  };
  EXPECT_TRUE(verify_password(pw, with("m=64,t=1,p=1")));
  // Cut to 32 bits this would be 64, the genuine cost, and would verify; read_decimal has to
  // refuse it rather than wrap.
  EXPECT_FALSE(verify_password(pw, with("m=4294967360,t=1,p=1")));  // 2^32 + 64
  EXPECT_FALSE(verify_password(pw, with("m=64,t=0,p=1")));
  // The value is past 2^32 - 1 by the tenth digit, so read_decimal gives up before the eleventh.
  EXPECT_FALSE(verify_password(pw, with("m=64,t=99999999999,p=1")));
}

TEST(Passwords, AnythingElseIsFalseNeverAnError) {
  const std::string pw = "un mot de passe";
  const std::string good = encode(Argon2_id, 19, 1, 64, 1, pw);
  EXPECT_TRUE(verify_password(pw, good));
  // The cases stop at different steps. Version 18 parses but is not one that verify_password
  // accepts; the '!' and the extra '$' fail in the Base64 decoding; the cut at the last '$' leaves
  // no separator between salt and hash.
  const std::string bad[] = {
      "",
      pw,
      "$argon2id$",
      "$argon2x$v=19$m=64,t=1,p=1$MDEyMzQ1Njc4OWFiY2RlZg$AAAAAAAAAAAAAAAAAAAAAA",
      "$argon2id$v=18" + good.substr(good.find("$m=")),
      good.substr(0, good.size() - 1) + "!",
      good + "$extra",
      good.substr(0, good.rfind('$')),
      "$2b$12$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWX",
  };
  for (const auto& s : bad) EXPECT_FALSE(verify_password(pw, s)) << s;
}

}  // namespace
}  // namespace quillance::core
