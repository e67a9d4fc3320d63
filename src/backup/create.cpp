// "backup.create": a copy of the live database in a new file where the user chose, checked like
// any file offered for a restore before the operation answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "backup/backup.hpp"
#include "backup/copy.hpp"
#include "core/audit.hpp"
#include "core/storage_error.hpp"
#include "database/database.hpp"
#include "output/output.hpp"
#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"

namespace quillance::backup {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file the operation created, removed again unless the backup is kept. Side files SQLite may
// have left beside it are ours too: none existed when the target was checked.
class CreatedTarget {
 public:
  explicit CreatedTarget(std::string path) : path_(std::move(path)) {}
  CreatedTarget(const CreatedTarget&) = delete;
  CreatedTarget& operator=(const CreatedTarget&) = delete;
  ~CreatedTarget() {
    if (keep_) return;
    for (auto suffix : detail::kSideSuffixes) platform::file_ops().unlink((path_ + std::string(suffix)).c_str());
    platform::file_ops().unlink(path_.c_str());
  }
  void keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace

core::Result<json> create_backup(state::AppState& state, const std::string& actor_id, const std::string& path) {
  if (state.domain_checks == nullptr) return core::fail("STORAGE_ERROR");
  auto target = output::check_output_path(state.data_dir, path, "db");
  if (!target) return core::pass(target);
  // A journal or write-ahead file already lying beside the chosen name would be read by SQLite
  // as part of the new database; such a name is refused like an existing file.
  for (auto suffix : detail::kSideSuffixes) {
    struct stat side {};
    if (::lstat((*target + std::string(suffix)).c_str(), &side) == 0) return core::fail("FILE_EXISTS");
  }

  // Created new and owner-only: the copy holds every record of the business.
  platform::UniqueFd fd(platform::file_ops().open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return core::fail(output::map_io_error(errno, output::IoDirection::Write));
  CreatedTarget created(*target);
  struct stat made {};
  if (::fstat(fd.get(), &made) != 0) return core::fail("FILE_WRITE_ERROR");

  {
    auto copy = detail::open_own_file(*target, false);
    if (!copy) return core::fail("STORAGE_ERROR");
    // SQLite opened the name, not our descriptor: it must be the file we just created.
    struct stat opened {};
    if (::lstat(target->c_str(), &opened) != 0 || !S_ISREG(opened.st_mode) || !same_file(opened, made)) {
      return core::fail("FILE_WRITE_ERROR");
    }
    detail::announce("copy");
    if (auto s = detail::online_copy(state.db, *copy, false, "backup.copy"); !s) return core::pass(s);
    // The live database writes ahead of its file; a backup is one self-contained file, so that
    // nothing is left beside it and it can be moved alone.
    auto mode = detail::pragma_text(*copy, "PRAGMA journal_mode=DELETE");
    if (!mode) return core::pass(mode);
    if (*mode != "delete") return core::fail("STORAGE_ERROR");
    copy->close();
  }
  if (::fsync(fd.get()) != 0) return core::fail(output::map_io_error(errno, output::IoDirection::Write));
  if (fd.reset() != 0) return core::fail(output::map_io_error(errno, output::IoDirection::Write));
  if (auto s = output::sync_parent_folder(*target); !s) return core::pass(s);

  {
    detail::announce("validation");
    // Checked as a restore would check it, without the general size limit: the program's own
    // backup of a large database must stay restorable. A copy that fails is not a backup.
    auto checked = database::open_backup_for_validation(*target, *state.domain_checks,
                                                        std::numeric_limits<std::int64_t>::max());
    if (!checked) return core::pass(checked);
    struct stat now {};
    if (::lstat(target->c_str(), &now) != 0 || !same_file(now, made)) return core::fail("FILE_WRITE_ERROR");
  }
  created.keep();

  if (auto s = core::write_audit(state.db, actor_id, "BACKUP_CREATED", ""); !s) return core::pass(s);
  return json{{"ok", true}};
}

}  // namespace quillance::backup
