// Conversion of any disc image that the tools read (a cue sheet, a cdrdao TOC file, a Nero,
// CloneCD or Alcohol image, a CIF image) into a BIN of raw 2352-byte sectors and its cue
// sheet, with every sector as the image holds it and every track at the same disc address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "convert/cif2bin.h"
#include "image/track_map.h"

namespace pbc {

// A run of consecutive sectors of the BIN, all made the same way.
struct BinPiece {
    std::int64_t address = 0; // disc address of its first sector
    std::int64_t sectors = 0;
    // Where the image stores them (`file` indexes TrackMap::files), or -1 when it counts them
    // without holding them: they are written as empty sectors.
    int file = -1;
    std::int64_t offset = 0;
    SectorLayout layout = SectorLayout::Raw;
    TrackType type = TrackType::Mode2;
};

// A track as the converted cue sheet writes it.
struct BinTrack {
    int number = 0;
    TrackType type = TrackType::Mode2;
    std::int64_t pregap = 0;  // sectors before it that the BIN leaves out (PREGAP)
    std::int64_t index0 = -1; // BIN sector of its INDEX 00 (-1: none)
    std::int64_t index1 = 0;  // BIN sector of its INDEX 01
};

struct BinPlan {
    std::vector<BinPiece> pieces; // in disc order: the BIN, sector by sector
    std::vector<BinTrack> tracks;
    std::int64_t sectors = 0; // in the BIN
};

// The BIN of the disc that `map` (read from the image `path`) describes: each track's
// pregap, where the image stores it, as INDEX 00 sectors, and where it does not as a PREGAP
// (or, with `store_pregaps`, as INDEX 00 sectors written empty); the track from its start to
// the next one's pregap. Refuses (246) an image with a track of
// 2048-byte sectors (no raw sector can be made of them), tracks that run backwards, and a
// 2336-byte sector beyond the last disc address a header can carry.
Result<BinPlan> plan_bin(const TrackMap& map, const std::string& path, bool store_pregaps = false);

// The cue sheet of `plan` for a BIN named `bin_name`.
std::string plan_cue_text(const BinPlan& plan, const std::string& bin_name);

// Converts the image `job.in`, of whatever kind its content says, into `job.cue` and its BIN
// as convert_image does (a CIF image through it); ends the run (RunEnd) on any failure, with
// no output left behind. Refuses (246) what the disc layer refuses: a raw BIN without its cue
// sheet, a cooked or CHD image, an image of no known kind.
void convert_any_image(const ConvertJob& job, ConvertEnv& env);

} // namespace pbc
