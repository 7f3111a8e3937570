// Keeping the undo journal of a run: deciding what it holds when an earlier journal is
// there, writing it durably before the image is touched, marking it complete, and taking
// it back when the run's writes were rolled back; and applying it with --undo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/lock.h"
#include "common/result.h"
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

// What the journal beside an image says about a run on it, as the checks before the run's
// first write find it.
struct JournalFinding {
    // The journal's bytes; nothing when there is none (or it is the image itself).
    std::optional<std::vector<std::uint8_t>> bytes;
    // What they hold, once they could be parsed.
    Journal journal;
    // Empty when a run may go ahead. Else why not: as a run refuses it (246), and as a
    // listing warns of it (without "warning: ").
    std::string refusal;
    std::string warning;
    // The problem is an earlier run that did not finish: the image may be half written.
    bool unfinished = false;
};

// Reads and checks the journal of the image in `data` (the file runs write, named
// `data_path`; `image` is the name the user gave, for the messages): an earlier run that did
// not finish, a journal that is damaged, that is the image itself, that belongs to another
// image, or that describes other contents than the file now has. The journal is kept open in
// `held` for the rest of the run: for a run that writes (`access`), locked exclusively; for
// one that reads, read-only with a shared lock, and nothing is ever written. Fails (255) when
// the journal or the image cannot be read or another run holds the journal.
Result<JournalFinding> check_journal(const std::string& image, const std::string& data_path,
                                     File& data, File& held, Access access);

// The journal of a run on `data` that will make `writes` (their `original` is what the file
// holds now): refuses (246) what check_journal finds, and a journal that records one of the
// sectors with another size; fails as check_journal does. A dry run (`access` Read) makes the
// same checks and plan, reading only.
Result<JournalPlan> prepare_journal(const std::string& image, const std::string& data_path,
                                    File& data, const std::vector<JournalEntry>& writes, File& held,
                                    Access access = Access::Write);

// Writes the journal under a temporary name, syncs it, renames it into place and syncs its
// folder; fails (255) when it cannot, with a hint at --no-undo.
Status write_journal(const JournalPlan& plan);
// Marks the written journal complete (`state` kJournalComplete or kJournalUnverified) and
// syncs it.
bool mark_journal(const JournalPlan& plan, std::uint32_t state);
// After the run's writes were rolled back: removes the journal, or puts back the one that
// was there before; fails (255) as write_journal does when that cannot be written.
Status withdraw_journal(const JournalPlan& plan);

// pbcmend --undo: restores the sectors that the journal of `image` (whose data lies in
// `data_path`, open and locked as `data`) records and removes the journal, which stays open
// in `held` meanwhile. Refuses (246) a journal that cannot be used and fails (255) where a
// read, write or removal fails.
Status undo_from_journal(const std::string& image, const std::string& data_path, File& data,
                         Console& con, File& held);

} // namespace pbc
