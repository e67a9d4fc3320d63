/*
 * Checks path safety, the data-folder lock, verified opens, identifiers and errno mapping, using
 * real files, links, folders and a second process. The file tests build a small tree in a TempDir,
 * call the platform functions on it and compare outcomes as text: code_of turns success into "OK"
 * and a failure into its error code, while mode_of reads permissions back from disk. The lock
 * tests depend on scopes and statement ends, because a RecoveryLock lets go when it is destroyed.
 * The environment test changes variables of the whole process and puts them back at its end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/recovery_lock.hpp"
#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillance::platform;
using namespace std::chrono_literals;

namespace {

using quillance::testing::TempDir;

// Success becomes "OK", so one string comparison covers both outcomes and a mismatch prints the
// code that came back.
std::string code_of(const quillance::core::Status& s) { return s ? std::string("OK") : s.error().code; }
template <class T>
std::string code_of(const quillance::core::Result<T>& r) {
  return r ? std::string("OK") : r.error().code;
}

mode_t mode_of(const std::string& p) {
  // lstat reports a link's own mode rather than its target's.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a regular
  // file's 0100600 reads as 0600.
  return st.st_mode & 07777;
}

}  // namespace

TEST(SafePath, RefusesRelativeParentLinksAndAcceptsMissingTails) {
  TempDir t;
  fs::create_directories(t.file("plain/inner"));
  fs::create_directory_symlink(t.file("plain"), t.file("link"));
  std::ofstream(t.file("plain/file")).put('x');
  fs::create_symlink(t.file("plain/file"), t.file("plain/filelink"));

  // The rows reach different steps of the check. "link/inner" is a real folder when looked at
  // through the link, so only the step up to "link" refuses it. "link/does/not/exist" first passes
  // three missing entries before it meets the link. "plain/file/below-a-file" makes lstat fail
  // with ENOTDIR, which is skipped just like a missing entry. The row with "\0x" needs the
  // explicit length 2: without it the string would end at the NUL, nothing would be appended, and
  // the plain folder would be accepted.
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"relative/path", "RECOVERY_UNSAFE_PATH"},
      {"", "RECOVERY_UNSAFE_PATH"},
      {t.file("plain/../plain"), "RECOVERY_UNSAFE_PATH"},
      {std::string(t.file("plain")) + std::string("\0x", 2), "RECOVERY_UNSAFE_PATH"},
      {t.file("link"), "RECOVERY_UNSAFE_PATH"},
      {t.file("link/inner"), "RECOVERY_UNSAFE_PATH"},
      {t.file("link/does/not/exist"), "RECOVERY_UNSAFE_PATH"},
      {t.file("plain/filelink"), "RECOVERY_UNSAFE_PATH"},
      {t.file("plain"), "OK"},
      {t.file("plain/inner"), "OK"},
      {t.file("plain/./inner//"), "OK"},
      {t.file("plain/file"), "OK"},
      {t.file("plain/missing/deeper"), "OK"},
      {t.file("plain/file/below-a-file"), "OK"},
  };
  // The path is added to the message because the loop shares one assertion among the rows.
  for (const auto& c : cases) EXPECT_EQ(code_of(ensure_safe_path(c.path)), c.expected) << c.path;
}

TEST(SafePath, ResolveDataDirResolvesAncestorsOnlyOnce) {
  TempDir t;
  fs::create_directories(t.file("real/share"));
  fs::create_directory_symlink(t.file("real"), t.file("home-link"));

  // A link above the data folder is resolved, so the result passes the path check.
  auto r = resolve_data_dir(t.file("home-link/share/app/"));
  // ASSERT rather than EXPECT, since the result is dereferenced next and holds no value after a
  // failure.
  ASSERT_TRUE(r) << r.error().code;
  // The parent "home-link/share" exists and resolves to "real/share"; "app" is then appended
  // without having to exist. The trailing slash typed above yields no component, so it disappears.
  EXPECT_EQ(*r, t.file("real/share/app"));
  EXPECT_TRUE(ensure_safe_path(*r));

  // Missing ancestors are kept as typed below the deepest existing one.
  auto missing = resolve_data_dir(t.file("home-link/new/deeper/app"));
  ASSERT_TRUE(missing);
  // The search steps up past "new/deeper" and "new" to "home-link", which resolves to "real"; the
  // three remaining names are put back in order.
  EXPECT_EQ(*missing, t.file("real/new/deeper/app"));

  // The data folder itself is never resolved: a link there is still a link afterwards.
  fs::create_directory_symlink(t.file("real/share"), t.file("real/app-link"));
  auto self = resolve_data_dir(t.file("home-link/app-link"));
  ASSERT_TRUE(self);
  // Only the parent "home-link" was resolved. Had the last component been resolved too, this would
  // be "real/share" and the link would pass unnoticed through the check on the next line.
  EXPECT_EQ(*self, t.file("real/app-link"));
  EXPECT_EQ(code_of(ensure_safe_path(*self)), "RECOVERY_UNSAFE_PATH");

  EXPECT_EQ(code_of(resolve_data_dir("rel/app")), "RECOVERY_UNSAFE_PATH");
  EXPECT_EQ(code_of(resolve_data_dir(t.file("real/../app"))), "RECOVERY_UNSAFE_PATH");
  // The root has no last component that could be the data folder.
  EXPECT_EQ(code_of(resolve_data_dir("/")), "RECOVERY_UNSAFE_PATH");
}

TEST(SafePath, DefaultDataDirFollowsEnvironmentOrder) {
  // These pointers may refer to storage that setenv changes, so the values are copied into strings
  // before the first change. Afterwards the pointers only tell a variable that was unset from one
  // that was set but empty.
  const char* saved_q = std::getenv("QUILLANCE_DATA_DIR");
  const char* saved_x = std::getenv("XDG_DATA_HOME");
  const char* saved_h = std::getenv("HOME");
  std::string q = saved_q ? saved_q : "", x = saved_x ? saved_x : "", h = saved_h ? saved_h : "";

  ::setenv("QUILLANCE_DATA_DIR", "/data/q", 1);
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  ::setenv("HOME", "/home/u", 1);
  // With the three variables set, the named folder wins and is used as it stands, without the
  // application identifier appended.
  EXPECT_EQ(default_data_dir(), "/data/q");
  // A folder the user named but that is not absolute gives no folder at all (the start-up
  // refuses it), never the next one in the order.
  for (const char* named : {"relative", "./data", "~/data", "../q"}) {
    ::setenv("QUILLANCE_DATA_DIR", named, 1);
    EXPECT_EQ(default_data_dir(), "") << named;
  }
  ::setenv("QUILLANCE_DATA_DIR", "", 1);  // empty: as if unset
  // The base directory gets the application identifier appended, unlike the folder named outright.
  EXPECT_EQ(default_data_dir(), "/xdg/com.tavmir.quillance-vexa");
  ::setenv("XDG_DATA_HOME", "xdg", 1);  // a relative base directory is ignored, as that convention says
  EXPECT_EQ(default_data_dir(), "/home/u/.local/share/com.tavmir.quillance-vexa");
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  ::unsetenv("QUILLANCE_DATA_DIR");
  ::unsetenv("XDG_DATA_HOME");
  // The same answer as for a relative base directory, this time with the variable absent
  // altogether.
  EXPECT_EQ(default_data_dir(), "/home/u/.local/share/com.tavmir.quillance-vexa");

  // A variable that was unset before is removed again rather than left as an empty string, so
  // later tests in this process see the environment they would have seen without this one.
  auto restore = [](const char* name, const char* saved, const std::string& v) {
    if (saved) ::setenv(name, v.c_str(), 1); else ::unsetenv(name);
  };
  restore("QUILLANCE_DATA_DIR", saved_q, q);
  restore("XDG_DATA_HOME", saved_x, x);
  restore("HOME", saved_h, h);
}

TEST(RecoveryLock, RefusesMissingLinkedOrMalformedFolders) {
  TempDir t;
  // The path check accepts entries that do not exist yet, so this refusal comes from the separate
  // test that the data folder is there and is a folder.
  EXPECT_EQ(code_of(acquire_recovery_lock(t.file("absent"), 50ms)), "RECOVERY_UNSAFE_PATH");
  std::ofstream(t.file("a-file")).put('x');
  EXPECT_EQ(code_of(acquire_recovery_lock(t.file("a-file"), 50ms)), "RECOVERY_UNSAFE_PATH");

  fs::create_directory(t.file("data"));
  fs::create_directory_symlink(t.file("data"), t.file("data-link"));
  EXPECT_EQ(code_of(acquire_recovery_lock(t.file("data-link"), 50ms)), "RECOVERY_UNSAFE_PATH");
  // The refusal came before anything was created: no lock file appeared in the folder behind the
  // link.
  EXPECT_FALSE(fs::exists(t.file("data/financial-recovery.lock")));

  // A "recovery" entry that is a plain file, or a link, is refused.
  std::ofstream(t.file("data/recovery")).put('x');
  // The data folder itself is good here; the recovery entry is opened as a folder before the lock
  // file is touched, and that step fails.
  EXPECT_EQ(code_of(acquire_recovery_lock(t.file("data"), 50ms)), "RECOVERY_UNSAFE_PATH");
  fs::remove(t.file("data/recovery"));
  fs::create_directory_symlink(t.path(), t.file("data/recovery"));
  EXPECT_EQ(code_of(acquire_recovery_lock(t.file("data"), 50ms)), "RECOVERY_UNSAFE_PATH");
  fs::remove(t.file("data/recovery"));

  // A lock file that is a link is never opened through.
  std::ofstream(t.file("elsewhere")).put('x');
  fs::create_symlink(t.file("elsewhere"), t.file("data/financial-recovery.lock"));
  EXPECT_EQ(code_of(acquire_recovery_lock(t.file("data"), 50ms)), "RECOVERY_UNSAFE_PATH");
  // Both variants check the full lock path before opening it, so they give the same code for a
  // link.
  EXPECT_EQ(code_of(acquire_preflight_lock(t.file("data"), 50ms)), "RECOVERY_UNSAFE_PATH");

  // A folder in place of the lock file cannot be opened as the lock, and is no lock for the
  // preflight either; neither waits for the timeout.
  fs::remove(t.file("data/financial-recovery.lock"));
  fs::create_directory(t.file("data/financial-recovery.lock"));
  // The two codes differ because the opens differ. Opening a folder for reading and writing fails
  // in the kernel, which gives the unavailable code. The preflight opens read-only, which works on
  // a folder, and then refuses it because it is not a regular file.
  EXPECT_EQ(code_of(acquire_recovery_lock(t.file("data"), 5000ms)), "RECOVERY_LOCK_UNAVAILABLE");
  EXPECT_EQ(code_of(acquire_preflight_lock(t.file("data"), 5000ms)), "RECOVERY_UNSAFE_PATH");
}

TEST(RecoveryLock, HoldsFoldersCreatesOwnerOnlyEmptyFileAndIsNotReentrant) {
  TempDir t;
  const std::string data = t.file("data");
  // The recovery folder exists before the lock is taken, so the lock holds two descriptors;
  // without it there would be one.
  fs::create_directories(data + "/recovery");
  {
    auto lock = acquire_recovery_lock(data, 1000ms);
    ASSERT_TRUE(lock) << lock.error().code;
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(lock->directories().size(), 2u);  // data folder, then recovery

    // A second acquisition inside the same process meets its own lock and times out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(code_of(acquire_recovery_lock(data, 120ms)), "RECOVERY_LOCK_TIMEOUT");
    // The deadline is tested only after a failed attempt and counts from a moment later than this
    // start, so a timeout cannot come back before 120 ms have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
    // The preflight asks for an exclusive lock as well, so it is shut out by the full lock.
    EXPECT_EQ(code_of(acquire_preflight_lock(data, 50ms)), "RECOVERY_LOCK_TIMEOUT");
  }
  const std::string lock_file = data + "/financial-recovery.lock";
  ASSERT_TRUE(fs::exists(lock_file));
  EXPECT_EQ(fs::file_size(lock_file), 0u);
  EXPECT_EQ(mode_of(lock_file), 0600u);

  // Released on scope exit: the next acquisition succeeds at once; a loose mode is tightened.
  ::chmod(lock_file.c_str(), 0644);
  // Kept in a variable so that the lock is still held while the mode is read and until release()
  // is called.
  auto again = acquire_recovery_lock(data, 50ms);
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(mode_of(lock_file), 0600u);
  again->release();
  EXPECT_FALSE(again->held());
  // Shows that release() freed the lock although the object is still alive. The lock taken here is
  // a temporary and ends with the statement.
  EXPECT_TRUE(acquire_recovery_lock(data, 50ms));
}

TEST(RecoveryLock, SecondProcessWaitsAndGetsTheLockWhenReleased) {
  TempDir t;
  const std::string data = t.file("data");
  fs::create_directory(data);
  // One pipe for each direction: the child reports that it has the lock, and the parent later
  // tells it to go.
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The lock is taken after the fork, so its open file description belongs to the child alone
    // and the parent has to compete for it.
    auto lock = acquire_recovery_lock(data, 1000ms);
    char c = lock ? 'L' : 'E';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);  // hold until told to go
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the timed attempt below cannot start before the lock
  // is taken.
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  const auto start = std::chrono::steady_clock::now();
  // The child is waiting on its pipe and keeps the lock for the whole 300 ms.
  EXPECT_EQ(code_of(acquire_recovery_lock(data, 300ms)), "RECOVERY_LOCK_TIMEOUT");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(code_of(acquire_preflight_lock(data, 100ms)), "RECOVERY_LOCK_TIMEOUT");

  (void)!::write(to_child[1], "g", 1);
  // The child leaves through _exit, which runs no destructors: neither its lock object nor its
  // copy of the TempDir is destroyed. The kernel closes its descriptors and thereby ends the
  // flock.
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been reaped by now, so its lock is gone.
  EXPECT_TRUE(acquire_recovery_lock(data, 1000ms));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

TEST(RecoveryLock, PreflightVariantNeverCreatesTheLockFile) {
  TempDir t;
  const std::string data = t.file("data");
  fs::create_directory(data);
  auto none = acquire_preflight_lock(data, 50ms);
  ASSERT_TRUE(none) << none.error().code;
  // Success with an empty optional: nobody holds the lock, which is different from an error.
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(data + "/financial-recovery.lock"));

  // The returned lock is a temporary that dies with this statement; the empty file it leaves
  // behind is what the next call opens.
  ASSERT_TRUE(acquire_recovery_lock(data, 50ms));  // creates the file, then releases
  auto held = acquire_preflight_lock(data, 50ms);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->has_value());
  // Only the data folder is held, whether or not a recovery folder exists.
  EXPECT_EQ((*held)->directories().size(), 1u);
  // The preflight's lock is exclusive too, although its file is opened read-only: flock does not
  // ask for write access.
  EXPECT_EQ(code_of(acquire_recovery_lock(data, 50ms)), "RECOVERY_LOCK_TIMEOUT");
}

TEST(VerifiedOpen, FoldersAndFilesRefuseLinksAndWrongKinds) {
  TempDir t;
  fs::create_directory(t.file("dir"));
  std::ofstream(t.file("file")).put('x');
  fs::create_symlink(t.file("file"), t.file("file-link"));
  fs::create_directory_symlink(t.file("dir"), t.file("dir-link"));
  // A FIFO without a writer would block an ordinary read-only open, so its row below also requires
  // that the call returns at all.
  ASSERT_EQ(::mkfifo(t.file("fifo").c_str(), 0600), 0);

  EXPECT_EQ(code_of(open_verified_directory(t.file("dir"))), "OK");
  EXPECT_EQ(code_of(open_verified_directory(t.file("dir-link"))), "RECOVERY_UNSAFE_PATH");
  EXPECT_EQ(code_of(open_verified_directory(t.file("file"))), "RECOVERY_UNSAFE_PATH");
  // A missing folder and a missing file have different codes; compare the last row of this test.
  EXPECT_EQ(code_of(open_verified_directory(t.file("absent"))), "RECOVERY_PATH_UNAVAILABLE");

  EXPECT_EQ(code_of(open_verified_file(t.file("file"), false)), "OK");
  EXPECT_EQ(code_of(open_verified_file(t.file("file-link"), true)), "RECOVERY_UNSAFE_PATH");
  EXPECT_EQ(code_of(open_verified_file(t.file("dir"), false)), "RECOVERY_UNSAFE_PATH");
  EXPECT_EQ(code_of(open_verified_file(t.file("fifo"), false)), "RECOVERY_UNSAFE_PATH");
  EXPECT_EQ(code_of(open_verified_file(t.file("absent"), false)), "FILE_NOT_FOUND");
}

TEST(VerifiedOpen, CreateDestinationFileOnlyNewAndOnlyInTheGivenFolder) {
  TempDir t;
  fs::create_directories(t.file("dir/sub"));
  // The descriptor stays open in fd while the second attempt on the same name is made.
  auto fd = create_destination_file(t.file("dir"), t.file("dir/new.db"));
  ASSERT_TRUE(fd) << fd.error().code;
  EXPECT_EQ(mode_of(t.file("dir/new.db")), 0600u);
  EXPECT_EQ(code_of(create_destination_file(t.file("dir"), t.file("dir/new.db"))),
            "RECOVERY_DESTINATION_EXISTS_OR_DENIED");
  // The file's folder must be exactly the one given: here it lies one level below, and in the next
  // row one level above.
  EXPECT_EQ(code_of(create_destination_file(t.file("dir"), t.file("dir/sub/x.db"))), "RECOVERY_UNSAFE_PATH");
  EXPECT_EQ(code_of(create_destination_file(t.file("dir/sub"), t.file("dir/x.db"))), "RECOVERY_UNSAFE_PATH");
  // Folder and file agree here, but the folder is missing, which counts as a storage error and not
  // as an unsafe path.
  EXPECT_EQ(code_of(create_destination_file(t.file("absent"), t.file("absent/x.db"))), "RECOVERY_STORAGE_ERROR");
  fs::create_directory_symlink(t.file("dir"), t.file("dir-link"));
  EXPECT_EQ(code_of(create_destination_file(t.file("dir-link"), t.file("dir-link/y.db"))), "RECOVERY_UNSAFE_PATH");
  // The refusal left nothing behind in the folder the link points to.
  EXPECT_FALSE(fs::exists(t.file("dir/y.db")));
}

TEST(VerifiedOpen, OwnerOnlyFilesAndFolders) {
  TempDir t;
  std::ofstream(t.file("f")).put('x');
  ::chmod(t.file("f").c_str(), 0666);
  // The file starts at 0666, so 0600 shows that an existing mode is tightened.
  EXPECT_TRUE(secure_new_file(t.file("f")));
  EXPECT_EQ(mode_of(t.file("f")), 0600u);

  auto dir = open_verified_directory(t.path());
  ASSERT_TRUE(dir);
  // The folder is made relative to the open descriptor, by name only, which is why a name that
  // climbs out with ".." is refused below.
  auto made = make_owner_only_directory_at(dir->get(), "recovery");
  ASSERT_TRUE(made) << made.error().code;
  EXPECT_EQ(mode_of(t.file("recovery")), 0700u);
  ::chmod(t.file("recovery").c_str(), 0755);
  EXPECT_TRUE(make_owner_only_directory_at(dir->get(), "recovery"));  // existing folder tightened
  EXPECT_EQ(mode_of(t.file("recovery")), 0700u);
  EXPECT_EQ(code_of(make_owner_only_directory_at(dir->get(), "../escape")), "RECOVERY_UNSAFE_PATH");
  fs::create_symlink(t.file("f"), t.file("flink"));
  EXPECT_EQ(code_of(secure_new_file(t.file("flink"))), "RECOVERY_UNSAFE_PATH");
  // The same link gets a different code here than from secure_new_file, so callers cannot treat
  // the two refusals alike.
  EXPECT_EQ(code_of(restrict_path_acl(t.file("flink"))), "RECOVERY_PERMISSION");
}

TEST(Identifiers, NewUuidIsCanonicalVersionFour) {
  // Identifiers vary from call to call, so the fixed digits are checked on fifty of them.
  for (int i = 0; i < 50; ++i) {
    const std::string u = new_uuid_text();
    ASSERT_TRUE(is_canonical_uuid(u)) << u;
    // In the 8-4-4-4-12 layout the third group starts at index 14 with the version digit, and the
    // fourth at index 19 with the variant digit, which is 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  }
  EXPECT_NE(new_uuid_text(), new_uuid_text());
  // In order: empty, upper case, no hyphens, braces, a last digit that is not hexadecimal, and one
  // digit short.
  for (const char* bad : {"", "0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                          "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950g",
                          "0f8fad5b-d9cb-469f-a165-70867728950"}) {
    EXPECT_FALSE(is_canonical_uuid(bad)) << bad;
  }
  EXPECT_TRUE(is_canonical_uuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST(FileErrors, ErrnoMapsToFileCodes) {
  // The flag is passed along with errno because some errors have no code of their own: EIO while
  // reading gives the read error, ENOSPC while writing the write error.
  struct Case {
    int err;
    bool writing;
    const char* code;
  } cases[] = {{ENOENT, false, "FILE_NOT_FOUND"},      {ENOTDIR, true, "FILE_NOT_FOUND"},
               {EACCES, false, "FILE_PERMISSION_DENIED"}, {EROFS, true, "FILE_PERMISSION_DENIED"},
               {EEXIST, true, "FILE_EXISTS"},         {EISDIR, false, "FILE_EXISTS"},
               {ENAMETOOLONG, true, "INVALID_PATH"},  {EBUSY, false, "FILE_IN_USE"},
               {EWOULDBLOCK, true, "FILE_IN_USE"},    {EIO, false, "FILE_READ_ERROR"},
               {ENOSPC, true, "FILE_WRITE_ERROR"}};
  for (const auto& c : cases) EXPECT_EQ(map_io_error(c.err, c.writing), c.code) << c.err;
}
