/*
 * Finds the interface files linked into the executable and unpacks them. The raw entries are
 * turned once into a table sorted by key; find_embedded searches it by halving, and unpack
 * decompresses an entry into a fresh buffer on each call.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <mutex>

// Emitted by the embed_files build tool (embedded_files.S).
extern "C" {
// The field order and widths must match what the build tool emits, as nothing checks them at link
// time.
struct QuillanceEmbeddedEntry {
  const char* key;
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t unpacked_size;
};
extern const QuillanceEmbeddedEntry quillance_embedded_files[];
extern const std::uint64_t quillance_embedded_file_count;
extern const std::uint8_t quillance_product_mark[];
extern const std::uint8_t quillance_product_mark_end[];
}

namespace quillance::shell {

std::span<const EmbeddedFile> embedded_files() {
  // Built on the first call, once even with several threads, and not changed afterwards, so
  // pointers from find_embedded stay valid.
  static const std::vector<EmbeddedFile> table = [] {
    std::vector<EmbeddedFile> t;
    t.reserve(quillance_embedded_file_count);
    for (std::uint64_t i = 0; i < quillance_embedded_file_count; ++i) {
      const auto& e = quillance_embedded_files[i];
      t.push_back(EmbeddedFile{e.key, {e.data, static_cast<std::size_t>(e.size)}, static_cast<std::size_t>(e.unpacked_size)});
    }
    std::sort(t.begin(), t.end(), [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.key < b.key; });
    return t;
  }();
  return table;
}

const EmbeddedFile* find_embedded(std::string_view key) {
  auto files = embedded_files();
  auto it = std::lower_bound(files.begin(), files.end(), key, [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  // lower_bound gives the first key not below the one sought, which may be a different file, hence
  // the equality test.
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> unpack(const EmbeddedFile& file) {
  std::vector<std::uint8_t> out(file.unpacked_size);
  // Goes in as the buffer's capacity and comes back as the bytes written, so a stream that decodes
  // but falls short is refused too.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.unpacked_size) {
    return std::nullopt;
  }
  return out;
}

std::string asset_key_for_path(std::string_view path) {
  if (path.empty() || path == "/") return "/index.html";
  return std::string(path);
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes) {
    // The length test keeps the subtraction from wrapping on short keys. Case counts: "/a.JS" gets
    // the fallback type.
    if (key.size() >= t.ext.size() && key.substr(key.size() - t.ext.size()) == t.ext) return t.type;
  }
  return "application/octet-stream";
}

std::span<const std::uint8_t> product_mark_png() {
  // The size is the distance between the two linker symbols.
  return {quillance_product_mark, static_cast<std::size_t>(quillance_product_mark_end - quillance_product_mark)};
}

}  // namespace quillance::shell
