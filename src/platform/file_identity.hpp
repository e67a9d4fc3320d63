#pragma once
// Which file a path names: its device and inode. An open descriptor keeps its file even after
// another process removed or renamed the name it was opened by and put another file there; the
// identity at the path tells whether the name still leads to the file we hold.
#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <string>

namespace quillance::platform {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st);
// The entry at `path` itself, a symbolic link not followed (a link put in a file's place is
// another object); the errno when it cannot be read.
std::expected<FileIdentity, int> identity_at(const std::string& path);

}  // namespace quillance::platform
