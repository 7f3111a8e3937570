// The navigation description that `pbcinfo --json` writes and `pbcmend --apply` reads: the
// whole playback control of a disc as lists that link by list ID, the entry points, and
// a few facts of the disc it was made from. Offsets, LOT slots and INFO.VCD's sizes are not
// in it: the layout derives them (nav/layout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vcd/pbc_disc.h"

namespace pbc::nav {

inline constexpr const char* kFormat = "pbcmend-nav";
inline constexpr int kVersion = 1;

// A link: a list ID, or one of these.
inline constexpr int kNoList = -1;  // JSON null
inline constexpr int kEndList = -2; // JSON "end": the end list, whether or not it has an ID
// A menu's default only: JSON "multi", the default follows the entry point the background
// plays (0xFFFE), and "multi-no-numbers", the same in a menu that takes no number keys
// (0xFFFD).
inline constexpr int kMultiDefault = -3;
inline constexpr int kMultiDefaultNoNumbers = -4;

enum class Kind { Play, Selection, End };

// A hotspot area of a menu's link, as EXT/PSD_X.VCD's extended selection lists have them:
// the corners (x1, y1) and (x2, y2).
using Area = PbcArea;

struct List {
    Kind kind = Kind::Play;
    // The list ID; for the end list the LOT slot that names it, or kNoList.
    int id = kNoList;
    bool rejected = false;
    // A LOT.VCD slot names the list (a list without one is reached by links only).
    bool listed = true;
    int prev = kNoList, next = kNoList, ret = kNoList;
    // Play lists.
    std::uint16_t playtime = 0;
    std::uint8_t wait = 0, autowait = 0;
    // Selection lists: `wait` is the timeout's wait.
    std::uint8_t flags = 0, bsn = 1, loop = 1;
    bool delayed = false;
    int dflt = kNoList, timeout = kNoList;
    std::vector<int> selections;
    // Selection lists: the areas of the links in EXT/PSD_X.VCD (none: all zero). Those of
    // the selections go with them, one each, or are all left out.
    std::optional<Area> prev_area, next_area, return_area, default_area;
    std::vector<std::optional<Area>> selection_areas;
    // The play items as the descriptors code them (a selection list has one: its
    // background).
    std::vector<std::uint16_t> items;
    // The end list: INFO.VCD's PSD size and highest list ID count it.
    bool inside_psd_size = true;
    // A Super Video CD's end list: the disc to go on with (JSON "next_disc", 0 or left out:
    // none) and the picture shown meanwhile (JSON "change_picture", a play item as
    // item_json writes it; 0 or left out: none). A Video CD's has neither.
    int next_disc = 0;
    std::uint16_t change_picture = 0;

    bool operator==(const List&) const = default;
};

struct Entry {
    int track = 0;
    std::int64_t sector = 0; // from the start of the disc's data, 150 less than the address

    bool operator==(const Entry&) const = default;
};

// Facts of the disc the description was made from; an apply refuses another disc.
struct DiscFacts {
    std::string volume_id, album_id;
    std::vector<int> tracks;
    int segments = 0;
    // A Super Video CD (JSON "svcd": true, left out for a Video CD).
    bool svcd = false;

    bool operator==(const DiscFacts&) const = default;
};

struct Description {
    std::optional<DiscFacts> disc;
    // INFO.VCD's highest list ID where it is not what the lists give (highest_list_id()):
    // a vcdimager disc counts an end list that no LOT slot names.
    std::optional<int> highest_list_id;
    std::vector<Entry> entries;
    std::vector<List> lists;

    bool operator==(const Description&) const = default;
};

// The highest list ID that INFO.VCD gives for the lists of `n`: the highest ID of a list
// but an end list left outside INFO.VCD's counts (the description's highest_list_id aside).
int derived_highest_list_id(const Description& n);

// The description of the PSD.VCD navigation of `d` (EXT/PSD_X.VCD follows from it). A link
// that leads where no list starts, or to a special value, becomes no link.
Description describe(const PbcDisc& d);
DiscFacts facts_of(const PbcDisc& d);

// The description as JSON text, one list to a line.
std::string to_json(const Description& n);

// How a play item number reads in JSON: null, {"track": 2}, {"entry": 12}, {"segment": 5},
// or {"item": N} for a number in none of those ranges.
std::string item_json(std::uint16_t item);

} // namespace pbc::nav

namespace pbc::nav {

// What reading a description's text gives: the description, or every message about what is
// wrong with it (malformed JSON, an unknown format or version, unknown, missing or mistyped
// fields, values out of their range), each starting with its place in the document, e.g.
// "lists[3].wait_seconds: ...".
struct ReadResult {
    Description nav;
    std::vector<std::string> errors;
};
ReadResult read_description(std::string_view text);

// Every reason why `n` cannot be written to the disc `d` decodes to: list IDs (duplicate,
// ID 1 missing), links to lists not described, the end list's place, selections and base
// selection numbers beyond 99, play items the disc does not have, and changed entry points
// that leave their tracks or the disc order, or exceed 500. Each message starts with its
// place in the document.
std::vector<std::string> check_description(const Description& n, const PbcDisc& d);

// True when the entry points `described` are those of the disc (`disc`): as many, each on
// the same track at the same address. The check passes over unchanged entry points and the
// apply leaves ENTRIES.VCD alone for them, so both ask this.
bool same_entries(const std::vector<Entry>& described, const std::vector<PbcEntry>& disc);

// A wait in seconds (-1: for ever) as the descriptors code it; nothing for one that the
// coding cannot hold exactly.
std::optional<std::uint8_t> wait_code(std::int64_t seconds);

} // namespace pbc::nav
