// Writes Nero images for tests from a BIN/CUE's sectors, as the published layout of the
// format describes them: the sectors, a table of big-endian chunks, and a footer naming where
// the table starts. Version 1 ends in "NERO" and a 32-bit offset and lists tracks in ETNF
// (written a track at a time) or DAOI and CUES (written at once, cue times as BCD minutes,
// seconds and frames); version 2 ends in "NER5" and a 64-bit offset, with ETN2 or DAOX and
// CUEX (cue addresses as LBAs). A TAO image leaves out each track's pregap; a DAO image stores
// them, track 1's 150 sectors included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cif_builder.h"

namespace nrg {

using cif::Buf;

enum class Kind { Tao, Dao };

struct Options {
    Kind kind = Kind::Dao;
    int version = 2;
    // Bytes a sector takes in the image: 2336 (without sync and header), 2352, or 2448 (2352
    // and 96 bytes of subchannel, see subchannel_byte).
    int sector = 2352;
};

// A track of the BIN: where its INDEX 00 (or -1) and INDEX 01 are, in the BIN's sectors.
struct BinTrack {
    std::int64_t index0 = -1;
    std::int64_t index1 = 0;
    bool audio = false;
};

// The tracks of a cue sheet of one FILE of raw 2352-byte sectors; throws std::runtime_error
// on any other.
std::vector<BinTrack> tracks_of_cue(const std::string& cue_text);

struct Chunk {
    std::string id; // four characters
    Buf data;
};

// An image before it is put together: its sectors, and the chunks that follow them (END!
// included), which tests may change first.
struct Parts {
    Buf sectors;
    std::vector<Chunk> chunks;
    int version = 2;
};

Parts make_parts(const Buf& bin, const std::vector<BinTrack>& tracks, const Options& options);
// The image file: the sectors, each chunk (id, 32-bit length, data), the footer.
Buf assemble(const Parts& parts);
// Where each chunk starts in the file that `assemble` writes, in the order of parts.chunks.
std::vector<std::int64_t> chunk_positions(const Parts& parts);

inline Buf write_nrg(const Buf& bin, const std::vector<BinTrack>& tracks, const Options& options) {
    return assemble(make_parts(bin, tracks, options));
}

// Byte i of the subchannel the writer puts after the sector at disc address `address`.
std::uint8_t subchannel_byte(std::int64_t address, std::size_t i);

// Where track 1's first sector starts in such an image: a DAO image stores its 150-sector
// pregap first.
std::int64_t track1_offset(const Options& options);

} // namespace nrg
