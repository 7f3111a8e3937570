// Keeping the undo journal of a run: deciding what it holds when an earlier journal is
// there, writing it durably before the image is touched, marking it complete, and taking
// it back when the run's writes were rolled back; and applying it with --undo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/console.h"
#include "platform/file.h"

namespace pbc {

struct JournalPlan {
    std::string path;
    // False when the run changes nothing that the journal does not already hold.
    bool write = false;
    std::vector<std::uint8_t> bytes;
    // The journal that was there before, put back if the run's writes are rolled back.
    std::optional<std::vector<std::uint8_t>> previous;
};

// The journal of a run on `data` (the file the run writes, named `data_path`) that will
// make `writes` (their `original` is what the file holds now). `image` is the name the
// user gave, for the messages. Refuses (246) when an earlier journal is incomplete,
// damaged, belongs to another image, or describes other contents than the file now has.
// An earlier journal is kept open (and locked) in `held` for the rest of the run.
JournalPlan prepare_journal(const std::string& image, const std::string& data_path, File& data,
                            const std::vector<JournalEntry>& writes, File& held);

// Writes the journal under a temporary name, syncs it, renames it into place and syncs its
// folder; ends the run (255) when it cannot, with a hint at --no-undo.
void write_journal(const JournalPlan& plan);
// Marks the written journal complete (`state` kJournalComplete or kJournalUnverified) and
// syncs it.
bool mark_journal(const JournalPlan& plan, std::uint32_t state);
// After the run's writes were rolled back: removes the journal, or puts back the one that
// was there before.
void withdraw_journal(const JournalPlan& plan);

// pbcmend --undo: restores the sectors that the journal of `image` (whose data lies in
// `data_path`, open and locked as `data`) records and removes the journal, which stays open
// in `held` meanwhile.
void undo_from_journal(const std::string& image, const std::string& data_path, File& data,
                       Console& con, File& held);

} // namespace pbc
