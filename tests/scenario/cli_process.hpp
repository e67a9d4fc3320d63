#pragma once
// Runs quillance-cli as a child process and talks to it one line at a time.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace quillance::scenario {

class CliProcess {
 public:
  explicit CliProcess(const std::string& data_dir) {
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execl(QUILLANCE_CLI_PATH, "quillance-cli", "--data-dir", data_dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    to_child_ = ::fdopen(in[1], "w");
    from_child_ = ::fdopen(out[0], "r");
    errors_ = ::fdopen(err[0], "r");
  }
  ~CliProcess() { finish(); }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Sends one raw line and returns the reply line (nullopt when the process has ended).
  std::optional<std::string> send_line(const std::string& line) {
    if (to_child_ == nullptr) return std::nullopt;
    std::fputs(line.c_str(), to_child_);
    std::fputc('\n', to_child_);
    std::fflush(to_child_);
    return read_line(from_child_);
  }

  // Sends one line made of `head` and then `filler` up to `total_bytes` in all, written a piece at
  // a time so that the test never holds the whole line; returns the reply line.
  std::optional<std::string> send_long_line(const std::string& head, char filler, std::size_t total_bytes) {
    if (to_child_ == nullptr) return std::nullopt;
    std::fwrite(head.data(), 1, head.size(), to_child_);
    const std::string piece(1 << 20, filler);
    for (std::size_t left = total_bytes > head.size() ? total_bytes - head.size() : 0; left > 0;) {
      const std::size_t n = std::min(left, piece.size());
      if (std::fwrite(piece.data(), 1, n, to_child_) != n) return std::nullopt;
      left -= n;
    }
    std::fputc('\n', to_child_);
    std::fflush(to_child_);
    return read_line(from_child_);
  }

  json request(const std::optional<std::string>& token, const std::string& operation, json args = json::object()) {
    json envelope = {{"operation", operation}, {"args", std::move(args)}};
    envelope["token"] = token ? json(*token) : json(nullptr);
    auto reply = send_line(envelope.dump());
    if (!reply) return json{{"error", "NO_REPLY"}};
    return json::parse(*reply);
  }

  // Closes standard input and waits; returns the exit status and what went to standard error.
  int finish(std::string* stderr_text = nullptr) {
    if (pid_ <= 0) return -1;
    if (to_child_ != nullptr) std::fclose(to_child_);
    to_child_ = nullptr;
    std::string err;
    if (errors_ != nullptr) {
      while (auto l = read_line(errors_)) err += *l + "\n";
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid_, &status, 0, &usage);
    peak_rss_kib_ = usage.ru_maxrss;
    pid_ = -1;
    for (FILE* f : {from_child_, errors_}) {
      if (f != nullptr) std::fclose(f);
    }
    from_child_ = errors_ = nullptr;
    if (stderr_text != nullptr) *stderr_text = err;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The most memory the process held at once, in KiB; known once finish() has waited for it.
  long peak_rss_kib() const { return peak_rss_kib_; }

 private:
  static std::optional<std::string> read_line(FILE* f) {
    if (f == nullptr) return std::nullopt;
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
      if (c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
    if (line.empty()) return std::nullopt;
    return line;
  }

  pid_t pid_ = -1;
  long peak_rss_kib_ = 0;
  FILE* to_child_ = nullptr;
  FILE* from_child_ = nullptr;
  FILE* errors_ = nullptr;
};

}  // namespace quillance::scenario
