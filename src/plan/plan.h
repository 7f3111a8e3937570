// The write plan of an update run: every record the run will rewrite, with its bytes before
// and after, built by one code path for both formats before anything is written. The log,
// the write-back, its rollback and the dry run all read it; the PBC viewer decodes the
// disc through it to show what a run would leave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/state.h"
#include "image/disc.h"
#include "platform/console.h"

namespace pbc {

// Where the run found the control records of track 1 (record positions and sector numbers).
struct ControlPlaces {
    std::int64_t info = 0, entries = 0, lot = 0, psd = 0;
    std::int64_t info_lsn = 0, psd_lsn = 0;
    // A Super Video CD's INFO.SVD, ENTRIES.SVD, LOT.SVD and PSD.SVD (locate_any_control only).
    bool svcd = false;
};

// One record to be rewritten: its labels on screen and in the log, the record before and
// after, and the bytes the image's file receives for it.
struct Rewrite {
    std::string screen_line;
    std::string log_line;
    std::int64_t pos = 0;
    Record original{};
    Record updated{};
    SectorWrite write;
};

struct WritePlan {
    std::vector<Rewrite> rewrites;
    // The start of track 2, which the run prints as the length of track 1.
    std::int64_t track2 = 0;
};

// Opens track 1 and finds the control records: the walk of the container or cue sheet, the
// volume check, the INFO.VCD search, the PSD size and ENTRIES.VCD checks. Refuses (246)
// a disc that is not a usable Video CD, with the messages of the update run.
ControlPlaces locate_control(State& st, DiscImage& disc, Console& con);
// The same for the readers and --apply, which take a Super Video CD too: where no INFO.VCD is
// found, INFO.SVD ("SUPERVCD") and the SVCD records after it, checked as the Video CD's are
// (the ENTRIES.SVD signature, a PSD size that is not zero), with their own refusals (246).
ControlPlaces locate_any_control(State& st, DiscImage& disc, Console& con);

// Rebuilds PSD.VCD, INFO.VCD, ENTRIES.VCD and LOT.VCD, and the directory and extended PBC
// where the disc has them, into the plan; refuses (246) what cannot be rebuilt. `bin_cue`
// (an image of data files, any format but CIF): entry points keep their numbers across the
// rebuild and so must keep their tracks.
WritePlan build_plan(State& st, DiscImage& disc, const ControlPlaces& at, bool bin_cue);

} // namespace pbc
