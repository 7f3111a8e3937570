// Conversion of a CIF image into a BIN/CUE image: the whole disc in disc order as raw
// 2352-byte sectors, and a cue sheet that says where each track starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/state.h"
#include "platform/console.h"
#include "platform/file.h"

namespace pbc {

// A stretch of one track: stored records at `file_pos` of the CIF image, or sectors that
// the image counts but does not hold.
struct CifSpan {
    std::int64_t file_pos = 0;
    std::int64_t record = 0; // bytes per stored record (2056 or 2332)
    std::int64_t stored = 0; // bytes the image holds for the span
    std::int64_t sectors = 0;
    bool held = true;
};

struct CifTrack {
    bool audio = false;
    std::vector<CifSpan> spans;
    std::int64_t sectors = 0;
    // Disc addresses of the pregap (INDEX 00; equal to start for track 1) and of INDEX 01.
    std::int64_t gap_start = 0;
    std::int64_t start = 0;
};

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
};

// Runs `cif2bin` on `args` (args[0] is the program name); returns the exit status.
int run_cif2bin(const std::vector<std::string>& args, ConvertEnv& env);

} // namespace pbc
