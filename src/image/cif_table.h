// The track table of a CIF container, in one place: its track and item records, how many
// sectors an item counts and whether the image holds them, and where the tracks lie on the
// disc. The walks of the table (the sector lookup, the track lengths for ENTRIES.VCD, the
// search for track 1 and the BIN/CUE conversion) read it through these.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "image/sector_codec.h"
#include "platform/file.h"

namespace pbc {

inline constexpr std::size_t kTrackRecordSize = 22;
inline constexpr std::size_t kItemRecordSize = 16;
// Sectors between the end of one track and the start of the next.
inline constexpr std::int64_t kTrackGap = 152;
// The most tracks a disc can have.
inline constexpr int kMaxTracks = 99;

// A 16-byte item record of the track table.
struct CifItem {
    std::int32_t BegOff = 0;
    std::int32_t EndOff = 0;
    std::int32_t LogOff = 0;
    std::int32_t mode = 0;
};

// A 22-byte track record of the track table.
struct CifTrkInfo {
    std::array<std::uint8_t, 4> info{};
    std::int32_t BegOff = 0;
    std::int16_t Nitem = 0;
};

CifItem parse_item(CBytes raw);
CifTrkInfo parse_track(CBytes raw);
// True for the record of an audio track (tag "adio").
bool is_audio(const CifTrkInfo& rec);

// The next track record or item record of the table, read where the file stands: one read
// of exactly its size each. False on a short or failed read.
bool read_track_record(File& f, CifTrkInfo& out);
bool read_item_record(File& f, CifItem& out);

// Record size of an item: 2056 when mode is exactly 2, else 2332.
std::int64_t record_size(const CifItem& item);

// What an item counts: records stored at `file_pos` of the CIF image when EndOff lies past
// BegOff, else sectors that the image counts (up to LogOff) but does not hold.
struct CifSpan {
    std::int64_t file_pos = 0;
    std::int64_t record = 0; // bytes per stored record (2056 or 2332)
    std::int64_t stored = 0; // bytes the image holds for the span
    std::int64_t sectors = 0;
    bool held = true;
    // Bytes the item counts: EndOff - BegOff when held, else LogOff - BegOff; negative in
    // an item whose offsets run backwards.
    std::int64_t counted = 0;
};
CifSpan span_of(const CifItem& item);

struct CifTrack {
    bool audio = false;
    std::vector<CifSpan> spans;
    std::int64_t sectors = 0;
    // Disc addresses of the pregap (INDEX 00; equal to start for track 1) and of INDEX 01.
    std::int64_t gap_start = 0;
    std::int64_t start = 0;
};

// Lays tracks out on the disc one after another: track 1 at 00:02:00 (address 150), each
// later track kTrackGap sectors after the end of the one before it, its pregap in between.
// Both the ENTRIES.VCD rebuild and the BIN/CUE conversion take their addresses from here.
class DiscPlacer {
  public:
    // Where the next track placed starts (INDEX 01).
    std::int64_t next_start() const;
    // Places the next track, of `sectors` sectors, giving it its pregap start and start.
    void place(CifTrack& t);
    // Where the tracks placed so far end.
    std::int64_t end() const { return end_; }

  private:
    std::int64_t end_ = vcd::kPregapSectors;
    bool first_ = true;
};

// The track table as the BIN/CUE conversion takes it, read once from `tail_off` on: every
// track record that has items, with its spans, placed on the disc.
struct CifTable {
    enum class End {
        Table,         // a track record could not be read: the end of the table
        Unseekable,    // the table's start could not be reached
        CutShort,      // an item record could not be read: the table is cut short in a track
        NegativeSpan,  // an item whose offsets run backwards
        TooManyTracks, // more than kMaxTracks tracks
    };
    std::vector<CifTrack> tracks;
    // Why the reading stopped; at anything but the end of the table it stopped right after
    // the record that ended it, and `tracks` holds the tracks up to there.
    End end = End::Table;
    // Where the last track placed ends on the disc.
    std::int64_t disc_end = 0;
};
CifTable read_cif_table(File& f, std::int64_t tail_off);

} // namespace pbc
