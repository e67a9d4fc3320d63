#pragma once
// The marks that let a second preflight, and the real opening after it, take a rehearsal's
// answers instead of finding them again. A start-up runs the preflight twice, and when nothing
// was written in between (every write moves a file's change time, and a commit the header or the
// log) the second rehearsal would copy and open the same bytes again to the same answer. The
// real opening then need not verify the database the rehearsal verified either, and its first
// gate may take the digest the rehearsal took.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_stamp.hpp"
#include "recovery/data_folder.hpp"

namespace quillance::recovery {

// One file as fstat showed it, with its first bytes (SQLite's change counter in a database's
// header, the salts of a write-ahead log's).
inline constexpr std::size_t kHeadBytes = 100;
struct FileMark {
  std::string name;  // relative to the data folder
  platform::FileStamp stamp;
  std::string head;
  // A write-ahead or journal file's whole content, hashed: what SQLite reads of it, whatever its
  // change time says (opening a database as root re-owns its write-ahead file, which moves that).
  std::string content;
  bool operator==(const FileMark&) const = default;
};

// What a rehearsal that passed saw and established: the data folder and its files just before
// it, and the digest it took of its database copy before its first gate, when it took one (it
// settled a pending event on a database its opening had not written).
struct PassedRehearsal {
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::vector<FileMark> files;
  std::string digest;
  // The same files: the digest is what the files give, so it is not compared.
  bool same_files(const PassedRehearsal& other) const {
    return folder_device == other.folder_device && folder_inode == other.folder_inode && files == other.files;
  }
};

// The mark of the open file `fd`, named `name`; none when it cannot be read.
std::optional<FileMark> mark_file(const std::string& name, int fd);

// True when the database file and its side files are still, to their identity, size, times and
// first bytes, those `passed` copied and verified: the real opening may then take the database as
// verified. Called under the data-folder lock, after the preflight, just before the real opening.
bool rehearsal_verified_database(const DataFolder& folder, const std::optional<PassedRehearsal>& passed);

// What a passing rehearsal established about the opening of its copies, for the real opening's
// first gate: the digest of the database as copied, taken just before its first gate settled a
// pending event (whose comparison of the history passed with it). Given only while the database,
// its write-ahead and journal files, the ledger and its journal are still, to their identity,
// size, times and first bytes, those the rehearsal copied: the same bytes give the same answers.
struct RehearsedOpening {
  std::string digest;
};
std::optional<RehearsedOpening> rehearsed_opening(const std::string& data_dir, const PassedRehearsal& passed);

}  // namespace quillance::recovery
