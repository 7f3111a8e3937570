// The playback control of a disc as its readers take it: the volume, INFO.VCD, ENTRIES.VCD,
// LOT.VCD and the descriptors of PSD.VCD (and of EXT/PSD_X.VCD and EXT/LOT_X.VCD), decoded.
// The editor, the player model and the views all read this one description; inspect/decode.h
// fills it from an image. The PSD rebuild never uses it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "vcd/records.h"

namespace pbc {

// A hotspot area of an extended selection list: the corners (x1, y1) and (x2, y2); all
// zero for none.
struct PbcArea {
    std::uint8_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool empty() const { return x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0; }
    bool operator==(const PbcArea&) const = default;
};

// One descriptor. Links and selections are offsets in 8-byte units, as the disc has them.
struct PbcList {
    std::size_t unit = 0;  // where it starts, in 8-byte units
    std::size_t bytes = 0; // its size, padded to 8 bytes
    std::uint8_t type = 0;
    std::uint16_t lid = 0; // without the rejected bit
    bool rejected = false;
    std::uint16_t prev = vcd::kNoLink, next = vcd::kNoLink, ret = vcd::kNoLink;
    // Play lists.
    std::uint16_t playtime = 0;
    std::uint8_t wait = 0, autowait = 0;
    // Selection lists.
    std::uint8_t flags = 0, bsn = 0, loop = 0;
    std::uint16_t dflt = vcd::kNoLink, timeout = vcd::kNoLink;
    std::vector<std::uint16_t> selections;
    // The play items (a selection list has one, its background).
    std::vector<std::uint16_t> items;
    // An extended selection list's areas (and a Super Video CD's selection list's, where its
    // flags say it has them): prev, next, return, default, then one for each selection.
    std::vector<PbcArea> areas;
    // End lists: the disc to go on with (0: none) and the picture shown meanwhile (a play
    // item number, 0: none).
    std::uint8_t next_disc = 0;
    std::uint16_t change_picture = 0;

    bool is_menu() const { return type == vcd::kSelectionList || type == vcd::kExtSelectionList; }
};

struct PbcTable {
    bool present = false;
    std::string psd_name, lot_name;
    std::vector<PbcList> lists; // in the order they lie in the file
    // The used LOT slots: list ID and offset (8-byte units).
    std::vector<std::pair<int, std::uint16_t>> lot;
    std::uint32_t psd_bytes = 0; // decoded from
};

// The list of `t` that starts at `unit` (8-byte units); null where none does.
inline const PbcList* list_at(const PbcTable& t, std::uint16_t unit) {
    for (const PbcList& l : t.lists)
        if (l.unit == unit) return &l;
    return nullptr;
}

struct PbcEntry {
    int track = 0;
    std::int64_t address = 0; // sectors from 00:00:00
};

// A segment item as INFO.VCD and the directory describe it.
struct PbcSegment {
    std::uint8_t content = 0; // INFO.VCD's content byte
    // Its length in sectors, from SEGMENT/ITEMnnnn.DAT (never past the end of track 1); -1
    // when the directory does not say.
    std::int64_t sectors = -1;
    // The disc address of its first sector: where the directory's SEGMENT/ITEMnnnn.DAT starts,
    // else its place in the Segment Play Item Area (INFO.VCD's first segment address, then
    // kSegmentSectors for each segment item); -1 when neither says.
    std::int64_t first = -1;
    // How long it plays, in 1/75 s, where that is not its sectors: a Super Video CD's streams
    // are of variable rate, so its segment items are timed by their MPEG clock (the first and
    // last pack's). -1: by its sectors, as on a Video CD.
    std::int64_t time = -1;
};

// A file of the directory whose length runs past what the image holds for it.
struct PbcOverlong {
    std::string file;         // "MPEGAV/AVSEQ01.DAT", "SEGMENT/ITEM0001.DAT"
    std::uint32_t bytes = 0;  // the directory's data length
    std::int64_t sectors = 0; // in sectors
    int track = 0;            // the track that holds it
    std::int64_t from = -1;   // a segment item: the sector of track 1 where it starts
    std::int64_t held = 0;    // the sectors its track holds (from there), which the walk plays
};

// What a Super Video CD's SVCD/TRACKS.SVD and SVCD/SEARCH.DAT say, where it has them.
struct PbcSvcdFiles {
    bool tracks_present = false;
    int tracks_count = 0;                   // the MPEG tracks it counts
    std::vector<std::int64_t> playing_time; // each track's, in 1/75 s
    std::vector<std::uint8_t> track_content;
    bool search_present = false;
    int search_count = 0;                  // the scan points it counts
    int search_interval = 0;               // in half seconds
    std::vector<std::int64_t> scan_points; // disc addresses
};

struct PbcDisc {
    std::string volume_id;
    bool video_cd_20 = false;
    // A Super Video CD (INFO.SVD says "SUPERVCD"): its control files are SVCD/*.SVD, its
    // tracks MPEG2/AVSEQnn.MPG and its segment items SEGMENT/ITEMnnnn.MPG, MPEG-2 all.
    bool svcd = false;
    PbcSvcdFiles svcd_files;
    std::string album_id;
    int volume_count = 0, volume_number = 0;
    std::uint8_t status_flags = 0;
    std::uint32_t psd_size = 0;
    int max_lid = 0;
    int segments = 0;
    int offset_multiplier = 0;
    std::vector<PbcEntry> entries;
    PbcTable psd, psd_x;
    // The data length that the directory gives PSD.VCD, when the directory lists it.
    std::optional<std::uint32_t> directory_psd_size;
    // Where the tracks after track 1 start (track number, address), from the container or
    // the cue sheet.
    std::vector<TrackStart> tracks;
    // Track lengths in sectors, from MPEGAV/AVSEQnn.DAT (track nn + 1) where the directory
    // lists them, else from the image; never more than the image's track holds.
    std::map<int, std::int64_t> track_sectors;
    // How long a track plays, in 1/75 s, where that is not its sectors: a Super Video CD's
    // tracks by TRACKS.SVD's playing times (track n + 2 for its n-th time). The player's clock
    // reads these; the sectors are still what a play item reads from the disc.
    std::map<int, std::int64_t> track_time;
    // Segment items 1 to INFO.VCD's segment count.
    std::vector<PbcSegment> segment_items;
    // The track and segment files whose directory length the image cannot hold.
    std::vector<PbcOverlong> overlong;
};

// The lists of the PSD file `psd` (PSD.VCD or EXT/PSD_X.VCD) under the LOT `lot`, read as
// decode_disc reads them: in file order up to the end list, and any other a LOT slot names.
// `svcd`: PSD.SVD, whose selection lists may carry their areas (vcd::kSvcdAreaFlag).
PbcTable decode_psd(CBytes psd, CBytes lot, bool svcd = false);

} // namespace pbc
