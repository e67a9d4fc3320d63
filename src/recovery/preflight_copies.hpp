#pragma once
// The private folder a rehearsal works in and the copies put into it: where it goes, how it is
// named and made owner-only, how the files are copied, and how it is removed, together with
// those that a rehearsal cut short left behind.
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/verified_open.hpp"

namespace quillance::recovery {

// Created new and owner-only, removed with its content when it goes out of scope; a failure to
// remove it never changes the preflight's answer.
class CopyFolder {
 public:
  CopyFolder() = default;
  CopyFolder(const CopyFolder&) = delete;
  CopyFolder& operator=(const CopyFolder&) = delete;
  ~CopyFolder() { remove(); }

  // `owner` names the data folder the copies are of (see owner_tag).
  core::Status create(int parent_fd, const std::string& parent, const std::string& owner);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Removes the folder; true when nothing of it is left.
  bool remove();

  // The folder holds what the preflight put there and what SQLite and the gate made beside it:
  // plain files and the one "recovery" folder.
  static bool remove_content(int dir_fd);

 private:
  int parent_fd_ = -1;
  std::string name_;
  std::string path_;
  platform::UniqueFd fd_;
};

// Copies the whole content of `from` into the new file `name` of the folder: a shared-extent
// clone where the file system offers one, else copy_file_range, else plain reads and writes;
// then flushed to disk.
core::Status copy_into(int from, int folder_fd, const std::string& name);

// Where the copies go: beside the data folder when its parent is on the same file system and
// takes a new folder, else inside the data folder itself. Never the system's temporary folder,
// which is often in memory and smaller than the database.
struct CopyPlace {
  platform::UniqueFd fd;
  std::string path;
};
std::optional<CopyPlace> copy_place(const std::string& data_dir, int data_fd);

// The start of the names of one data folder's copy folders: the prefix, then the folder's inode
// number in hexadecimal and a hyphen. Copies always sit on the data folder's own file system
// (beside it or in it), where that number tells it apart from every other data folder. Empty
// when the folder cannot be read.
std::string owner_tag(int data_fd);

// Removes the copy folders of earlier rehearsals of this data folder that a crash left where the
// new one goes: each holds a whole database, and nothing else would ever remove it. Only a caller
// holding the data-folder lock may do this, since every rehearsal of the folder runs under it.
// Best effort: what cannot be removed stays, and never stops the start-up.
void sweep_stale_copies(int place_fd, const std::string& owner);

}  // namespace quillance::recovery
