// quillance-cli [--data-dir DIR]: opens the application state on a data folder and answers one
// JSON request per line of standard input ({"token":…,"operation":…,"args":…}) with one line on
// standard output: {"result":…} or {"error":"CODE"}. It is the back end's scripted harness; it
// offers no network service.
//
// A request line may be at most 16 MiB (16,777,216 bytes, the line feed not counted). The largest
// request the interface sends is a CSV import of at most 5,000,000 bytes, which JSON escaping can
// at most double; a longer line is answered {"error":"INVALID_INPUT"} without being kept in
// memory, and the next line is read as usual.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli/line_reader.hpp"
#include "core/args.hpp"
#include "core/json.hpp"
#include "gateway/gateway.hpp"

namespace {

using quillance::json;

// The request envelope adds one level above the arguments, whose own limit is 64 levels.
constexpr std::size_t kEnvelopeDepthLimit = quillance::core::kMaxJsonDepth + 1;
constexpr std::size_t kMaxRequestLineBytes = std::size_t{16} * 1024 * 1024;

json error_reply(const std::string& code) { return json{{"error", code}}; }

json answer(quillance::gateway::AppState& state, const std::string& line) {
  auto parsed = quillance::core::parse_json_limited(line, kEnvelopeDepthLimit);
  if (!parsed || !parsed->is_object()) return error_reply("INVALID_INPUT");
  json request = std::move(*parsed);

  std::optional<std::string> token;
  if (auto it = request.find("token"); it != request.end() && !it->is_null()) {
    if (!it->is_string()) return error_reply("INVALID_INPUT");
    token = it->get<std::string>();
  }
  auto op = request.find("operation");
  if (op == request.end() || !op->is_string()) return error_reply("INVALID_INPUT");
  json args = nullptr;
  if (auto it = request.find("args"); it != request.end()) args = std::move(*it);

  auto result = quillance::gateway::handle_request(state, std::move(token), op->get<std::string>(), std::move(args));
  if (!result) return error_reply(result.error().code);
  return json{{"result", std::move(*result)}};
}

int usage() {
  std::cerr << "usage: quillance-cli [--data-dir DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything the process creates is for its owner only.
  ::umask(077);
  std::string data_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg.rfind("--data-dir=", 0) == 0) {
      data_dir = arg.substr(11);
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) {
    data_dir = quillance::gateway::default_data_dir();
    // Only a QUILLANCE_DATA_DIR that is not an absolute path leaves no folder to use.
    if (data_dir.empty()) {
      std::cerr << "RECOVERY_UNSAFE_PATH: QUILLANCE_DATA_DIR is not an absolute path\n";
      return 1;
    }
  }

  try {
    auto state = quillance::gateway::open_app_state(data_dir);
    if (!state) {
      std::cerr << state.error().code << "\n";
      return 1;
    }
    quillance::cli::LineReader input(0, kMaxRequestLineBytes);
    std::string line;
    for (;;) {
      const auto status = input.next(line);
      if (status == quillance::cli::LineReader::Status::End) break;
      json reply;
      if (status == quillance::cli::LineReader::Status::TooLong) {
        reply = error_reply("INVALID_INPUT");
      } else if (line.find_first_not_of(" \t\r") == std::string::npos) {
        continue;
      } else {
        try {
          reply = answer(**state, line);
        } catch (...) {
          reply = error_reply("STORAGE_ERROR");
        }
      }
      std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
    }
  } catch (...) {
    std::cerr << "STORAGE_ERROR\n";
    return 1;
  }
  return 0;
}
