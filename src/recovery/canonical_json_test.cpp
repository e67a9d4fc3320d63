/*
 * Compares two fast routines, CanonicalWriter::string_unchecked and is_valid_utf8_fast, with slow
 * plain versions of the same rules. The first test holds the writer's output against a local
 * byte-by-byte escaper; the second holds the UTF-8 check against core::is_valid_utf8. Both start
 * with chosen cases around eight-byte boundaries and go on to random texts from fixed seeds, so a
 * failing round number names the same text on the next run.
 */
#include "recovery/canonical_json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/utf8.hpp"

namespace quillance::recovery::canonical_json_test {
namespace {

// The writer byte by byte, as the rules state it: the reference for the word-at-a-time writer.
std::string escaped_one_byte_at_a_time(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed; without the cast a byte such as 0xc3 would be negative, pass the
    // test below 0x20 and be escaped instead of copied raw.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

TEST(CanonicalWriter, LongTextsAgreeWithTheByteByByteRules) {
  // Every byte that matters, alone at every offset of a 40-byte run and next to its neighbours
  // from the bytes that must stay raw: the word test may neither miss one nor invent one.
  const std::string specials = std::string("\0\x01\x1f\x20\"\\/\x7f\x80\xc3\xa9\xff\x21\x5b\x5d\x5c\x22", 17);
  for (char s : specials) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text[at] = s;
      std::string out;
      CanonicalWriter w(out);
      w.string_unchecked(text);
      EXPECT_EQ(out, escaped_one_byte_at_a_time(text)) << static_cast<int>(static_cast<unsigned char>(s)) << " at " << at;
    }
  }
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 64, ' ');
    // About one byte in four comes from the full range 0 to 255, the rest from 0x20 to 0x7e, so
    // long clean runs and isolated escapes both occur.
    for (char& c : text) c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 0x20 + random() % 95);
    std::string out;
    CanonicalWriter w(out);
    w.string_unchecked(text);
    ASSERT_EQ(out, escaped_one_byte_at_a_time(text)) << round;
  }
}

TEST(CanonicalWriter, FastUtf8CheckAgreesWithTheCoreCheck) {
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"plain ASCII longer than a word", "abcdefghijklmnopqrstuvwxyz"},
      {"two-, three- and four-byte letters after a full word", "abcdefgh\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a sequence cut by the end of the text", "abcdefgh\xe2\x82"},
      {"an overlong two-byte form", "abcdefgh\xc0\xaf"},
      {"an overlong three-byte form", "\xe0\x80\xaf"},
      {"a surrogate", "abcdefghij\xed\xa0\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"a lone continuation byte in the middle of a word", "abc\x80" "defghijkl"},
      {"a high byte as the last byte of a word", std::string("abcdefg\xff", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8_fast(c.text), core::is_valid_utf8(c.text)) << c.why;
  std::mt19937 random(11);
  // Lead bytes together with the limits of their second byte: 0xe0 needs at least 0xa0, 0xed at
  // most 0x9f, 0xf0 at least 0x90, 0xf4 at most 0x8f.
  const unsigned char pieces[] = {0x41, 0x80, 0xbf, 0xc2, 0xdf, 0xe0, 0xa0, 0xed, 0x9f, 0xef, 0xf0, 0x90, 0xf4, 0x8f, 0xf5, 0xc0};
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, 'x');
    for (char& ch : text) {
      if (random() % 2) ch = static_cast<char>(pieces[random() % sizeof pieces]);
    }
    ASSERT_EQ(is_valid_utf8_fast(text), core::is_valid_utf8(text)) << round;
  }
}

}  // namespace
}  // namespace quillance::recovery::canonical_json_test
