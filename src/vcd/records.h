// The Video CD 2.0 control records, described once: the descriptor kinds of PSD.VCD and
// PSD_X.VCD and the places of their fields, the sizes of descriptors, a walker over them,
// the fields of INFO.VCD, ENTRIES.VCD and LOT.VCD, and the BCD and MSF codings of disc
// times. Every reader and writer of the records takes its numbers from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "common/sector.h"

namespace pbc::vcd {

// The first byte of a descriptor: its kind.
inline constexpr std::uint8_t kPlayList = 0x10;
inline constexpr std::uint8_t kSelectionList = 0x18;
// The selection list of PSD_X.VCD, with its areas behind the selection offsets.
inline constexpr std::uint8_t kExtSelectionList = 0x1A;
inline constexpr std::uint8_t kEndList = 0x1F;

// A link that names no descriptor.
inline constexpr std::uint16_t kNoLink = 0xFFFF;
// A menu's default link that follows the entry point its background plays (the first
// selection for the background's first entry point, the next for the next), and the same
// for a menu that also takes no number keys.
inline constexpr std::uint16_t kMultiDefault = 0xFFFE;
inline constexpr std::uint16_t kMultiDefaultNoNumbers = 0xFFFD;
// The values that are no offset, and the highest offset a link can name below them.
inline constexpr bool is_special_link(std::uint16_t v) {
    return v == kNoLink || v == kMultiDefault || v == kMultiDefaultNoNumbers;
}
inline constexpr std::uint16_t kHighestLinkUnit = kMultiDefaultNoNumbers - 1;
// A list ID with this bit set is a list the player is to pass over.
inline constexpr std::uint16_t kRejectedBit = 0x8000;

// Descriptors start at multiples of 8 bytes; links count in these units.
inline constexpr std::size_t kUnit = 8;
inline constexpr std::size_t round_up8(std::size_t n) {
    return (n + kUnit - 1) & ~(kUnit - 1);
}

// Fields of a play list, as offsets within the descriptor.
namespace play {
inline constexpr std::size_t NOI = 1; // number of play items
inline constexpr std::size_t ID = 2;  // list ID, big-endian
inline constexpr std::size_t prev = 4;
inline constexpr std::size_t next = 6;
inline constexpr std::size_t Return = 8;
inline constexpr std::size_t playtime = 10; // in 1/15 s, big-endian
inline constexpr std::size_t wait = 12;
inline constexpr std::size_t autowait = 13;
inline constexpr std::size_t item = 14; // the first play item; the others follow, 2 bytes each
// The head with its first play item.
inline constexpr std::size_t kHead = 16;
} // namespace play

// Fields of a selection list (and of an extended one).
namespace select {
inline constexpr std::size_t flags = 1;
inline constexpr std::size_t NOS = 2; // number of selections
inline constexpr std::size_t BSN = 3; // base selection number
inline constexpr std::size_t ID = 4;
inline constexpr std::size_t prev = 6;
inline constexpr std::size_t next = 8;
inline constexpr std::size_t Return = 10;
inline constexpr std::size_t Default = 12;
inline constexpr std::size_t TimeOutOffset = 14; // the link taken when the wait ends
inline constexpr std::size_t TimeOut = 16;       // the wait
inline constexpr std::size_t loopitem = 17;      // loop count and delayed-selection bit
inline constexpr std::size_t item = 18;          // the background play item
inline constexpr std::size_t slots = 20;         // the selection offsets, 2 bytes each
// An extended selection list's areas: previous, next, return, default, then one per
// selection, 4 bytes each (x1, y1, x2, y2).
inline constexpr std::size_t kAreaBytes = 4;
inline constexpr std::size_t kFixedAreas = 4;
} // namespace select

inline constexpr std::size_t kEndListSize = 8;

// A wait as the descriptors code it (a play list's wait and auto-pause wait, a selection
// list's timeout): 0 to 60 are seconds, 61 to 254 count ten seconds each beyond the first
// minute, and 255 waits for ever (given as -1).
inline constexpr int wait_seconds(std::uint8_t coded) {
    if (coded <= 60) return coded;
    if (coded < 255) return 60 + 10 * (coded - 60);
    return -1;
}
inline constexpr std::uint8_t kWaitForever = 255;
// A play list's play time counts fifteenths of a second.
inline constexpr int kPlaytimeUnitsPerSecond = 15;
// A selection list's loop byte: the times the background plays (0: for ever) and the bit
// that delays a selection until the background has played to its end.
inline constexpr std::uint8_t kLoopCountMask = 0x7F;
inline constexpr std::uint8_t kLoopDelayedBit = 0x80;

// The size of a descriptor of `type` with `count` play items or selections, without its
// padding; 0 for a type that is none.
inline constexpr std::size_t descriptor_size(std::uint8_t type, std::size_t count) {
    switch (type) {
    case kPlayList:
        return play::item + 2 * count;
    case kSelectionList:
        return select::slots + 2 * count;
    case kExtSelectionList:
        return select::slots + 2 * count + select::kAreaBytes * (select::kFixedAreas + count);
    case kEndList:
        return kEndListSize;
    default:
        return 0;
    }
}

// The end list's fields: the disc to go on with (0: stop) and the still picture to show on
// the way (a segment item's number, 0 for none). Video CD 2.0 discs leave them zero.
namespace end {
inline constexpr std::size_t next_disc = 1;
inline constexpr std::size_t change_picture = 2; // big-endian
} // namespace end

// A Super Video CD keeps a selection list's areas in PSD.SVD itself: a selection list (0x18)
// whose flags carry this bit is followed, behind its selection offsets, by the areas laid
// out as an extended selection list's.
inline constexpr std::uint8_t kSvcdAreaFlag = 0x01;

// One descriptor found in a PSD.
struct Descriptor {
    std::size_t at = 0;   // byte offset in the PSD
    std::size_t size = 0; // unpadded
    std::uint8_t type = 0;
    std::size_t count = 0; // play items or selections
};

// The descriptor at byte `at` of `psd`; nothing when no whole descriptor of a known kind
// lies there. `svcd`: PSD.SVD of a Super Video CD, whose selection lists with kSvcdAreaFlag
// carry their areas.
std::optional<Descriptor> descriptor_at(CBytes psd, std::size_t at, bool svcd = false);

// INFO.VCD, as offsets in its data.
namespace info {
inline constexpr std::size_t system_id = 0; // "VIDEO_CD", 8 bytes
inline constexpr std::size_t version = 8;
inline constexpr std::size_t profile = 9;
inline constexpr std::size_t album_id = 10; // 16 bytes
inline constexpr std::size_t kAlbumIdSize = 16;
inline constexpr std::size_t volume_count = 26;
inline constexpr std::size_t volume_number = 28;
inline constexpr std::size_t status_flags = 43;
inline constexpr std::size_t psd_size = 44; // 32 bits, big-endian
// The disc address of the Segment Play Item Area, three BCD bytes (minute, second, frame); all
// zero on a disc without segment items.
inline constexpr std::size_t first_segment = 48;
inline constexpr std::size_t offset_multiplier = 51;
inline constexpr std::size_t max_lid = 52;  // 16 bits, big-endian
inline constexpr std::size_t segments = 54; // 16 bits, big-endian
// One byte per segment item from here on (segment 1 first): its audio and video content and
// whether it continues the segment before it.
inline constexpr std::size_t segment_content = 56;
inline constexpr std::size_t kMaxSegments = 1980;
// Each segment item starts a run of this many sectors of its own in the Segment Play Item
// Area.
inline constexpr std::int64_t kSegmentSectors = 150;
inline constexpr std::uint8_t kVideoMask = 0x1C;
inline constexpr std::uint8_t kContinuedBit = 0x20;
// The video kinds of a segment (content & kVideoMask) that are still pictures: NTSC, NTSC
// high resolution, PAL, PAL high resolution.
inline constexpr bool is_still(std::uint8_t content) {
    const int video = (content & kVideoMask) >> 2;
    return video == 1 || video == 2 || video == 5 || video == 6;
}
} // namespace info

// ENTRIES.VCD, as offsets in its data.
namespace entries {
inline constexpr std::size_t version = 8; // 2 for Video CD 2.0
inline constexpr std::size_t profile = 9;
inline constexpr std::size_t count = 10; // 16 bits, big-endian
inline constexpr std::size_t table = 12; // track (BCD) and disc time (BCD MSF), 4 bytes each
inline constexpr std::size_t kEntryBytes = 4;
// Play item numbers 100 to 599 name the entry points 0 to 499.
inline constexpr std::uint16_t kFirstItem = 100;
inline constexpr std::uint16_t kLastItem = 599;
inline constexpr std::size_t kMaxEntries = kLastItem - kFirstItem + 1;
} // namespace entries

// Play item numbers: 0 plays nothing, 2 to 99 name tracks, 100 to 599 entry points (see
// entries), 1000 to 2979 the segment items 1 to 1980.
namespace item {
inline constexpr std::uint16_t kNothing = 0;
inline constexpr std::uint16_t kFirstTrack = 2;
inline constexpr std::uint16_t kLastTrack = 99;
inline constexpr std::uint16_t kFirstSegment = 1000;
inline constexpr std::uint16_t kLastSegment = 2979;
inline constexpr int kMaxSegments = kLastSegment - kFirstSegment + 1;
// The item number of segment n (from 1), and back.
inline constexpr int segment_item(int n) {
    return kFirstSegment - 1 + n;
}
inline constexpr int segment_of(int item) {
    return item - (kFirstSegment - 1);
}
} // namespace item

// LOT.VCD: a reserved word, then the offset of list ID n at 2 * n (big-endian units), in 32
// sectors; the top bit of a list ID is the rejected bit, so the highest is 0x7FFF.
namespace lot {
inline constexpr std::size_t slot(std::size_t lid) {
    return 2 * lid;
}
inline constexpr std::size_t kSectors = 32;
inline constexpr std::size_t kBytes = kSectors * kDataSize;
inline constexpr int kMaxListId = 0x7FFF;
// True when the sectors after the first of a whole LOT file (`lot`, kBytes) all hold the
// same bytes, and not just unused slots: some authoring tools repeat one sector through the
// file, and those copies name no lists of their own.
bool tail_repeats(CBytes lot);
} // namespace lot

// The most a descriptor holds: a menu's selections (numbered from its base selection
// number, at most 99) and a play list's items (a one-byte count).
inline constexpr std::size_t kMaxSelections = 99;
inline constexpr std::size_t kMaxPlayItems = 255;

// Disc time: 75 sectors a second, minutes, seconds and frames as two BCD digits each.
inline constexpr std::int64_t kSectorsPerSecond = 75;
inline constexpr std::int64_t kSectorsPerMinute = 60 * kSectorsPerSecond;
// Disc addresses count from 00:00:00; the disc's data (sector 0 of track 1) starts behind
// the pregap of two seconds, at 00:02:00.
inline constexpr std::int64_t kPregapSectors = 2 * kSectorsPerSecond;
// 0 to 99 as two decimal digits in one byte, and back.
inline constexpr std::uint8_t to_bcd(unsigned n) {
    return static_cast<std::uint8_t>((n / 10) * 16 + n % 10);
}
inline constexpr int from_bcd(std::uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}
struct Msf {
    std::int64_t minute = 0, second = 0, frame = 0;
};
inline constexpr Msf msf_of(std::int64_t address) {
    return {address / kSectorsPerMinute, address / kSectorsPerSecond % 60,
            address % kSectorsPerSecond};
}
inline constexpr std::int64_t address_of(std::int64_t minute, std::int64_t second,
                                         std::int64_t frame) {
    return minute * kSectorsPerMinute + second * kSectorsPerSecond + frame;
}

// The Super Video CD: its control files lie in SVCD/ where a Video CD 2.0 has VCD/, in the
// same sectors (INFO.SVD at 150, ENTRIES.SVD at 151, LOT.SVD at 152-183, PSD.SVD from 184),
// with the same fields as INFO.VCD, ENTRIES.VCD and LOT.VCD but for these.
namespace svcd {
// INFO.SVD: "SUPERVCD", version 1, profile 0.
inline constexpr const char* kInfoId = "SUPERVCD";
inline constexpr std::uint8_t kInfoVersion = 1;
// ENTRIES.SVD: "ENTRYVCD" (some discs "ENTRYSVD"), version 1.
inline constexpr const char* kEntriesId = "ENTRYVCD";
inline constexpr const char* kEntriesIdAlt = "ENTRYSVD";
inline constexpr std::uint8_t kEntriesVersion = 1;
// TRACKS.SVD (sector 185 as authored): "TRACKSVD", version 1, the number of MPEG tracks,
// the playing time of each (BCD minute, second, 1/75 s frame), then a content byte each.
namespace tracks {
inline constexpr const char* kId = "TRACKSVD";
inline constexpr std::size_t version = 8;
inline constexpr std::size_t count = 10;
inline constexpr std::size_t times = 11;
inline constexpr std::size_t kTimeBytes = 3;
} // namespace tracks
// SEARCH.DAT (sector 186 as authored): "SEARCHSV", version 1, the number of scan points
// (big-endian), the interval between them in half seconds (1), then each point's disc
// address (BCD MSF).
namespace search {
inline constexpr const char* kId = "SEARCHSV";
inline constexpr std::size_t version = 8;
inline constexpr std::size_t count = 10;
inline constexpr std::size_t interval = 12;
inline constexpr std::size_t points = 13;
inline constexpr std::size_t kPointBytes = 3;
} // namespace search
} // namespace svcd

} // namespace pbc::vcd

namespace pbc {

// One entry point of ENTRIES.VCD as the rebuild writes it and the readers take it: a track
// and the address (in sectors from 00:00:00) at which it starts.
struct TrackStart {
    int track = 0;
    std::int64_t address = 0;
};

} // namespace pbc
