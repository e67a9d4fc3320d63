// The staging files of restores cut short. A restore stages the chosen backup in the data folder
// under "restore-stage-" + a new id + ".db" and removes it when it ends; a process killed in
// between leaves it there, often as large as the database, with nothing to ever remove it. The
// data-folder lock makes every such file stale: a restore only runs while holding the lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "backup/backup.hpp"
#include "backup/copy.hpp"
#include "platform/file_ops.hpp"
#include "platform/verified_open.hpp"

namespace quillance::backup {

namespace {

constexpr std::string_view kStagingPrefix = "restore-stage-";
constexpr std::string_view kStagingExtension = ".db";
constexpr std::size_t kUuidLength = 36;

}  // namespace

bool is_staging_file_name(std::string_view name) {
  const std::size_t base = kStagingPrefix.size() + kUuidLength + kStagingExtension.size();
  if (name.size() < base || !name.starts_with(kStagingPrefix)) return false;
  if (!platform::is_canonical_uuid(std::string(name.substr(kStagingPrefix.size(), kUuidLength)))) return false;
  if (name.substr(kStagingPrefix.size() + kUuidLength, kStagingExtension.size()) != kStagingExtension) return false;
  const std::string_view rest = name.substr(base);
  if (rest.empty()) return true;
  for (auto suffix : detail::kSideSuffixes) {
    if (rest == suffix) return true;
  }
  return false;
}

int remove_stale_staging_files(int data_dir_fd) {
  // Read through a descriptor of our own: closedir closes it, and reading moves its position.
  const int listing_fd = ::openat(data_dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return 0;
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    ::close(listing_fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (is_staging_file_name(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);

  int removed = 0;
  for (const std::string& name : names) {
    // Only a plain file is what a restore made; a link or a folder under such a name is left
    // alone. unlinkat never follows a link, so an entry swapped meanwhile costs nothing but
    // itself.
    struct stat st {};
    if (::fstatat(data_dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (platform::file_ops().unlinkat(data_dir_fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace quillance::backup
