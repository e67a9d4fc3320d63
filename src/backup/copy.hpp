#pragma once
// The pieces backup and restore share: SQLite's online copy between two connections, the test
// seam's points, and the side files SQLite keeps beside a database.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "state/app_state.hpp"

namespace quillance::backup::detail {

// Copies the main database of `from` into the main database of `to`, 100 pages per step, as
// one write transaction of `to`: it ends complete or leaves `to` as it was. With `retry_busy`,
// a step that finds a database busy or locked is tried again after 10 ms, for at most 5 s.
// `point` names the seam's point checked before every step. Failures: the storage code of
// the failing step, or the seam's code.
core::Status online_copy(core::Connection& from, core::Connection& to, bool retry_busy, std::string_view point);

// Copies the state's database into `to` as online_copy does, and meanwhile runs `beside` on this
// thread: a copy waits on the disk for much of its time, which a whole reading of the live file
// (its digest) can fill. The copy then reads through a connection of its own on the live file,
// inside a read transaction opened here, so that it holds the rows the state's connection sees
// now; a caller that must know nothing was committed meanwhile compares content marks around the
// call. A file that cannot lend such a connection is copied through the state's own connection,
// without `beside`; a caller that must know whether it ran has it say so.
core::Status copy_live_beside(state::AppState& state, core::Connection& to, std::string_view point,
                              const std::function<void()>& beside);

// Brings what was written to a file down to the disk (fsync through the platform's file calls) on
// a thread of its own, while the caller goes on with work that only reads the file: its pages
// are read from memory whether or not they have reached the disk yet, so a check of a new copy
// need not wait for the disk first. `wait` answers the flush: 0, or the errno of its failure. A
// thread that cannot be started flushes in place; the destructor waits.
class FlushBeside {
 public:
  explicit FlushBeside(int fd);
  FlushBeside(const FlushBeside&) = delete;
  FlushBeside& operator=(const FlushBeside&) = delete;
  ~FlushBeside();
  int wait();

 private:
  void flush();
  int fd_;
  int error_ = 0;
  std::thread thread_;
};

// Tells the sink of this thread, if any, which step starts.
void announce(std::string_view phase);

// The seam: success unless a test's hook answers otherwise at this point.
core::Status at_point(std::string_view point);

inline constexpr std::array<std::string_view, 3> kSideSuffixes = {"-wal", "-shm", "-journal"};

// Opens a database file this operation created itself: read-write, no URI names, never through
// a link; SQLite's failure as its storage code.
core::Result<core::Connection> open_own_file(const std::string& path, bool read_only);

// Runs a pragma that answers one text row and returns that text.
core::Result<std::string> pragma_text(core::Connection& db, std::string_view sql);

}  // namespace quillance::backup::detail
