// The ISO 9660 directory of track 1, as far as a Video CD's control files need it: the root
// directory named by the primary volume descriptor, and the files of its VCD/ and EXT/
// directories with the places of their directory records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/sector.h"

namespace pbc {

using IsoSector = std::array<std::uint8_t, kDataSize>;

// Reads the 2048 data bytes of sector `lsn` of track 1; false when the image does not hold
// them.
using IsoReader = std::function<bool(std::int64_t lsn, IsoSector& data)>;

// One directory record: the file's identifier (without its ";1" version), where its data
// lies, and where the record itself lies (directory sector and byte offset in its data).
struct IsoEntry {
    std::string name;
    bool directory = false;
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
    std::int64_t record_lsn = 0;
    std::size_t record_offset = 0;
};

// The records of the directory at `extent` of `size` bytes, without "." and "..". Nothing
// when a sector cannot be read or a record is malformed (a length that runs past its sector,
// both-byte-order fields that disagree, a directory larger than 64 sectors).
std::optional<std::vector<IsoEntry>> read_iso_directory(const IsoReader& read, std::uint32_t extent,
                                                        std::uint32_t size);

// The control files of a Video CD, each found in its directory when it is there.
struct VcdFiles {
    std::optional<IsoEntry> info, entries, lot, psd; // in VCD/ (a Super Video CD's in SVCD/)
    std::optional<IsoEntry> psd_x, lot_x;            // in EXT/ (never on a Super Video CD)
    std::optional<IsoEntry> tracks, search;          // SVCD/TRACKS.SVD, SVCD/SEARCH.DAT
};

// Finds the control files through the root directory that the primary volume descriptor
// (its 2048 data bytes, `pvd`) names. Anything unreadable or malformed leaves the files of
// that directory out. `svcd`: a Super Video CD's, SVCD/INFO.SVD, ENTRIES.SVD, LOT.SVD,
// PSD.SVD, TRACKS.SVD and SEARCH.DAT.
VcdFiles find_vcd_files(const IsoReader& read, CBytes pvd, bool svcd = false);

// The files of the directory `name` of the root directory (MPEGAV, SEGMENT); nothing when
// it is not there or cannot be read.
std::vector<IsoEntry> files_of_root_directory(const IsoReader& read, CBytes pvd,
                                              std::string_view name);

// A run of sectors of track 1: `count` sectors from `first`.
struct IsoSpan {
    std::int64_t first = 0;
    std::int64_t count = 0;
};

// Every run of sectors that the volume uses: the volume descriptors from sector 16 up to and
// with the terminator, the path tables, and the extent of each directory and file that the
// tree from the root lists (files in later tracks included). Nothing when the volume cannot
// be walked whole: a sector that cannot be read, a malformed record or descriptor, no
// terminator among the first 16 descriptors, a directory that the walk meets twice (a loop)
// or deeper than 8 levels, more than 512 directories or 1024 directory sectors.
std::optional<std::vector<IsoSpan>> iso_used_sectors(const IsoReader& read, CBytes pvd);

// The sectors that the file whose extent starts at `extent` and owns `owned` sectors may
// fill when it is rewritten: up to the first sector after its start that a span of `used`
// takes (the file's own span, `owned` sectors from `extent`, is left out), or up to `end`,
// whichever comes first, at most `most`. `owned` when that is less, or when a span of
// `used` overlaps the file's own sectors: a damaged volume grants no more than the file has.
std::uint32_t iso_file_room(const std::vector<IsoSpan>& used, std::int64_t extent,
                            std::uint32_t owned, std::int64_t end, std::uint32_t most);

// Writes `size` into the data length fields (both byte orders) of the directory record at
// `offset` of a directory sector's data bytes.
void set_iso_data_length(Bytes sector_data, std::size_t offset, std::uint32_t size);

} // namespace pbc
