#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quillance::platform {
namespace {

using quillance::testing::TempDir;

std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool same_calls(const FileOps& a, const FileOps& b) {
  return a.open == b.open && a.openat == b.openat && a.write == b.write && a.fsync == b.fsync &&
         a.close == b.close && a.unlink == b.unlink && a.unlinkat == b.unlinkat && a.renameat2 == b.renameat2;
}

TEST(FileOps, DefaultsReachTheSystem) {
  // Every entry of the default table, the mode of the two opens included, does what its name says.
  TempDir t;
  const FileOps& ops = file_ops();
  const int dir = ops.open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  ASSERT_GE(dir, 0);
  const int fd = ops.openat(dir, "a", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ops.write(fd, "abc", 3), 3);
  EXPECT_EQ(ops.fsync(fd), 0);
  EXPECT_EQ(ops.close(fd), 0);
  EXPECT_EQ(std::filesystem::status(t.file("a")).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const int other = ops.open(t.file("b").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  EXPECT_EQ(ops.close(other), 0);
  // No replacing when asked not to.
  EXPECT_EQ(ops.renameat2(dir, "a", dir, "b", RENAME_NOREPLACE), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ops.renameat2(dir, "a", dir, "c", RENAME_NOREPLACE), 0);
  EXPECT_EQ(read(t.file("c")), "abc");
  EXPECT_EQ(ops.unlinkat(dir, "c", 0), 0);
  EXPECT_EQ(ops.unlink(t.file("b").c_str()), 0);
  EXPECT_EQ(ops.fsync(dir), 0);
  EXPECT_EQ(ops.close(dir), 0);
  EXPECT_EQ(t.entries(), std::vector<std::string>{});
}

TEST(ScopedFileFaults, FailsOnlyTheNthCallOfItsOperation) {
  TempDir t;
  const int fd = ::open(t.file("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    ScopedFileFaults faults({fail_call(FileOp::Fsync, 2, EIO), fail_call(FileOp::Write, 1, ENOSPC)});
    const FileOps& ops = file_ops();
    errno = 0;
    EXPECT_EQ(ops.fsync(fd), 0);  // the first fsync passes
    EXPECT_EQ(ops.write(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(faults.all_fired());
    // Calls of other operations in between do not move the fsync count on.
    errno = 0;
    EXPECT_EQ(ops.fsync(fd), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ops.fsync(fd), 0);  // and only the planned one fails
    EXPECT_EQ(ops.write(fd, "y", 1), 1);
    EXPECT_TRUE(faults.all_fired());
    EXPECT_EQ(faults.calls(),
              (std::vector<FileOp>{FileOp::Fsync, FileOp::Write, FileOp::Fsync, FileOp::Fsync, FileOp::Write}));
  }
  EXPECT_EQ(::close(fd), 0);
  // The failed write did not reach the file.
  EXPECT_EQ(read(t.file("f")), "y");
}

TEST(ScopedFileFaults, ShortWritesAndFailedClosesBehaveAsTheSystemDoes) {
  TempDir t;
  const int fd = ::open(t.file("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    ScopedFileFaults faults({short_write(1, 2), short_write(2, 0), fail_call(FileOp::Close, 1, EIO)});
    const FileOps& ops = file_ops();
    EXPECT_EQ(ops.write(fd, "abcdef", 6), 2);
    EXPECT_EQ(ops.write(fd, "cdef", 4), 0);
    EXPECT_EQ(ops.close(fd), -1);
    EXPECT_EQ(errno, EIO);
  }
  // The descriptor is released even though close reported an error.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(read(t.file("f")), "ab");
}

TEST(ScopedFileFaults, PutsBackTheCallsInForceBefore) {
  const FileOps before = file_ops();
  {
    ScopedFileFaults faults;
    EXPECT_FALSE(same_calls(file_ops(), before));
    EXPECT_TRUE(faults.all_fired());  // nothing planned, nothing missing
  }
  EXPECT_TRUE(same_calls(file_ops(), before));
  // A second double after the first one is gone counts from one again.
  TempDir t;
  ScopedFileFaults again({fail_call(FileOp::Unlink, 1, EBUSY)});
  EXPECT_EQ(file_ops().unlink(t.file("missing").c_str()), -1);
  EXPECT_EQ(errno, EBUSY);
}

}  // namespace
}  // namespace quillance::platform
