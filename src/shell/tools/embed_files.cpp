// Build tool: packs a folder of interface files into an assembler file for the shell.
//
//   embed_files --out-dir OUT [--dir DIR] [--raw SYMBOL FILE]...
//
// Every regular file under DIR is brotli-compressed into OUT/blob-N.br and listed in
// OUT/embedded_files.S as {key, data, size, unpacked size}, the key being the file's path
// below DIR with a leading '/'. The file bytes are pulled in with .incbin, which assembles
// in a second whatever the size (a byte array in C++ would cost the compiler minutes).
// --raw adds a file uncompressed under a global symbol (SYMBOL and SYMBOL_end).
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    if (read_file(p) == bytes) return;
  }
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string compress(const std::string& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size, reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A string literal for the GNU assembler.
std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      q += buf;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    fs::path out_dir;
    fs::path dir;
    std::vector<std::pair<std::string, fs::path>> raws;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--out-dir" && i + 1 < argc) {
        out_dir = argv[++i];
      } else if (a == "--dir" && i + 1 < argc) {
        dir = argv[++i];
      } else if (a == "--raw" && i + 2 < argc) {
        raws.emplace_back(argv[i + 1], fs::absolute(argv[i + 2]));
        i += 2;
      } else {
        std::cerr << "embed_files: unexpected argument " << a << "\n";
        return 2;
      }
    }
    if (out_dir.empty()) {
      std::cerr << "embed_files: --out-dir is required\n";
      return 2;
    }
    fs::create_directories(out_dir);
    out_dir = fs::absolute(out_dir);

    std::vector<std::pair<std::string, fs::path>> files;
    if (!dir.empty()) {
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        files.emplace_back("/" + fs::relative(e.path(), dir).generic_string(), e.path());
      }
    }
    std::sort(files.begin(), files.end());

    std::uint64_t content_hash = 1469598103934665603ull;
    std::ostringstream s;
    s << "\t.section .rodata\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string raw = read_file(files[i].second);
      const fs::path blob = out_dir / ("blob-" + std::to_string(i) + ".br");
      const fs::path blob_source = out_dir / ("blob-" + std::to_string(i) + ".source");
      // Compression at the highest quality is slow: a blob is made again only when its source changed.
      const std::string source_id = std::to_string(fnv1a(raw, fnv1a(files[i].first))) + "\n";
      std::error_code ec;
      std::string compressed;
      if (fs::exists(blob, ec) && fs::exists(blob_source, ec) && read_file(blob_source) == source_id) {
        compressed = read_file(blob);
      } else {
        compressed = compress(raw);
        write_if_changed(blob, compressed);
        write_if_changed(blob_source, source_id);
      }
      content_hash = fnv1a(compressed, fnv1a(files[i].first, content_hash));
      s << "\t.balign 16\n.Ldata" << i << ":\n\t.incbin " << quoted(blob.string()) << "\n.Ldata" << i << "_end:\n";
      s << ".Lkey" << i << ":\n\t.asciz " << quoted(files[i].first) << "\n";
      s << "\t.set .Lraw" << i << ", " << raw.size() << "\n";
    }
    for (const auto& [symbol, path] : raws) {
      if (!fs::is_regular_file(path)) throw std::runtime_error("missing " + path.string());
      content_hash = fnv1a(read_file(path), content_hash);
      s << "\t.balign 16\n\t.globl " << symbol << "\n" << symbol << ":\n\t.incbin " << quoted(path.string()) << "\n";
      s << "\t.globl " << symbol << "_end\n" << symbol << "_end:\n";
    }
    // The table holds addresses, so it lives where the dynamic linker may relocate it.
    s << "\t.section .data.rel.ro,\"aw\"\n\t.balign 8\n";
    s << "\t.globl quillance_embedded_files\nquillance_embedded_files:\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      s << "\t.quad .Lkey" << i << ", .Ldata" << i << ", .Ldata" << i << "_end - .Ldata" << i << ", .Lraw" << i << "\n";
    }
    s << "\t.section .rodata\n\t.balign 8\n\t.globl quillance_embedded_file_count\nquillance_embedded_file_count:\n";
    s << "\t.quad " << files.size() << "\n";
    s << "\t.section .note.GNU-stack,\"\",@progbits\n";
    // The content hash in the text makes any changed byte change the file, so it is written
    // only then and the build reassembles exactly when something changed.
    std::ostringstream head;
    head << "/* Generated by embed_files: the interface files of the shell. content " << std::hex << content_hash << " */\n";
    write_if_changed(out_dir / "embedded_files.S", head.str() + s.str());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed_files: " << e.what() << "\n";
    return 1;
  }
}
