// Conversion of a CIF image into a BIN/CUE image: the whole disc in disc order as raw
// 2352-byte sectors, and a cue sheet that says where each track starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/state.h"
#include "image/cif_table.h"
#include "platform/console.h"
#include "platform/file.h"

namespace pbc {

// The tracks of a CIF image as its track table lists them, with disc addresses: track 1 at
// 00:02:00, each later track 152 sectors after the end of the one before it. Refuses (246)
// an image that is not a usable CIF container.
std::vector<CifTrack> cif_disc_layout(State& st, File& img);

// The cue sheet of a converted disc whose BIN file is `bin_name`.
std::string cue_text(const std::vector<CifTrack>& tracks, const std::string& bin_name);

struct ConvertEnv {
    Console out;             // the summary
    std::FILE* err = stderr; // messages and progress
    bool progress = false;   // show progress on `err`
    // Shown after a refusal of an output that the command line may not replace.
    const char* usage = "";
};

// What a conversion is asked for: the CIF image, the cue sheet to write (its BIN beside it,
// see bin_path_for), and whether existing outputs are to be replaced.
struct ConvertJob {
    std::string in, cue;
    bool force = false;
};

// The BIN written beside the cue sheet `cue` (a name ending in .cue, in any case): the same
// base name, ".bin", or ".BIN" for ".cue" in another case.
std::string bin_path_for(const std::string& cue);

// Converts `job.in` into `job.cue` and its BIN, printing the summary on `env.out`; ends the
// run (RunEnd) on any failure, with no output left behind: both outputs are in place when
// it returns, or neither is (the old ones, with --force, as they were).
void convert_image(const ConvertJob& job, ConvertEnv& env);

} // namespace pbc
