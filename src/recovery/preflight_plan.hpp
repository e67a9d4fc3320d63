#pragma once
// Whether opening the data folder would write anything, read from the files as they stand
// without leaving a trace: only an opening that writes is rehearsed on copies.
#include <string>
#include <vector>

#include "recovery/data_folder.hpp"

namespace quillance::recovery {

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

// `files`: the relative names the preflight found, side files included.
OpeningPlan plan_opening(const DataFolder& folder, const std::vector<std::string>& files, bool has_ledger);

}  // namespace quillance::recovery
