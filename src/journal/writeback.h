// Putting a run's sectors into the image and reading them back: the steps around the undo
// journal, which a failed write or a record that does not read back leaves in a state that
// --undo can always lead back from.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "journal/journal.h"
#include "journal/keeper.h"
#include "platform/file.h"

namespace pbc {

// Writes the new bytes of `writes` into `img` (named `path`) and syncs it. On any failure
// puts back the bytes each record had before this run (those written so far), syncs, and
// fails (255), first withdrawing `journal` (when there is one) if that put-back worked;
// else the journal stays, incomplete, and the message says to run --undo on `image` (the
// name the user gave).
Status write_back(File& img, const std::vector<JournalEntry>& writes, const std::string& path,
                  const std::string& image, const JournalPlan* journal);

// Reads every record of `writes` back and compares it with what was meant to be written;
// on a mismatch marks `journal` (when there is one) unverified, for --undo, and fails (255).
Status verify(File& img, const std::vector<JournalEntry>& writes, const std::string& path,
              const JournalPlan* journal);

} // namespace pbc
