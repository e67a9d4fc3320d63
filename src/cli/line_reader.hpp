#pragma once
// Reads one request line at a time from a file descriptor, in chunks, and never keeps more of a
// line than its bound: the rest of a longer line is read and thrown away up to its end, so that
// a runaway producer costs the reader one chunk of memory, not the whole line.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace quillance::cli {

class LineReader {
 public:
  enum class Status {
    Line,     // `line` holds the next line, without its line feed
    TooLong,  // the next line was longer than the bound; it was skipped up to its end
    End,      // nothing more to read
  };

  LineReader(int fd, std::size_t max_line_bytes, std::size_t chunk_bytes = 64 * 1024)
      : fd_(fd), max_(max_line_bytes), chunk_(chunk_bytes == 0 ? 1 : chunk_bytes) {}

  // A last line without a line feed counts as a line; a read error ends the input like its end.
  Status next(std::string& line) {
    line.clear();
    bool too_long = false;
    bool any = false;  // a byte or the line feed of this line was seen
    for (;;) {
      if (pos_ == end_ && !refill()) {
        if (!any) return Status::End;
        return too_long ? Status::TooLong : Status::Line;
      }
      any = true;
      const char* begin = buffer_.data() + pos_;
      std::size_t n = end_ - pos_;
      std::size_t taken = n;
      bool at_end = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (begin[i] == '\n') {
          taken = i;
          at_end = true;
          break;
        }
      }
      if (!too_long) {
        if (line.size() + taken > max_) {
          too_long = true;
          // Whatever was kept goes now: the line is answered without being held.
          std::string().swap(line);
        } else {
          line.append(begin, taken);
        }
      }
      pos_ += at_end ? taken + 1 : taken;
      if (at_end) return too_long ? Status::TooLong : Status::Line;
    }
  }

 private:
  bool refill() {
    if (eof_) return false;
    buffer_.resize(chunk_);
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got > 0) {
        pos_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      eof_ = true;
      return false;
    }
  }

  int fd_;
  std::size_t max_;
  std::size_t chunk_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

}  // namespace quillance::cli
