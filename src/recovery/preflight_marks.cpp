// The marks of a data folder's files, and the comparison of the files as they stand with those a
// passed rehearsal saw: what lets a second preflight and the real opening take its answers.
#include "recovery/preflight_marks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "recovery/sha256_stream.hpp"

namespace quillance::recovery {

std::optional<FileMark> mark_file(const std::string& name, int fd) {
  auto stamp = platform::stamp_open_file(fd);
  if (!stamp) return std::nullopt;
  FileMark mark{name, *stamp, std::string(kHeadBytes, '\0')};
  std::size_t got = 0;
  while (got < kHeadBytes) {
    const ssize_t n = ::pread(fd, mark.head.data() + got, kHeadBytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  mark.head.resize(got);
  if (name.ends_with("-wal") || name.ends_with("-journal")) {
    Sha256Stream hash;
    std::string buffer(std::size_t{1} << 20, '\0');
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      at += n;
    }
    mark.content = hash.final_hex();
    if (mark.content.empty()) return std::nullopt;
  }
  return mark;
}

namespace {

// Each named file there now exactly when it was there for the passed rehearsal, and then the same
// to the byte count, the times and the first bytes. With `empty_side_files`, a write-ahead or
// journal file counts as unchanged when it is empty, or absent, now and then (an empty one holds
// nothing SQLite reads, and opening the database creates its empty write-ahead file), or when it
// is the same file with the same bytes whatever its times.
bool files_as_rehearsed(const std::string& data_dir, const PassedRehearsal& passed,
                        const std::vector<std::string>& names, bool empty_side_files = false) {
  struct stat folder {};
  if (::lstat(data_dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      folder.st_dev != passed.folder_device || folder.st_ino != passed.folder_inode) {
    return false;
  }
  for (const std::string& name : names) {
    const FileMark* then = nullptr;
    for (const FileMark& f : passed.files) {
      if (f.name == name) then = &f;
    }
    platform::UniqueFd fd(::open(platform::join_path(data_dir, name).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const bool side = name.ends_with("-wal") || name.ends_with("-journal");
    const bool empty_then = then == nullptr || then->stamp.size == 0;
    if (!fd) {
      if (errno != ENOENT) return false;
      if (then != nullptr && !(empty_side_files && side && empty_then)) return false;
      continue;
    }
    auto now = mark_file(name, fd.get());
    if (!now) return false;
    if (empty_side_files && side) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
      if (empty_then && now->stamp.size == 0) continue;
      // The same file with the same bytes: its times may have moved without a write.
      if (then != nullptr && now->stamp.device == then->stamp.device && now->stamp.inode == then->stamp.inode &&
          now->stamp.size == then->stamp.size && now->content == then->content) {
        continue;
      }
      return false;
    }
    if (then == nullptr || *now != *then) return false;
  }
  return true;
}

}  // namespace

bool rehearsal_verified_database(const DataFolder& folder, const std::optional<PassedRehearsal>& passed) {
  if (!passed) return false;
  // The database and each of its side files.
  std::vector<std::string> names{kDatabaseName};
  for (auto suffix : kSideSuffixes) names.push_back(std::string(kDatabaseName) + std::string(suffix));
  return files_as_rehearsed(folder.root, *passed, names);
}

std::optional<RehearsedOpening> rehearsed_opening(const std::string& data_dir, const PassedRehearsal& passed) {
  if (passed.digest.empty()) return std::nullopt;
  // Everything the gate reads, content for content; the shared-memory index of the write-ahead
  // file is left out: opening the database rewrites it, and it holds nothing of the content.
  const std::string db(kDatabaseName);
  const std::string ledger(kLedgerName);
  const std::vector<std::string> read{db, db + "-wal", db + "-journal", ledger, ledger + "-wal", ledger + "-journal"};
  if (!files_as_rehearsed(data_dir, passed, read, true)) {
    return std::nullopt;
  }
  return RehearsedOpening{passed.digest};
}

}  // namespace quillance::recovery
