// The company logo travels inside the page as a data URL, since the print window may load
// nothing from outside. Only a PNG or JPEG that is whole (its signature at the start, its end
// marker at the end) is printed; anything else is left out and the caller decides whether a
// page without it may be printed at all.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "output/page.hpp"

namespace quillance::output {
namespace {

constexpr std::string_view png_prefix = "data:image/png;base64,";
constexpr std::string_view jpeg_prefix = "data:image/jpeg;base64,";

// Standard Base64 in its one canonical spelling: groups of four, "=" only as the padding of
// the last group, no bits left over after the last byte, no blanks or line breaks. A lenient
// decoder would let two different texts stand for the same image.
std::optional<std::string> decode_base64_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int v = core::base64_digit(text[i]);
    if (v < 0) return std::nullopt;  // a stray "=" in the middle lands here too
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // Leftover bits of a padded group must be zero: "QR==" and "QQ==" would both give "A".
  if (bit_count > 0 && (bits & ((1U << bit_count) - 1)) != 0) return std::nullopt;
  return out;
}

bool is_whole_png(std::string_view bytes) {
  static constexpr std::array<char, 8> signature{'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
  // The IEND chunk type and its CRC: the last eight bytes of every complete PNG file.
  static constexpr std::array<char, 8> iend{'I', 'E', 'N', 'D', '\xAE', 'B', '`', '\x82'};
  return bytes.size() >= 8 && bytes.starts_with(std::string_view(signature.data(), signature.size())) &&
         bytes.ends_with(std::string_view(iend.data(), iend.size()));
}

bool is_whole_jpeg(std::string_view bytes) {
  return bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF") && bytes.ends_with("\xFF\xD9");
}

std::string logo_element(std::string_view logo) {
  const std::size_t comma = logo.find(',');
  if (comma == std::string_view::npos) return {};
  const std::optional<std::string> bytes = decode_base64_canonical(logo.substr(comma + 1));
  if (!bytes) return {};
  const bool png = logo.starts_with(png_prefix) && is_whole_png(*bytes);
  const bool jpeg = !png && logo.starts_with(jpeg_prefix) && is_whole_jpeg(*bytes);
  if (!png && !jpeg) return {};
  return "<img class='company-logo' alt='' src='" + html_escape(logo) + "'>";
}

}  // namespace

std::string render_company_logo(const CompanySnapshot& company) {
  return company.logo ? logo_element(*company.logo) : std::string();
}

std::string render_company_logo(const json& company) { return render_company_logo(read_company(company)); }

}  // namespace quillance::output
