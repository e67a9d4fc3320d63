/*
 * Reduces stat results to device and inode pairs, so that two lookups can be compared for reaching
 * the same file.
 */
#include "platform/file_identity.hpp"

#include <cerrno>

namespace quillance::platform {

FileIdentity identity_of(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino}; }

std::expected<FileIdentity, int> identity_at(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return identity_of(st);
}

}  // namespace quillance::platform
