// Access to the CIF container (signature test, chunk walk, sector addressing, track
// lengths) and the steps that BIN/CUE images share with it: exact reads, the volume check
// and the search for the INFO.VCD record.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"
#include "common/result.h"
#include "common/state.h"
#include "image/cif_table.h"
#include "image/disc.h"
#include "platform/console.h"
#include "platform/file.h"

namespace pbc {

inline constexpr std::size_t kChunkHeadSize = 12;
inline constexpr std::size_t kTailHeadSize = 22;
inline constexpr int kSearchRecords = 300;
// Where a Video CD keeps INFO.VCD: sector 150 of track 1 (00:04:00).
inline constexpr std::int64_t kInfoSector = 150;

bool tag_is(CBytes raw, std::size_t off, const char (&tag)[5]);

// Reads exactly buf.size() bytes; false on a short or failed read.
bool read_exact(File& f, Bytes buf);

// True when a file's first bytes carry "RIFF1" at 0 or "imag" at 8.
bool has_cif_signature(CBytes first32);
// Refuses (246) a file whose first bytes carry neither "RIFF1" at 0 nor "imag" at 8.
Status check_signature(CBytes first32);

// Each step below refuses an image it cannot use with the failure the run ends with.

// Walks the chunk heads: sets TailOff, entryno and track1beg and runs the volume check.
Status skip_head(State& st, File& fd, Console& con);
// The two halves of that walk, around the volume check: the chunk heads up to the "ofs "
// chunk (TailOff and entryno), then the track table up to track 1's first item (track1beg).
Status walk_chunk_heads(State& st, File& fd);
Status find_track1(State& st, File& fd);

// Where the image holds sector `SectorNo` of track 1: the file position and size of its
// record, or that the image counts it but holds no bytes for it, or neither.
struct SectorSpot {
    enum Kind { None, Unstored, Stored } kind = None;
    std::int64_t pos = 0;
    std::int64_t size = 0;
};
SectorSpot locate_sector(const State& st, File& rfd, std::int64_t SectorNo);
// The same, for a container whose track table starts at `tail_off`.
SectorSpot locate_sector(std::int64_t tail_off, File& rfd, std::int64_t SectorNo);
// Reads sector `SectorNo` of track 1 into `buffer` (at least 2332 bytes). Returns the read's
// count for a stored sector, 0 for an unstored one, -1 when the table ends first.
int GetSectorData(const State& st, File& rfd, std::int64_t SectorNo, Bytes buffer);
// Length of the next track of the table, in sectors, plus the track gap.
Result<std::int64_t> GetStart(File& fd);

// Volume check of sector 16 of track 1, read through the sector lookup.
Status GetISO(State& st, File& fd, Console& con);
// The checks of that volume descriptor, once its data bytes are in ISO_primary.
Status check_volume(const State& st, Console& con);
// Finds the INFO.VCD record among the first 300 records of track 1 and leaves the file there.
Status local_entry(State& st, File& fd);
// The same search through a disc's layout; a disc that cannot hold INFO.VCD's sector is
// refused in its own terms.
Status local_entry(State& st, DiscImage& disc);
// The search for a Super Video CD's INFO.SVD ("SUPERVCD", version 1) among the first 300
// records, which leaves the file there. local_entry refuses such a disc (246) naming it.
Status local_svcd_entry(State& st, DiscImage& disc);

// The starts of the tracks after track 1 as the track table counts them: track 2 after the
// length of track 1 and the gap, each later one after the track before it.
Result<EntryPlan> cif_track_starts(State& st, File& fd);
// The same, for a container whose track table starts at `tail_off` and whose chunk walk
// counted `listed` tracks after track 1.
Result<EntryPlan> cif_track_starts(std::int64_t tail_off, int listed, File& fd);

} // namespace pbc
