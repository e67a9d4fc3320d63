#pragma once
// Runs quillance-cli as a child process and talks to it one line at a time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    for (FILE* f : {from_child_, errors_}) {
      if (f != nullptr) std::fclose(f);
    }
    from_child_ = errors_ = nullptr;
    if (stderr_text != nullptr) *stderr_text = err;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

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
  FILE* to_child_ = nullptr;
  FILE* from_child_ = nullptr;
  FILE* errors_ = nullptr;
};

}  // namespace quillance::scenario
