#include "recovery/preflight.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/int128.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "platform/file_stamp.hpp"
#include "platform/recovery_lock.hpp"
#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "recovery/binding.hpp"
#include "recovery/ledger.hpp"
#include "recovery/sha256_stream.hpp"
#include "recovery/guard.hpp"
#include "recovery/recovery_checks.hpp"
#include "state/app_state.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::recovery {

namespace {

constexpr const char* kDatabaseName = "quillance.db";
constexpr const char* kLedgerName = "recovery/ledger.db";
constexpr std::array<std::string_view, 3> kSideSuffixes = {"-wal", "-shm", "-journal"};
// Room a rehearsal needs beyond the copies themselves: a migration and the ledger may grow them.
constexpr std::int64_t kSpareBytes = std::int64_t{16} << 20;

PreflightReport& report() {
  static PreflightReport r;
  return r;
}

// The files a rehearsal last passed on, as fstat showed them just before it, with their first
// bytes (SQLite's change counter in a database's header, the salts of a write-ahead log's): a
// start-up runs the preflight twice, and when nothing was written in between (every write moves
// a file's change time, and a commit the header or the log) the second rehearsal would copy and
// open the same bytes again to the same answer. The real opening then need not verify the
// database the rehearsal verified either.
constexpr std::size_t kHeadBytes = 100;
struct FileMark {
  std::string name;
  platform::FileStamp stamp;
  std::string head;
  // A write-ahead or journal file's whole content, hashed: what SQLite reads of it, whatever its
  // change time says (opening a database as root re-owns its write-ahead file, which moves that).
  std::string content;
  bool operator==(const FileMark&) const = default;
};
struct PassedRehearsal {
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::vector<FileMark> files;
  bool operator==(const PassedRehearsal&) const = default;
};
std::mutex passed_mutex;
std::optional<PassedRehearsal>& passed_rehearsal() {
  static std::optional<PassedRehearsal> p;
  return p;
}
// The digest the passed rehearsal took of its database copy before its first gate, when it took
// one (it settled a pending event on a database its opening had not written).
std::string& rehearsed_digest() {
  static std::string d;
  return d;
}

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

bool is_checkpoint_name(std::string_view name) {
  return name.size() > 18 && name.starts_with("before-restore-") && name.ends_with(".db");
}

// ---- Reading without leaving a trace ---------------------------------------------------------

// A read-only connection marked immutable: SQLite creates no journal, write-ahead or
// shared-memory file beside it and takes no lock. Only used on a file without side files, whose
// whole content is in the file itself; the data-folder lock keeps writers away meanwhile.
std::optional<core::Connection> open_untouched(const std::string& path) {
  static constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/-._~";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (kPlain.find(static_cast<char>(c)) != std::string_view::npos) {
      uri += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += "?immutable=1";
  auto opened = core::Connection::open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW);
  if (!opened) return std::nullopt;
  if (!database::harden_connection(*opened)) return std::nullopt;
  return std::move(*opened);
}

struct LedgerEnd {
  std::int64_t seq = 0;
  std::string hash;
  Event event;
};

std::optional<LedgerEnd> read_ledger_end(const std::string& path) {
  auto ledger = open_untouched(path);
  if (!ledger) return std::nullopt;
  auto st = ledger->prepare("SELECT seq,body,hash FROM events ORDER BY seq DESC LIMIT 1");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_INTEGER || st->column_type(1) != SQLITE_TEXT ||
      st->column_type(2) != SQLITE_TEXT) {
    return std::nullopt;
  }
  auto event = read_ledger_event(st->column_text(1));
  if (!event) return std::nullopt;
  return LedgerEnd{st->column_int64(0), st->column_text(2), std::move(*event)};
}

// Whether opening the data folder would write anything: a side file to recover, a ledger to
// create, a prepared event to settle, a binding that is not the ledger's last settled event, a
// migration. Whatever cannot be read here is rehearsed, so a doubt always costs a copy, never a
// missed answer.
struct OpeningPlan {
  bool writes = false;
  bool settles = false;  // the ledger ends in a prepared event
  // The checkpoints the rehearsal needs: the one a pending restore names, or every one when the
  // ledger's last event cannot be read here.
  bool all_checkpoints = false;
  std::string checkpoint;
};

OpeningPlan plan_opening(const std::string& data_dir, const std::vector<std::string>& files, bool has_ledger) {
  OpeningPlan plan;
  bool ledger_side_files = false;
  for (const auto& f : files) {
    for (auto suffix : kSideSuffixes) {
      if (!f.ends_with(suffix)) continue;
      plan.writes = true;
      if (f.starts_with("recovery/")) ledger_side_files = true;
    }
  }
  if (!has_ledger) {
    plan.writes = true;
    return plan;
  }
  // A ledger with a journal beside it is read here only as its file stands, which may not be
  // what SQLite will make of it.
  auto end = ledger_side_files ? std::nullopt : read_ledger_end(platform::join_path(data_dir, kLedgerName));
  if (!end) {
    plan.writes = true;
    plan.all_checkpoints = true;
    return plan;
  }
  if (is_prepared_stage(end->event.stage)) {
    if (end->event.stage == kStageRestorePrepared) plan.checkpoint = end->event.checkpoint;
    plan.writes = true;
    plan.settles = true;
    return plan;
  }
  if (plan.writes) return plan;
  auto db = open_untouched(platform::join_path(data_dir, kDatabaseName));
  if (!db) {
    plan.writes = true;
    return plan;
  }
  auto version = database::read_schema_version(*db);
  auto binding = read_recovery_binding(*db);
  if (!version || *version != database::kLatestSchemaVersion || !binding || !*binding) {
    plan.writes = true;
    return plan;
  }
  const Binding& b = **binding;
  plan.writes = b.operation.has_value() || b.seq != end->seq || b.hash != end->hash ||
                b.database_id != end->event.database_id || b.ledger_id != end->event.ledger_id;
  return plan;
}

// ---- The private folder of the copies ---------------------------------------------------------

// Created new and owner-only, removed with its content when it goes out of scope; a failure to
// remove it never changes the preflight's answer.
class CopyFolder {
 public:
  CopyFolder() = default;
  CopyFolder(const CopyFolder&) = delete;
  CopyFolder& operator=(const CopyFolder&) = delete;
  ~CopyFolder() { remove(); }

  // `owner` names the data folder the copies are of (see owner_tag).
  core::Status create(int parent_fd, const std::string& parent, const std::string& owner) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::array<std::byte, 6> random{};
      if (!core::fill_random(random)) return core::fail("RECOVERY_STORAGE_ERROR");
      std::string name = owner;
      for (auto b : random) name += kAlphabet[static_cast<unsigned>(b) % 62];
      if (::mkdirat(parent_fd, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return core::fail("RECOVERY_STORAGE_ERROR");
      }
      parent_fd_ = parent_fd;
      name_ = name;
      path_ = platform::join_path(parent, name);
      fd_ = platform::UniqueFd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd_) return core::fail("RECOVERY_STORAGE_ERROR");
      if (auto s = platform::ensure_safe_path(path_); !s) return s;
      return platform::restrict_to_owner(fd_.get());
    }
    return core::fail("RECOVERY_STORAGE_ERROR");
  }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Removes the folder; true when nothing of it is left.
  bool remove() {
    if (name_.empty()) return true;
    bool ok = true;
    if (fd_) {
      ok = remove_content(fd_.get());
      fd_.reset();
    }
    if (::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR) != 0) ok = false;
    name_.clear();
    return ok;
  }

  // The folder holds what the preflight put there and what SQLite and the gate made beside it:
  // plain files and the one "recovery" folder.
  static bool remove_content(int dir_fd) {
    int dup_fd = ::dup(dir_fd);
    if (dup_fd < 0) return false;
    DIR* dir = ::fdopendir(dup_fd);
    if (dir == nullptr) {
      ::close(dup_fd);
      return false;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st {};
      const bool folder = ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      entries.emplace_back(std::string(n), folder);
    }
    ::closedir(dir);
    bool ok = true;
    for (const auto& [name, folder] : entries) {
      if (folder) {
        platform::UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub || !remove_content(sub.get())) ok = false;
        sub.reset();
        if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
      } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
        ok = false;
      }
    }
    return ok;
  }

 private:
  int parent_fd_ = -1;
  std::string name_;
  std::string path_;
  platform::UniqueFd fd_;
};

// Copies the whole content of `from` into the new file `name` of the folder: a shared-extent
// clone where the file system offers one, else copy_file_range, else plain reads and writes;
// then flushed to disk.
core::Status copy_into(int from, int folder_fd, const std::string& name) {
  platform::UniqueFd to(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return core::fail("RECOVERY_STORAGE_ERROR");
  if (::ioctl(to.get(), FICLONE, from) != 0) {
    off_t in = 0;
    bool fallback = false;
    for (;;) {
      const ssize_t n = ::copy_file_range(from, &in, to.get(), nullptr, std::size_t{1} << 30, 0);
      if (n == 0) break;
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (in == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        fallback = true;
        break;
      }
      return core::fail("RECOVERY_STORAGE_ERROR");
    }
    if (fallback) {
      std::vector<char> buffer(std::size_t{1} << 20);
      off_t at = 0;
      for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail("RECOVERY_STORAGE_ERROR");
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = ::write(to.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) return core::fail("RECOVERY_STORAGE_ERROR");
          done += w;
        }
        at += n;
      }
    }
  }
  if (::fsync(to.get()) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  if (to.reset() != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  return {};
}

// Where the copies go: beside the data folder when its parent is on the same file system and
// takes a new folder, else inside the data folder itself. Never the system's temporary folder,
// which is often in memory and smaller than the database.
struct CopyPlace {
  platform::UniqueFd fd;
  std::string path;
};
std::optional<CopyPlace> copy_place(const std::string& data_dir, int data_fd) {
  struct stat data {};
  if (::fstat(data_fd, &data) != 0) return std::nullopt;
  const std::string parent = platform::parent_path(data_dir);
  if (!parent.empty()) {
    platform::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && st.st_dev == data.st_dev && ::faccessat(fd.get(), ".", W_OK | X_OK, 0) == 0) {
      return CopyPlace{std::move(fd), parent};
    }
  }
  platform::UniqueFd own(::dup(data_fd));
  if (!own) return std::nullopt;
  return CopyPlace{std::move(own), data_dir};
}

// The start of the names of one data folder's copy folders: the prefix, then the folder's inode
// number in hexadecimal and a hyphen. Copies always sit on the data folder's own file system
// (beside it or in it), where that number tells it apart from every other data folder.
std::string owner_tag(int data_fd) {
  struct stat st {};
  if (::fstat(data_fd, &st) != 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (auto ino = static_cast<std::uint64_t>(st.st_ino); ino != 0 || hex.empty(); ino >>= 4) {
    hex.insert(hex.begin(), kHex[ino & 15]);
  }
  return std::string(kPreflightFolderPrefix) + hex + "-";
}

// Removes the copy folders of earlier rehearsals of this data folder that a crash left where the
// new one goes: each holds a whole database, and nothing else would ever remove it. Only a caller
// holding the data-folder lock may do this, since every rehearsal of the folder runs under it.
// Best effort: what cannot be removed stays, and never stops the start-up.
void sweep_stale_copies(int place_fd, const std::string& owner) {
  int dup_fd = ::dup(place_fd);
  if (dup_fd < 0) return;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n.starts_with(owner) && n.size() > owner.size()) stale.emplace_back(n);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    platform::UniqueFd sub(::openat(place_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub || !CopyFolder::remove_content(sub.get())) continue;
    sub.reset();
    (void)::unlinkat(place_fd, name.c_str(), AT_REMOVEDIR);
  }
}

// The start-up's own sequence on the copies, with the start-up's own economies: the ledger's
// chain is read beside the database's verification (two files, two long readings at once), both
// gates share what the first verified, and the verification after the first gate looks only at
// what the gate (or a migration) changed. Every answer is the one the whole checks give.
core::Status rehearse(const std::string& folder, const database::DomainChecks& checks,
                      const database::ScopedDomainChecks* scoped, bool settles, std::string& digest) {
  state::AppState copy;
  copy.data_dir = folder;
  copy.ledger = make_recovery_guard();
  std::thread ahead;
  try {
    ahead = std::thread([&copy, &folder] {
      try {
        copy.ledger->read_ahead(folder);
      } catch (...) {
        copy.ledger->forget();  // the gate reads the ledger itself
      }
    });
  } catch (...) {
    // Without a thread the gate reads the ledger itself, in its turn.
  }
  auto db = database::open_database(platform::join_path(folder, kDatabaseName), checks);
  if (ahead.joinable()) ahead.join();
  if (!db) return core::pass(db);
  copy.db = std::move(*db);
  copy.domain_checks = &checks;
  copy.scoped_checks = scoped;
  // The file has just been verified whole: the log starts from that pass. Without a log the
  // verification below runs whole.
  const bool logged = state::start_change_log(copy).has_value();
  auto verified = database::read_content_mark(copy.db);
  if (!verified) return core::fail("RECOVERY_STORAGE_ERROR");
  // The gate that settles the pending event reads the digest of the database as copied: taken
  // here, it is the same reading, and the real opening of the same bytes need not take it again.
  // Only when opening wrote nothing (no migration on opening), as on the real files.
  if (settles && logged && sqlite3_total_changes64(copy.db.get()) == 0) {
    auto taken = database_digest(copy.db);
    if (!taken) return core::pass(taken);
    digest = *taken;
    vouch_for_digest(copy, *taken);
  }
  if (auto s = copy.ledger->gate(copy); !s) return s;
  auto version = database::read_schema_version(copy.db);
  if (!version) return core::fail("RECOVERY_STORAGE_ERROR");
  if (auto s = database::migrate_database(copy.db, *version); !s) return s;
  auto now = database::read_content_mark(copy.db);
  if (!now) return core::fail("RECOVERY_STORAGE_ERROR");
  if (*now != *verified) {
    auto s = logged && scoped != nullptr ? state::verify_state_database_scoped(copy)
                                         : database::verify_database(copy.db, checks);
    if (!s) return s;
  }
  return copy.ledger->gate(copy);
}

// ---- A first start cut short --------------------------------------------------------------

// Whether a rollback journal holds nothing to put back into a file that is empty: no bytes, no
// header written yet (zeros), or a header that says the file held no page when the transaction
// began, as in the transaction that creates a database. SQLite writes that header with its magic
// zeroed first and the magic only once the journal is on disk; either way a journal beside an
// empty file is thrown away, never played back. Only one whose header records pages of an earlier
// content (a database emptied behind the program's back, say) may hold something of a business,
// and that one is kept and refused.
bool journal_restores_nothing(int folder_fd, const char* name) {
  platform::UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The header: 8 magic bytes, the record count, the checksum nonce, then the number of pages the
  // file had when the transaction began (big-endian), the sector size and the page size.
  static constexpr std::array<unsigned char, 8> kMagic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::array<unsigned char, 28> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  auto zero = [](unsigned char c) { return c == 0; };
  if (got < head.size()) return std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(got), zero);
  const bool magic = std::equal(kMagic.begin(), kMagic.end(), head.begin());
  const bool no_magic_yet = std::all_of(head.begin(), head.begin() + 8, zero);
  return (magic || no_magic_yet) && std::all_of(head.begin() + 16, head.begin() + 20, zero);
}

// A data folder whose `quillance.db` is an empty file: what a first start leaves when it is cut
// between creating the file and committing its first transaction. It is a fresh start when
// nothing else is there but what that start makes on the way: the lock file, the database's
// rollback journal holding nothing to put back, and a `recovery` folder that is empty or holds
// an empty ledger file (with such a journal). Anything else (a write-ahead log, a checkpoint,
// any other file) may be a business's and is kept and refused.
core::Result<bool> only_first_start_remains(int data_fd, const std::vector<std::string>& names) {
  const std::string journal = std::string(kDatabaseName) + "-journal";
  for (const std::string& n : names) {
    if (n == kDatabaseName || n == platform::kLockFileName) continue;
    if (n == journal) {
      if (!journal_restores_nothing(data_fd, journal.c_str())) return false;
      continue;
    }
    if (n != platform::kRecoveryFolderName) return false;
    struct stat folder {};
    if (::fstatat(data_fd, n.c_str(), &folder, AT_SYMLINK_NOFOLLOW) != 0) {
      return core::fail("RECOVERY_PATH_UNAVAILABLE");
    }
    if (!S_ISDIR(folder.st_mode)) return false;
    auto recovery = platform::open_verified_directory_at(data_fd, platform::kRecoveryFolderName);
    if (!recovery) return core::pass(recovery);
    int dup_fd = ::dup(recovery->get());
    if (dup_fd < 0) return core::fail("RECOVERY_STORAGE_ERROR");
    DIR* dir = ::fdopendir(dup_fd);
    if (dir == nullptr) {
      ::close(dup_fd);
      return core::fail("RECOVERY_STORAGE_ERROR");
    }
    std::vector<std::string> inside;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") inside.emplace_back(name);
      errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) return core::fail("RECOVERY_STORAGE_ERROR");
    for (const std::string& in : inside) {
      if (in == "ledger.db") {
        struct stat st {};
        if (::fstatat(recovery->get(), "ledger.db", &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return core::fail("RECOVERY_PATH_UNAVAILABLE");
        }
        if (!S_ISREG(st.st_mode) || st.st_size != 0) return false;
      } else if (in != "ledger.db-journal" || !journal_restores_nothing(recovery->get(), "ledger.db-journal")) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool only_lock_file_present(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (n != platform::kLockFileName) return false;
  }
  return true;
}

const PreflightReport& last_preflight_report() { return report(); }

namespace {

// Each named file there now exactly when it was there for the passed rehearsal, and then the same
// to the byte count, the times and the first bytes. With `empty_side_files`, a write-ahead or
// journal file counts as unchanged when it is empty, or absent, now and then (an empty one holds
// nothing SQLite reads, and opening the database creates its empty write-ahead file), or when it
// is the same file with the same bytes whatever its times. Called with passed_mutex held.
bool files_as_rehearsed(const std::string& data_dir, const std::vector<std::string>& names,
                        bool empty_side_files = false) {
  const auto& passed = passed_rehearsal();
  if (!passed) return false;
  struct stat folder {};
  if (::lstat(data_dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      folder.st_dev != passed->folder_device || folder.st_ino != passed->folder_inode) {
    return false;
  }
  for (const std::string& name : names) {
    const FileMark* then = nullptr;
    for (const FileMark& f : passed->files) {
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

bool rehearsal_verified_database(const std::string& data_dir) {
  std::lock_guard guard(passed_mutex);
  // The database and each of its side files.
  std::vector<std::string> names{kDatabaseName};
  for (auto suffix : kSideSuffixes) names.push_back(std::string(kDatabaseName) + std::string(suffix));
  return files_as_rehearsed(data_dir, names);
}

std::optional<RehearsedOpening> rehearsed_opening(const std::string& data_dir) {
  std::lock_guard guard(passed_mutex);
  if (rehearsed_digest().empty()) return std::nullopt;
  // Everything the gate reads, content for content; the shared-memory index of the write-ahead
  // file is left out: opening the database rewrites it, and it holds nothing of the content.
  const std::string db(kDatabaseName);
  const std::string ledger(kLedgerName);
  if (!files_as_rehearsed(data_dir, {db, db + "-wal", db + "-journal", ledger, ledger + "-wal", ledger + "-journal"},
                          true)) {
    return std::nullopt;
  }
  return RehearsedOpening{rehearsed_digest()};
}

namespace {

core::Status run_preflight(const std::string& data_dir, bool lock_held, const database::DomainChecks* checks,
                           const database::ScopedDomainChecks* scoped) {
  report() = PreflightReport{};
  if (auto s = platform::ensure_safe_path(data_dir); !s) return s;
  struct stat st {};
  if (::lstat(data_dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return core::fail("RECOVERY_PATH_UNAVAILABLE");
  }
  if (!S_ISDIR(st.st_mode)) return core::fail("RECOVERY_UNSAFE_PATH");
  auto data = platform::open_verified_directory(data_dir);
  if (!data) return core::pass(data);

  // Without the caller's lock, the lock file (when there is one) is held for the whole run; the
  // preflight never creates it.
  std::optional<platform::RecoveryLock> lock;
  bool write_sharing = true;
  if (!lock_held) {
    auto taken = platform::acquire_preflight_lock(data_dir, platform::kLockTimeout);
    if (!taken) return core::pass(taken);
    lock = std::move(*taken);
    write_sharing = lock.has_value();
  }

  std::vector<std::string> names;
  {
    int dup_fd = ::dup(data->get());
    if (dup_fd < 0) return core::fail("RECOVERY_STORAGE_ERROR");
    DIR* dir = ::fdopendir(dup_fd);
    if (dir == nullptr) {
      ::close(dup_fd);
      return core::fail("RECOVERY_STORAGE_ERROR");
    }
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) return core::fail("RECOVERY_STORAGE_ERROR");
  }

  const std::string db_path = platform::join_path(data_dir, kDatabaseName);
  if (auto s = platform::ensure_safe_path(db_path); !s) return s;
  if (::lstat(db_path.c_str(), &st) != 0) {
    if (errno != ENOENT) return core::fail("RECOVERY_PATH_UNAVAILABLE");
    if (only_lock_file_present(names)) return {};
    return core::fail("RECOVERY_UNTRUSTED_HISTORY");
  }
  if (S_ISDIR(st.st_mode)) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
  if (st.st_size == 0) {
    if (!S_ISREG(st.st_mode)) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
    // Nothing to rehearse: the opening makes the database as on a first start.
    auto fresh = only_first_start_remains(data->get(), names);
    if (!fresh) return core::pass(fresh);
    if (!*fresh) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
    return {};
  }

  std::vector<std::string> files{kDatabaseName};
  for (const auto& n : names) {
    if (!core::is_valid_utf8(n)) return core::fail("RECOVERY_UNSAFE_PATH");
    if (is_checkpoint_name(n)) files.push_back(n);
  }

  const std::string recovery_dir = platform::join_path(data_dir, platform::kRecoveryFolderName);
  if (auto s = platform::ensure_safe_path(recovery_dir); !s) return s;
  bool has_recovery = false;
  bool has_ledger = false;
  platform::UniqueFd held_recovery;
  if (::lstat(recovery_dir.c_str(), &st) == 0) {
    has_recovery = true;
    auto held = platform::open_verified_directory(recovery_dir);
    if (!held) return core::pass(held);
    held_recovery = std::move(*held);
    const std::string ledger = platform::join_path(data_dir, kLedgerName);
    if (auto s = platform::ensure_safe_path(ledger); !s) return s;
    if (::lstat(ledger.c_str(), &st) == 0) {
      has_ledger = true;
      files.push_back(kLedgerName);
    } else if (errno != ENOENT) {
      return core::fail("RECOVERY_PATH_UNAVAILABLE");
    }
  } else if (errno != ENOENT) {
    return core::fail("RECOVERY_PATH_UNAVAILABLE");
  }

  // A folder nobody ever locked: holding the ledger without write sharing stands in for the lock.
  platform::UniqueFd held_ledger;
  if (!write_sharing && has_ledger) {
    auto held = platform::open_verified_file(platform::join_path(data_dir, kLedgerName), false);
    if (!held) return core::pass(held);
    held_ledger = std::move(*held);
    write_sharing = true;
  }

  const std::size_t named = files.size();
  for (std::size_t i = 0; i < named; ++i) {
    for (auto suffix : kSideSuffixes) {
      const std::string side = files[i] + std::string(suffix);
      const std::string path = platform::join_path(data_dir, side);
      if (auto s = platform::ensure_safe_path(path); !s) return s;
      if (::lstat(path.c_str(), &st) == 0) {
        files.push_back(side);
      } else if (errno != ENOENT) {
        return core::fail("RECOVERY_PATH_UNAVAILABLE");
      }
    }
  }

  std::vector<platform::UniqueFd> held_files;
  held_files.reserve(files.size());
  for (const auto& f : files) {
    auto held = platform::open_verified_file(platform::join_path(data_dir, f), write_sharing);
    if (!held) return core::pass(held);
    held_files.push_back(std::move(*held));
  }

  const OpeningPlan plan = plan_opening(data_dir, files, has_ledger);
  if (!plan.writes) return {};

  PassedRehearsal now;
  {
    struct stat folder_st {};
    if (::fstat(data->get(), &folder_st) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
    now.folder_device = folder_st.st_dev;
    now.folder_inode = folder_st.st_ino;
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto mark = mark_file(files[i], held_files[i].get());
      if (!mark) return core::fail("RECOVERY_STORAGE_ERROR");
      now.files.push_back(std::move(*mark));
    }
    std::lock_guard guard(passed_mutex);
    if (passed_rehearsal() == now) {
      report().repeated = true;
      return {};
    }
    passed_rehearsal().reset();
    rehearsed_digest().clear();
  }
  const std::string& pending_checkpoint = plan.checkpoint;

  // Only the checkpoint a pending restore names is ever opened by the gate; the others are
  // history kept for the user and need no rehearsal.
  std::vector<std::size_t> to_copy;
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    bool wanted = plan.all_checkpoints || !f.starts_with("before-restore-") || f == pending_checkpoint;
    for (auto suffix : kSideSuffixes) {
      if (!pending_checkpoint.empty() && f == pending_checkpoint + std::string(suffix)) wanted = true;
    }
    if (!wanted) continue;
    struct stat fst {};
    if (::fstat(held_files[i].get(), &fst) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
    bytes += fst.st_size;
    to_copy.push_back(i);
  }

  auto place = copy_place(data_dir, data->get());
  if (!place) return core::fail("RECOVERY_STORAGE_ERROR");
  struct statvfs fs {};
  if (::fstatvfs(place->fd.get(), &fs) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  if (static_cast<core::u128>(fs.f_bavail) * fs.f_frsize <
      static_cast<core::u128>(bytes) + static_cast<core::u128>(kSpareBytes)) {
    return core::fail("RECOVERY_STORAGE_ERROR");
  }

  const std::string owner = owner_tag(data->get());
  if (owner.empty()) return core::fail("RECOVERY_STORAGE_ERROR");
  if (lock_held || lock.has_value()) sweep_stale_copies(place->fd.get(), owner);
  CopyFolder folder;
  if (auto s = folder.create(place->fd.get(), place->path, owner); !s) return s;
  report().rehearsed = true;
  report().folder = folder.path();
  platform::UniqueFd copy_recovery;
  if (has_recovery) {
    if (::mkdirat(folder.fd(), platform::kRecoveryFolderName, 0700) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
    copy_recovery = platform::UniqueFd(
        ::openat(folder.fd(), platform::kRecoveryFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy_recovery) return core::fail("RECOVERY_STORAGE_ERROR");
  }
  for (std::size_t i : to_copy) {
    const std::string& f = files[i];
    const bool in_recovery = f.starts_with("recovery/");
    if (in_recovery && !copy_recovery) return core::fail("RECOVERY_UNSAFE_PATH");
    const int into = in_recovery ? copy_recovery.get() : folder.fd();
    const std::string name = in_recovery ? f.substr(9) : f;
    if (auto s = copy_into(held_files[i].get(), into, name); !s) return s;
    report().copied.push_back(f);
  }
  if (::fsync(folder.fd()) != 0) return core::fail("RECOVERY_STORAGE_ERROR");

  if (checks == nullptr) return core::fail("RECOVERY_STORAGE_ERROR");
  std::string digest;
  if (auto s = rehearse(folder.path(), *checks, scoped, plan.settles, digest); !s) return s;
  {
    std::lock_guard guard(passed_mutex);
    passed_rehearsal() = std::move(now);
    rehearsed_digest() = std::move(digest);
  }
  // A folder that cannot be removed is left to the user; it never stops the start-up.
  (void)folder.remove();
  return {};
}

}  // namespace

core::Status run_startup_preflight(const std::string& data_dir, bool lock_held,
                                   const database::DomainChecks& checks) {
  return run_preflight(data_dir, lock_held, &checks, nullptr);
}

core::Status run_startup_preflight(const std::string& data_dir, bool lock_held, const database::DomainChecks& checks,
                                   const database::ScopedDomainChecks& scoped) {
  return run_preflight(data_dir, lock_held, &checks, &scoped);
}

// The form without the domain checks can check paths, files and the lock, and answer every
// folder whose opening would only read; one that needs a rehearsal cannot be verified without
// the checks and is refused.
core::Status run_startup_preflight(const std::string& data_dir, bool lock_held) {
  return run_preflight(data_dir, lock_held, nullptr, nullptr);
}

}  // namespace quillance::recovery
