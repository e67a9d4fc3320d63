#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "output/page.hpp"

namespace quillance::output {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    for (int s = 18; s >= 6; s -= 6) out += alphabet[(v >> s) & 63];
    out += "=";
  }
  return out;
}

// The same bytes spelled with non-zero leftover bits in the last character before the padding:
// a lenient decoder reads the same image from it.
std::string with_leftover_bits(std::string encoded) {
  const std::size_t last = encoded.find_last_not_of('=');
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  encoded[last] = alphabet[alphabet.find(encoded[last]) + 1];
  return encoded;
}

const std::string png_signature("\x89PNG\r\n\x1A\n", 8);
const std::string png_iend("IEND\xAE\x42\x60\x82", 8);
// 16 bytes: signature and trailer only (16 mod 3 = 1, so two padding characters).
const std::string png = png_signature + png_iend;
// 5 bytes: one padding character.
const std::string jpeg("\xFF\xD8\xFF\xFF\xD9", 5);

const std::string png_url = "data:image/png;base64," + base64(png);
const std::string jpeg_url = "data:image/jpeg;base64," + base64(jpeg);

TEST(CompanyLogo, OnlyWholePngAndJpegDataUrlsArePrinted) {
  struct Case {
    std::string logo;
    bool printed;
  };
  const Case cases[] = {
      {png_url, true},
      {jpeg_url, true},
      // A real image (12 × 4 pixels), as the company screen stores it.
      {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAwAAAAECAIAAAA1REndAAAAEUlEQVR42mMQz44giBjoqwgAxcko4d223NoAAAAA"
       "SUVORK5CYII=",
       true},
      // Anything between signature and trailer is accepted.
      {"data:image/png;base64," + base64(png_signature + std::string("\0\0\0\rIHDR", 8) + png_iend), true},
      {"data:image/jpeg;base64," + base64(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\xFF\xD9", 12)), true},
      // A truncated upload: the end marker is missing.
      {"data:image/png;base64," + base64(png_signature + "IDAT"), false},
      {"data:image/png;base64," + base64(png_signature), false},
      {"data:image/jpeg;base64," + base64(std::string("\xFF\xD8\xFF\xE0", 4)), false},
      // FF D8 FF alone is too short to also end with FF D9.
      {"data:image/jpeg;base64," + base64(std::string("\xFF\xD8\xFF", 3)), false},
      {"data:image/png;base64," + base64(std::string("\x88PNG\r\n\x1A\n", 8) + png_iend), false},
      // The declared type must match the bytes.
      {"data:image/jpeg;base64," + base64(png), false},
      {"data:image/png;base64," + base64(jpeg), false},
      // Other types and spellings of the header are not accepted.
      {"data:image/gif;base64," + base64("GIF89a;"), false},
      {"data:image/svg+xml;base64," + base64(png), false},
      {"data:image/PNG;base64," + base64(png), false},
      {"data:image/png," + base64(png), false},
      {" data:image/png;base64," + base64(png), false},
      // Base64 in its canonical spelling only.
      {"data:image/png;base64," + base64(png).substr(0, base64(png).size() - 2), false},  // padding left out
      {"data:image/png;base64," + base64(png) + "==", false},
      {"data:image/jpeg;base64," + base64(jpeg).substr(0, base64(jpeg).size() - 1), false},
      {"data:image/png;base64," + with_leftover_bits(base64(png)), false},   // "==" group
      {"data:image/jpeg;base64," + with_leftover_bits(base64(jpeg)), false},  // "=" group
      {"data:image/png;base64," + base64(png).insert(8, "\n"), false},
      {"data:image/png;base64," + base64(png).insert(8, " "), false},
      {"data:image/png;base64," + base64(png).insert(8, "===="), false},
      {"data:image/png;base64,====", false},
      {"data:image/png;base64,", false},
      // The URL-safe alphabet is another spelling: '-' and '_' are refused.
      {"data:image/jpeg;base64,_9j__9k=", false},
      {"data:image/jpeg;base64,/9j//9k=", true},  // the same bytes, standard alphabet
      {"no comma at all", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::string piece = render_company_logo(json{{"logo", c.logo}});
    if (c.printed) {
      EXPECT_EQ(piece, "<img class='company-logo' alt='' src='" + c.logo + "'>") << c.logo;
    } else {
      EXPECT_EQ(piece, "") << c.logo;
    }
  }
}

TEST(CompanyLogo, NonTextLogosAndNonObjectsGiveNothing) {
  EXPECT_EQ(render_company_logo(json::object()), "");
  EXPECT_EQ(render_company_logo(json{{"logo", nullptr}}), "");
  EXPECT_EQ(render_company_logo(json{{"logo", 1}}), "");
  EXPECT_EQ(render_company_logo(json{{"logo", json::array({png_url})}}), "");
  EXPECT_EQ(render_company_logo(json(png_url)), "");
  EXPECT_EQ(render_company_logo(json::array({png_url})), "");
}

}  // namespace
}  // namespace quillance::output
