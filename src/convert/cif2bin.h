// Conversion of a CIF image into a BIN/CUE image: the whole disc in disc order as raw
// 2352-byte sectors, and a cue sheet that says where each track starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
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
    // The program's name, in its messages and progress.
    const char* program = "cif2bin";
};

// What a conversion is asked for: the CIF image, the cue sheet to write (its BIN beside it,
// see bin_path_for), and whether existing outputs are to be replaced.
struct ConvertJob {
    std::string in, cue;
    bool force = false;
    // img2bin: the pregaps that the image leaves out are written into the BIN as empty
    // sectors (INDEX 00) instead of as PREGAP lines.
    bool store_pregaps = false;
};

// The BIN written beside the cue sheet `cue` (a name ending in .cue, in any case): the same
// base name, ".bin", or ".BIN" for ".cue" in another case.
std::string bin_path_for(const std::string& cue);

// Converts `job.in` into `job.cue` and its BIN, printing the summary on `env.out`; ends the
// run (RunEnd) on any failure, with no output left behind: both outputs are in place when
// it returns, or neither is (the old ones, with --force, as they were).
void convert_image(const ConvertJob& job, ConvertEnv& env);

// What a converter writes: the sectors of the BIN, made in disc order, and its cue sheet.
struct BinContent {
    // The files of the input image: no output may be one of them (the first is the image).
    std::vector<std::string> inputs;
    std::int64_t sectors = 0; // in the BIN
    std::size_t tracks = 0;
    // The cue sheet of a BIN named `bin_name`.
    std::function<std::string(const std::string& bin_name)> cue;
    // Makes every sector of the BIN in order: `next` gives the next one, all zeros, to fill.
    // Adds to `unheld` the sectors that the image counts but does not hold, made as empty
    // sectors. Ends the run (RunEnd) when the image cannot be read; may run on a thread of
    // its own.
    std::function<void(const std::function<Bytes()>& next, std::int64_t& unheld)> make;
    // Said after the summary when not empty.
    std::string note;
};

// Writes `content` as `job.cue` and its BIN, under temporary names that are synced and
// renamed into place (both, or neither), and prints the summary on `env.out`; refuses an
// output that is a file of the input, or that exists without `job.force`.
void write_converted(const ConvertJob& job, ConvertEnv& env, const BinContent& content);

// Checks the journal of the image `in`, whose file that runs write is `data` (named
// `data_path`): an unfinished run is refused as a mend refuses it; any other finding is noted
// on `env.err` and the conversion goes on.
void check_input_journal(const std::string& in, const std::string& data_path, File& data,
                         const ConvertEnv& env);

} // namespace pbc
