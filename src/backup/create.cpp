// "backup.create": a copy of the live database in a new file where the user chose, checked like
// any file offered for a restore before the operation answers.
//
// The copy is written under a temporary name in the chosen folder and takes the chosen name only
// once it is whole, on disk and checked: a process killed while copying never leaves a partial
// file under the name the user will later look for (and could not reuse).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "backup/backup.hpp"
#include "backup/copy.hpp"
#include "core/audit.hpp"
#include "core/random.hpp"
#include "core/storage_error.hpp"
#include "database/database.hpp"
#include "output/output.hpp"
#include "platform/file_ops.hpp"
#include "platform/safe_path.hpp"
#include "platform/unique_fd.hpp"
#include "recovery/digest.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::backup {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string write_code(int error_number) { return output::map_io_error(error_number, output::IoDirection::Write); }

// The temporary name: short and of one length whatever name was chosen, so that a chosen name
// close to the file system's limit fails neither for its temporary nor for the journal SQLite
// keeps beside the copy while writing it; and plain enough that a user who finds one left by a
// crash sees what it is.
constexpr std::string_view kPartialPrefix = "quillance-backup-";
constexpr std::string_view kPartialSuffix = ".partial";

core::Result<std::string> new_partial_name() {
  std::array<std::byte, 8> bytes{};
  if (auto s = core::fill_random(bytes); !s) return core::pass(s);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPartialPrefix);
  for (std::byte b : bytes) {
    name += kHex[std::to_integer<unsigned>(b) >> 4];
    name += kHex[std::to_integer<unsigned>(b) & 0xf];
  }
  name += kPartialSuffix;
  return name;
}

// The copy under its temporary name in the held folder, removed with the side files SQLite may
// have left beside it unless it was given the chosen name.
class PartialCopy {
 public:
  PartialCopy(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  ~PartialCopy() {
    if (placed_) return;
    const platform::FileOps& ops = platform::file_ops();
    for (auto suffix : detail::kSideSuffixes) ops.unlinkat(dir_fd_, (name_ + std::string(suffix)).c_str(), 0);
    ops.unlinkat(dir_fd_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void placed() { placed_ = true; }

 private:
  int dir_fd_;
  std::string name_;
  bool placed_ = false;
};

// Gives the whole copy the chosen name, never over an entry that appeared there meanwhile
// ("FILE_EXISTS"). A file system that cannot refuse to replace on a move gets a second name
// instead, which linkat never gives over an existing entry, and the temporary one is dropped.
core::Status take_chosen_name(int dir_fd, const std::string& partial, const std::string& chosen) {
  const platform::FileOps& ops = platform::file_ops();
  if (ops.renameat2(dir_fd, partial.c_str(), dir_fd, chosen.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    if (ops.linkat(dir_fd, partial.c_str(), dir_fd, chosen.c_str(), 0) == 0) {
      ops.unlinkat(dir_fd, partial.c_str(), 0);
      return {};
    }
    err = errno;
  }
  return core::fail(write_code(err));
}

// Checks the written copy as a restore would check a file offered to it, without the general size
// limit (the program's own backup of a large database must stay restorable), and answers as that
// check would. A copy that fails is not a backup.
//
// When nothing wrote the live database while it was copied (`page_copy`), the copy holds its
// rows. The live file passed the whole verification when this program opened it and over every
// change the program made since (state::verify_state_database_scoped), so the data rules and the
// foreign keys, which depend on the rows alone, would answer on the copy as they answered there.
// Asking them again would read the whole file once more to learn nothing new, and was most of
// the operation's time on a file of years. What they cannot vouch for is that the copy was
// written as it was read: its digest, which covers every row, must be the live database's, and
// its pages pass SQLite's integrity check (every index agreeing with its table), with its
// identity, schema and administrator. Any other case, and any failure, gets the whole check of
// the copy, whose answer is then the operation's.
//
// What the check asks of the live database (its scoped checks, then its digest) reads the live file
// alone, so it is asked while the copy is written (detail::copy_live_beside) and handed here.
struct LiveAnswers {
  bool taken = false;
  bool scoped_passed = false;
  core::Result<std::string> digest = core::fail("STORAGE_ERROR");
};

void answer_live(state::AppState& state, LiveAnswers& live) {
  live.taken = true;
  live.scoped_passed = state.ledger != nullptr && state::verify_state_database_scoped(state).has_value();
  if (live.scoped_passed) live.digest = state.ledger->current_digest(state);
}

core::Result<core::Connection> validate_copy(state::AppState& state, const std::string& path, bool page_copy,
                                             LiveAnswers& live) {
  const auto whole = [&] {
    return database::open_backup_for_validation(path, *state.domain_checks, std::numeric_limits<std::int64_t>::max());
  };
  if (!page_copy || state.ledger == nullptr) return whole();
  if (!live.taken) answer_live(state, live);
  if (!live.scoped_passed || !live.digest) return whole();
  {
    auto checked = database::open_copy_for_validation(path);
    if (checked) {
      auto copied = recovery::database_digest(*checked, recovery::default_digest_tuning());
      if (copied && *copied == *live.digest) return checked;
    }
  }
  // A copy that differs from the live file, or fails a step here, is checked whole: that check's
  // answer is the operation's.
  return whole();
}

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

  // The chosen folder, held: the temporary file, its move and its removal all happen in it.
  const std::string folder = platform::parent_path(*target);
  const std::string chosen = platform::base_name(*target);
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return core::fail(write_code(errno));
  // A name longer than this file system keeps would otherwise fail only after the whole copy.
  const long name_max = ::fpathconf(dir.get(), _PC_NAME_MAX);
  if (name_max > 0 && chosen.size() > static_cast<std::size_t>(name_max)) return core::fail(write_code(ENAMETOOLONG));

  // Created new and owner-only: the copy holds every record of the business.
  platform::UniqueFd fd;
  std::string partial_name;
  for (int attempt = 0; attempt < 4 && !fd; ++attempt) {
    auto name = new_partial_name();
    if (!name) return core::pass(name);
    fd = platform::UniqueFd(platform::file_ops().openat(dir.get(), name->c_str(),
                                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) {
      partial_name = std::move(*name);
    } else if (errno != EEXIST) {
      return core::fail(write_code(errno));
    }
  }
  if (!fd) return core::fail("FILE_WRITE_ERROR");
  PartialCopy partial(dir.get(), partial_name);
  const std::string partial_path = platform::join_path(folder, partial_name);
  struct stat made {};
  if (::fstat(fd.get(), &made) != 0) return core::fail("FILE_WRITE_ERROR");

  // Whether nothing wrote the live database while its pages were copied: its content mark was
  // the same once the copy was done.
  bool page_copy = false;
  LiveAnswers live;
  {
    auto copy = detail::open_own_file(partial_path, false);
    if (!copy) return core::fail("STORAGE_ERROR");
    // SQLite opened the name, not our descriptor: it must be the file we just created.
    struct stat opened {};
    if (::lstat(partial_path.c_str(), &opened) != 0 || !S_ISREG(opened.st_mode) || !same_file(opened, made)) {
      return core::fail("FILE_WRITE_ERROR");
    }
    // The copy is brought to the disk once, whole, by the flush below, which runs while the copy
    // is checked; SQLite's own sync at the end of the copy would make the check wait for it.
    // Until that flush has succeeded the file keeps its temporary name.
    if (!copy->exec("PRAGMA synchronous=OFF")) return core::fail("STORAGE_ERROR");
    detail::announce("copy");
    auto before = database::read_content_mark(state.db);
    // The live answers are read while the pages are written; when nothing was committed meanwhile
    // (page_copy below), they are the copy's answers too.
    auto copied = detail::copy_live_beside(state, *copy, "backup.copy", [&] { answer_live(state, live); });
    if (!copied) return core::pass(copied);
    auto after = database::read_content_mark(state.db);
    page_copy = before && after && *after == *before;
    // The live database writes ahead of its file; a backup is one self-contained file, so that
    // nothing is left beside it and it can be moved alone.
    auto mode = detail::pragma_text(*copy, "PRAGMA journal_mode=DELETE");
    if (!mode) return core::pass(mode);
    if (*mode != "delete") return core::fail("STORAGE_ERROR");
    copy->close();
  }
  {
    // The check reads the pages from memory whether or not they are on the disk yet, so the
    // flush runs beside it. A failed flush answers as it did before any check: the check's own
    // answer is then not the operation's.
    detail::FlushBeside flush(fd.get());
    detail::announce("validation");
    auto checked = validate_copy(state, partial_path, page_copy, live);
    if (const int err = flush.wait(); err != 0) return core::fail(write_code(err));
    if (fd.reset() != 0) return core::fail(write_code(errno));
    if (!checked) return core::pass(checked);
    struct stat now {};
    if (::lstat(partial_path.c_str(), &now) != 0 || !same_file(now, made)) return core::fail("FILE_WRITE_ERROR");
  }

  if (auto s = take_chosen_name(dir.get(), partial.name(), chosen); !s) return core::pass(s);
  partial.placed();
  // The new name must survive a crash too. When it cannot be made to, the backup is taken away
  // again rather than answered as done (and only while the name is still ours).
  if (platform::file_ops().fsync(dir.get()) != 0 && errno != EINVAL) {
    const int err = errno;
    struct stat now {};
    if (::fstatat(dir.get(), chosen.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, made)) {
      platform::file_ops().unlinkat(dir.get(), chosen.c_str(), 0);
    }
    return core::fail(write_code(err));
  }

  if (auto s = core::write_audit(state.db, actor_id, "BACKUP_CREATED", ""); !s) return core::pass(s);
  return json{{"ok", true}};
}

}  // namespace quillance::backup
