#pragma once
// The preflight's checks of the data folder's files: which files an opening reads (the database,
// the checkpoints, the ledger, each with its side files), that each is safe to open and what it
// claims to be, and the folders a first start cut short leaves, which need no rehearsal.
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/verified_open.hpp"
#include "recovery/data_folder.hpp"

namespace quillance::recovery {

// The data folder's files as the preflight holds them until its end.
struct HeldFiles {
  // Relative names, in the order they were found: the database, the checkpoints, the ledger,
  // then the side files of each.
  std::vector<std::string> names;
  std::vector<platform::UniqueFd> fds;  // each file of `names`, open, in the same order
  bool has_recovery = false;            // the folder holds a `recovery` folder
  bool has_ledger = false;
  platform::UniqueFd recovery;     // the `recovery` folder, held
  platform::UniqueFd ledger_lock;  // the ledger held without write sharing, standing in for the lock
};

// Lists the data folder held as `data_fd` and checks and opens its files, holding each with
// write sharing when `write_sharing` (the folder is covered by a lock). None when there is
// nothing to rehearse: a folder holding no more than the lock file, or what a first start cut
// short left; the first failure's code otherwise.
core::Result<std::optional<HeldFiles>> hold_folder_files(const DataFolder& folder, int data_fd, bool write_sharing);

}  // namespace quillance::recovery
