#pragma once
// What a file's metadata says of its content: which file it is, its size and its times. Every
// write moves the change time, and no program can set that time back, so two equal stamps taken
// apart in time say that nothing wrote the file in between (provided the clock tick between them
// could not hide a second write: the callers keep a settled age or compare content as well).
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillance::platform {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st);
// The file at `path` itself, a symbolic link not followed; none when it cannot be stat'ed.
std::optional<FileStamp> stamp_path(const std::string& path);
// The open file `fd`; none when it cannot be stat'ed.
std::optional<FileStamp> stamp_open_file(int fd);

}  // namespace quillance::platform
