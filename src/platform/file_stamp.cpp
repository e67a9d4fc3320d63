/*
 * Reduces the metadata of a path or of an open descriptor to the same FileStamp, so a stamp taken
 * by name can be compared directly with one taken from a file already open.
 */
#include "platform/file_stamp.hpp"

namespace quillance::platform {

namespace {

// Widened to 64 bits before multiplying: 2 s and 5 ns give 2,000,000,005.
std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim),
                   nanoseconds(st.st_ctim)};
}

std::optional<FileStamp> stamp_path(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

std::optional<FileStamp> stamp_open_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stamp_of(st);
}

}  // namespace quillance::platform
