#pragma once
// The interface files compiled into the executable: a table of brotli streams keyed by
// absolute path ("/index.html", "/assets/index-XXXXXXXX.js", …), unpacked on every request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillance::shell {

struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::size_t unpacked_size;
};

// Every file of the table, in key order.
std::span<const EmbeddedFile> embedded_files();
const EmbeddedFile* find_embedded(std::string_view key);

// The unpacked bytes, or nullopt when the stream is damaged or its size differs from the table's.
std::optional<std::vector<std::uint8_t>> unpack(const EmbeddedFile& file);

// The table key for a request path of app://app/: "/" is the index page.
std::string asset_key_for_path(std::string_view path);
// Content type by file extension.
std::string_view content_type_for(std::string_view key);

// The product mark (a 256-pixel PNG), for the window's icons.
std::span<const std::uint8_t> product_mark_png();

}  // namespace quillance::shell
