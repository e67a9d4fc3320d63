#include "output/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/file_ops.hpp"
#include "support/temp_dir.hpp"

namespace quillance::output::output_file_test {
namespace {

namespace fs = std::filesystem;

using platform::fail_call;
using platform::FileFault;
using platform::FileOp;
using platform::ScopedFileFaults;
using platform::short_write;
using quillance::testing::TempDir;

std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary tree: data/ (the data folder, with sub/), out/ (where the user saves),
// link-to-data -> data, out/existing.csv, out/existing-folder.csv/.
class OutputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(tmp.path()).string();
    data = root + "/data";
    out = root + "/out";
    fs::create_directories(data + "/sub");
    fs::create_directories(out + "/existing-folder.csv");
    fs::create_directory(root + "/data-sibling");
    std::ofstream(out + "/existing.csv") << "keep";
    fs::create_directory_symlink(data, root + "/link-to-data");
  }
  TempDir tmp;
  std::string root, data, out;
};

TEST_F(OutputPathTest, ChosenPathsAreCheckedInOrder) {
  struct Case {
    std::string chosen;
    std::string expected;  // the target, or the code
  };
  const Case cases[] = {
      {out + "/list.csv", out + "/list.csv"},
      {out + "/LIST.CSV", out + "/LIST.CSV"},          // capitals pass
      {out + "/./list.Csv", out + "/list.Csv"},       // the folder is made canonical
      {root + "/data-sibling/x.csv", root + "/data-sibling/x.csv"},  // a sibling whose name starts like the data folder
      {out + "/list.csv.txt", "INVALID_PATH"},         // a second extension after it
      {out + "/list", "INVALID_PATH"},                 // no extension
      {out + "/.csv", "INVALID_PATH"},                 // a name that only starts with a point
      {out + "/list.pdf", "INVALID_PATH"},
      {out + "/", "INVALID_PATH"},                     // no file name
      {"list.csv", "INVALID_PATH"},                    // relative
      {" /tmp/list.csv", "INVALID_PATH"},              // a leading space makes it relative
      {out + "/a:b.csv", "INVALID_PATH"},              // a colon in the name
      {out + std::string("/nul\0x.csv", 10), "INVALID_PATH"},
      {out + "/missing/list.csv", "FILE_NOT_FOUND"},   // the folder does not exist
      {out + "/existing.csv/x.csv", "FILE_NOT_FOUND"}, // the "folder" is a file
      {data + "/list.csv", "INVALID_PATH"},            // the data folder itself
      {data + "/sub/list.csv", "INVALID_PATH"},        // a sub-folder of it
      {root + "/link-to-data/list.csv", "INVALID_PATH"},      // reached through a link
      {root + "/link-to-data/sub/list.csv", "INVALID_PATH"},
      {out + "/existing.csv", "FILE_EXISTS"},
      {out + "/existing-folder.csv", "FILE_EXISTS"},
  };
  for (const auto& c : cases) {
    auto r = check_output_path(data, c.chosen, "csv");
    EXPECT_EQ(r ? *r : r.error().code, c.expected) << c.chosen;
  }
  EXPECT_EQ(read(out + "/existing.csv"), "keep");
}

TEST_F(OutputPathTest, DataFolderReachedThroughALinkIsStillRefused) {
  // The data folder named through a link, the target named directly.
  auto r = check_output_path(root + "/link-to-data", data + "/x.csv", "csv");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "INVALID_PATH");
}

TEST_F(OutputPathTest, WritesNewFilesOnlyAndNeverFollowsLinks) {
  const std::string target = out + "/new.csv";
  ASSERT_TRUE(write_new_file(target, "a;b\r\n"));
  EXPECT_EQ(read(target), "a;b\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = write_new_file(out + "/existing.csv", "overwrite");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "FILE_EXISTS");
  EXPECT_EQ(read(out + "/existing.csv"), "keep");

  // A dangling link at the target is not followed to create its destination.
  fs::create_symlink(root + "/elsewhere.csv", out + "/dangling.csv");
  auto linked = write_new_file(out + "/dangling.csv", "x");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, "FILE_EXISTS");
  EXPECT_FALSE(fs::exists(root + "/elsewhere.csv"));

  auto missing = write_new_file(out + "/nowhere/x.csv", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "FILE_NOT_FOUND");
}

TEST_F(OutputPathTest, FailedWriteLeavesNoFile) {
  // A file-size limit makes the write stop part-way, as a full disk would. The limit would
  // hurt the test runner itself, so it is set in a child process.
  const std::string target = out + "/big.csv";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = write_new_file(target, std::string(64 * 1024, 'x'));
    _exit(!r && r.error().code == "FILE_WRITE_ERROR" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(target));
}

std::string describe(const std::vector<FileOp>& calls) {
  std::string out;
  for (FileOp op : calls) {
    if (!out.empty()) out += ' ';
    out += platform::file_op_name(op);
  }
  return out;
}

std::string describe(const std::vector<FileFault>& faults) {
  std::string out;
  for (const auto& f : faults) {
    if (!out.empty()) out += ", ";
    out += platform::file_op_name(f.op) + std::string(" #") + std::to_string(f.nth);
    out += f.write_at_most >= 0 ? " short " + std::to_string(f.write_at_most) : " errno " + std::to_string(f.error_number);
  }
  return out;
}

const std::string kBytes = "Client;Total\r\nA;10,00\r\n";

TEST(WriteNewFile, FlushesTheDataThenTheNameBeforeItAnswers) {
  // A crash after the answer must find the whole file under its name: the data are flushed
  // before the close, and the folder (which holds the name) after the file is complete.
  TempDir dir;
  ScopedFileFaults record;
  ASSERT_TRUE(write_new_file(dir.file("out.csv"), kBytes));
  EXPECT_EQ(describe(record.calls()), "open write fsync close open fsync close");
  EXPECT_EQ(read(dir.file("out.csv")), kBytes);
}

TEST(WriteNewFile, FailureAtAnyStepLeavesNothingInTheFolder) {
  struct Case {
    std::vector<FileFault> faults;
    const char* code;  // nullptr: the file is written in full
  };
  const Case cases[] = {
      // The folder has no room left for a new entry.
      {{fail_call(FileOp::Open, 1, ENOSPC)}, "FILE_WRITE_ERROR"},
      {{fail_call(FileOp::Open, 1, EIO)}, "FILE_WRITE_ERROR"},
      // The create's errno goes through the same table as every other step.
      {{fail_call(FileOp::Open, 1, EROFS)}, "FILE_PERMISSION_DENIED"},
      // The file exists but is still empty: it is removed again.
      {{fail_call(FileOp::Write, 1, ENOSPC)}, "FILE_WRITE_ERROR"},
      {{fail_call(FileOp::Write, 1, EIO)}, "FILE_WRITE_ERROR"},
      // Part of the bytes already reached the file when a later write fails.
      {{short_write(1, 3), fail_call(FileOp::Write, 2, ENOSPC)}, "FILE_WRITE_ERROR"},
      {{short_write(1, 3), fail_call(FileOp::Write, 2, EIO)}, "FILE_WRITE_ERROR"},
      // A write that makes no progress would be retried for ever; it fails without an errno.
      {{short_write(1, 0)}, "FILE_WRITE_ERROR"},
      {{short_write(1, 3), short_write(2, 0)}, "FILE_WRITE_ERROR"},
      // Short writes go on where they stopped: every byte lands once, in order.
      {{short_write(1, 3), short_write(2, 1), short_write(3, 7)}, nullptr},
      // An interrupted write is repeated, not reported.
      {{fail_call(FileOp::Write, 1, EINTR)}, nullptr},
      // With delayed allocation the disk fills up only when the data are flushed.
      {{fail_call(FileOp::Fsync, 1, ENOSPC)}, "FILE_WRITE_ERROR"},
      {{fail_call(FileOp::Fsync, 1, EIO)}, "FILE_WRITE_ERROR"},
      // Network file systems report lost writes at close.
      {{fail_call(FileOp::Close, 1, EIO)}, "FILE_WRITE_ERROR"},
      {{fail_call(FileOp::Close, 1, ENOSPC)}, "FILE_WRITE_ERROR"},
      // Without the folder open its new name cannot be flushed, so the file is not known to
      // survive a crash: it goes, and the folder's errno is the answer.
      {{fail_call(FileOp::Open, 2, EACCES)}, "FILE_PERMISSION_DENIED"},
      {{fail_call(FileOp::Fsync, 2, ENOSPC)}, "FILE_WRITE_ERROR"},
      {{fail_call(FileOp::Fsync, 2, EIO)}, "FILE_WRITE_ERROR"},
      // File systems that cannot flush a folder say EINVAL; there is nothing more to do.
      {{fail_call(FileOp::Fsync, 2, EINVAL)}, nullptr},
      // The folder was only opened for reading: its close cannot lose anything.
      {{fail_call(FileOp::Close, 2, EIO)}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.faults));
    TempDir dir;
    const std::string target = dir.file("out.csv");
    ScopedFileFaults faults(c.faults);
    auto r = write_new_file(target, kBytes);
    EXPECT_TRUE(faults.all_fired()) << describe(faults.calls());
    if (c.code == nullptr) {
      ASSERT_TRUE(r) << r.error().code;
      EXPECT_EQ(read(target), kBytes);
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.csv"});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
  }
}

TEST(WriteNewFile, FailedCleanupNeverHidesTheFailure) {
  // The removal after a failure fails as well (EBUSY, which would read "FILE_IN_USE"): the
  // answer stays the first failure's, and above all it is never a success.
  struct Case {
    FileFault first;
    const char* code;
  };
  const Case cases[] = {
      {fail_call(FileOp::Write, 1, ENOSPC), "FILE_WRITE_ERROR"},
      {fail_call(FileOp::Fsync, 1, EIO), "FILE_WRITE_ERROR"},
      {fail_call(FileOp::Close, 1, EIO), "FILE_WRITE_ERROR"},
      {fail_call(FileOp::Open, 2, EACCES), "FILE_PERMISSION_DENIED"},
      {fail_call(FileOp::Fsync, 2, EIO), "FILE_WRITE_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe({c.first}));
    TempDir dir;
    ScopedFileFaults faults({c.first, fail_call(FileOp::Unlink, 1, EBUSY)});
    auto r = write_new_file(dir.file("out.csv"), kBytes);
    EXPECT_TRUE(faults.all_fired()) << describe(faults.calls());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
  }
}

TEST(MapIoError, ErrnoToCodeByDirection) {
  struct Case {
    int err;
    const char* read;
    const char* write;
  };
  const Case cases[] = {
      {EBUSY, "FILE_IN_USE", "FILE_IN_USE"},
      {EWOULDBLOCK, "FILE_IN_USE", "FILE_IN_USE"},
      {ETXTBSY, "FILE_IN_USE", "FILE_IN_USE"},
      {ENOENT, "FILE_NOT_FOUND", "FILE_NOT_FOUND"},
      {ENOTDIR, "FILE_NOT_FOUND", "FILE_NOT_FOUND"},
      {EACCES, "FILE_PERMISSION_DENIED", "FILE_PERMISSION_DENIED"},
      {EROFS, "FILE_PERMISSION_DENIED", "FILE_PERMISSION_DENIED"},
      {EEXIST, "FILE_EXISTS", "FILE_EXISTS"},
      {EISDIR, "FILE_EXISTS", "FILE_EXISTS"},
      {ENAMETOOLONG, "INVALID_PATH", "INVALID_PATH"},
      {ENOSPC, "FILE_READ_ERROR", "FILE_WRITE_ERROR"},
      {EFBIG, "FILE_READ_ERROR", "FILE_WRITE_ERROR"},
      {0, "FILE_READ_ERROR", "FILE_WRITE_ERROR"},  // a write that stopped short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_io_error(c.err, IoDirection::Read), c.read) << c.err;
    EXPECT_EQ(map_io_error(c.err, IoDirection::Write), c.write) << c.err;
    EXPECT_EQ(map_write_error(c.err), c.write) << c.err;
  }
}

}  // namespace
}  // namespace quillance::output::output_file_test
