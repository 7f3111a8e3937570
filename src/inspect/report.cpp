#include "inspect/report.h"

#include "common/text.h"
#include "image/sector_codec.h"
#include "player/model.h"
#include "player/player.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

namespace pbc {

namespace {

using vcd::is_special_link;

// What a link names: "none", "LID 4", "end list", or the offset where no list starts; for a
// menu's default (`role`) also a multi-default.
std::string link_name(const PbcTable& t, std::uint16_t v, const std::string& role) {
    if (v == vcd::kNoLink) return "none";
    if (role == "default" && v == vcd::kMultiDefault) return "multi-default";
    if (role == "default" && v == vcd::kMultiDefaultNoNumbers)
        return "multi-default, no number keys";
    if (is_special_link(v)) return hex4(v);
    const PbcList* l = list_at(t, v);
    if (l == nullptr) return "offset " + hex4(v) + " (no list there)";
    if (l->type == vcd::kEndList) return "end list";
    return "LID " + std::to_string(l->lid);
}

// A link's role as the listing and the warnings name it: "next", "selection 4".
std::string role_text(const std::string& role) {
    return role[0] >= '0' && role[0] <= '9' ? "selection " + role : role;
}

std::string kind_name(std::uint8_t type) {
    switch (type) {
    case vcd::kPlayList:
        return "play list";
    case vcd::kSelectionList:
        return "selection list";
    case vcd::kExtSelectionList:
        return "extended selection list";
    default:
        return "end list";
    }
}

std::string lid_name(const PbcList& l) {
    return "LID " + std::to_string(l.lid) + (l.rejected ? " (rejected)" : "");
}

// INFO.VCD's status flags; INFO.SVD keeps bits 0 and 7 reserved (a Super Video CD has no
// karaoke area flag and no extended PBC).
std::vector<std::string> flag_names(std::uint8_t f, bool svcd) {
    std::vector<std::string> names;
    if (f & 0x01) names.push_back(svcd ? "reserved-bit-0" : "karaoke-area");
    if (f & 0x06) names.push_back("restriction-" + std::to_string((f >> 1) & 3));
    if (f & 0x08) names.push_back("special-info");
    if (f & 0x10) names.push_back("user-data-cc");
    if (f & 0x20) names.push_back("start-lid-2");
    if (f & 0x40) names.push_back("start-track-2");
    if (f & 0x80) names.push_back(svcd ? "reserved-bit-7" : "extended-pbc");
    return names;
}

std::string joined(const std::vector<std::string>& v, const char* sep) {
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : sep) + x;
    return s;
}

// Each link of a list with its role: prev, next, return, default, timeout, or the number
// of the selection.
std::vector<std::pair<std::string, std::uint16_t>> links_of(const PbcList& l) {
    std::vector<std::pair<std::string, std::uint16_t>> out;
    if (l.type == vcd::kEndList) return out;
    out = {{"prev", l.prev}, {"next", l.next}, {"return", l.ret}};
    if (l.is_menu()) {
        out.emplace_back("default", l.dflt);
        out.emplace_back("timeout", l.timeout);
        for (std::size_t j = 0; j < l.selections.size(); ++j)
            out.emplace_back(std::to_string(l.bsn + j), l.selections[j]);
    }
    return out;
}

void list_table(std::string& s, const PbcTable& t) {
    s += t.lot_name + "\n";
    for (const auto& [lid, unit] : t.lot)
        s += "  LID " + std::to_string(lid) + ": offset " + hex4(unit) + "\n";
    s += t.psd_name + "\n";
    for (const PbcList& l : t.lists) {
        s += "  " + hex4(static_cast<std::uint32_t>(l.unit)) + " " + kind_name(l.type);
        if (l.type == vcd::kEndList) {
            s += "\n";
            // A Super Video CD's end list may go on with another disc, showing a picture
            // meanwhile; a Video CD's has neither.
            if (l.next_disc != 0) s += "    next disc: " + std::to_string(l.next_disc) + "\n";
            if (l.change_picture != 0)
                s += "    change picture: " + item_name(l.change_picture) + "\n";
            continue;
        }
        s += " " + lid_name(l) + "\n";
        std::string selections;
        // An extended list's areas follow their links: prev, next, return, default, then
        // one for each selection (the timeout has none); empty ones are left out.
        std::size_t area = 0;
        for (const auto& [role, v] : links_of(l)) {
            const std::string name = role_text(role);
            const bool selection = name != role;
            std::string& out = selection ? selections : s;
            out += "    " + name + ": " + link_name(t, v, role) + "\n";
            if (role == "timeout" || area >= l.areas.size()) continue;
            const PbcArea& a = l.areas[area++];
            if (!a.empty())
                out += "    " + name + " area: " + std::to_string(a.x1) + "," +
                       std::to_string(a.y1) + " to " + std::to_string(a.x2) + "," +
                       std::to_string(a.y2) + "\n";
        }
        if (l.is_menu()) {
            s += "    wait: " + std::to_string(l.wait) + "\n";
            s += "    loop: " + std::to_string(l.loop & vcd::kLoopCountMask) +
                 ((l.loop & vcd::kLoopDelayedBit) != 0 ? " (delayed)\n" : "\n");
            s += "    base selection number: " + std::to_string(l.bsn) + "\n";
            s += "    item: " + item_name(l.items.empty() ? 0 : l.items[0]) + "\n";
            s += selections;
        } else {
            s += "    playtime: " + std::to_string(l.playtime) + "\n";
            s += "    wait: " + std::to_string(l.wait) + "\n";
            s += "    autowait: " + std::to_string(l.autowait) + "\n";
            for (std::size_t i = 0; i < l.items.size(); ++i)
                s += "    item " + std::to_string(i + 1) + ": " + item_name(l.items[i]) + "\n";
        }
    }
}

// The names of the control files, a Super Video CD's or a Video CD's.
std::string info_name(const PbcDisc& d) {
    return d.svcd ? "INFO.SVD" : "INFO.VCD";
}
std::string entries_name(const PbcDisc& d) {
    return d.svcd ? "ENTRIES.SVD" : "ENTRIES.VCD";
}

bool has_track(const PbcDisc& d, int track) {
    return std::any_of(d.tracks.begin(), d.tracks.end(),
                       [track](const TrackStart& t) { return t.track == track; });
}

// What a play item names that the disc does not have: "track", "entry", "segment", or
// nothing.
std::string missing_item(const PbcDisc& d, std::uint16_t item) {
    if (item >= 2 && item <= 99 && !has_track(d, item)) return "track";
    if (item >= 100 && item <= 599 && item - 100u >= d.entries.size()) return "entry";
    if (item >= 1000 && item <= 2979 && item - 999 > d.segments) return "segment";
    return {};
}

void check_table(const PbcDisc& d, const PbcTable& t, std::vector<std::string>& w) {
    std::set<std::uint16_t> named;
    for (const auto& [lid, unit] : t.lot) {
        named.insert(unit);
        if (list_at(t, unit) == nullptr)
            w.push_back("warning: " + t.lot_name + ": the slot of LID " + std::to_string(lid) +
                        " names offset " + hex4(unit) + ", where no list starts");
    }
    for (const PbcList& l : t.lists) {
        if (l.type == vcd::kEndList) {
            if (const std::string missing = missing_item(d, l.change_picture); !missing.empty())
                w.push_back("warning: " + t.psd_name + " end list (offset " +
                            hex4(static_cast<std::uint32_t>(l.unit)) + ") shows " +
                            item_name(l.change_picture) +
                            " while the next disc is put in, which the disc does not have");
            continue;
        }
        const std::string who = "warning: " + t.psd_name + " " + lid_name(l);
        // A rejected list is one that a player must not call by its number, so no LOT slot
        // names it (vcdimager leaves its slot empty); links still reach it.
        if (!l.rejected && named.count(static_cast<std::uint16_t>(l.unit)) == 0)
            w.push_back(who + " (offset " + hex4(static_cast<std::uint32_t>(l.unit)) + "): no " +
                        t.lot_name + " slot names it");
        for (const auto& [role, v] : links_of(l)) {
            if (v != vcd::kNoLink && is_special_link(v) && role != "default")
                w.push_back(who + ": " + role_text(role) + " holds " + hex4(v) +
                            ", a multi-default, which only a menu's default can be: no list");
            if (!is_special_link(v) && list_at(t, v) == nullptr)
                w.push_back(who + ": " + role_text(role) + " names offset " + hex4(v) +
                            ", where no list starts");
        }
        for (std::uint16_t item : l.items)
            if (!missing_item(d, item).empty())
                w.push_back(who + " plays " + item_name(item) + ", which the disc does not have");
    }
}

// The facts of a list that say where it leads and what it plays, links by list ID.
std::string navigation_of(const PbcTable& t, const PbcList& l) {
    std::string s = l.is_menu() ? "menu" : "play";
    for (const auto& [role, v] : links_of(l))
        s += " " + role + "=" + link_name(t, v, role);
    for (std::uint16_t item : l.items)
        s += " item=" + std::to_string(item);
    s += " wait=" + std::to_string(l.wait) + " bsn=" + std::to_string(l.bsn) +
         " loop=" + std::to_string(l.loop) + " playtime=" + std::to_string(l.playtime) +
         " autowait=" + std::to_string(l.autowait);
    return s;
}

void compare_tables(const PbcTable& a, const PbcTable& b, std::vector<std::string>& w) {
    for (const PbcList& l : a.lists) {
        if (l.type == vcd::kEndList) continue;
        const auto other = std::find_if(b.lists.begin(), b.lists.end(), [&l](const PbcList& m) {
            return m.type != vcd::kEndList && m.lid == l.lid;
        });
        if (other == b.lists.end()) {
            w.push_back("warning: " + b.psd_name + " has no LID " + std::to_string(l.lid) +
                        ", which " + a.psd_name + " has");
        } else if (navigation_of(a, l) != navigation_of(b, *other)) {
            w.push_back("warning: " + b.psd_name + " LID " + std::to_string(l.lid) +
                        " leads elsewhere or plays otherwise than in " + a.psd_name);
        }
    }
}

// Readers built on libvcdinfo look a list up by the ID that its descriptor holds, and an end
// list holds none: asked for the end list's ID (its LOT slot), the lookup fails and leaves
// them with the last list of their table, which they sort by ID. Where a list's ID is above
// the end list's, a link to the end list plays that list instead of stopping.
void check_end_list_id(const PbcTable& t, std::vector<std::string>& w) {
    const PbcList* highest = nullptr;
    for (const PbcList& l : t.lists)
        if (l.type != vcd::kEndList && (highest == nullptr || l.lid > highest->lid)) highest = &l;
    if (highest == nullptr) return;
    for (const PbcList& end : t.lists) {
        if (end.type != vcd::kEndList) continue;
        int slot = 0;
        for (const auto& [lid, unit] : t.lot)
            if (unit == end.unit) slot = std::max(slot, lid);
        if (slot == 0 || highest->lid <= slot) continue;
        std::vector<std::string> links;
        for (const PbcList& l : t.lists)
            for (const auto& [role, v] : links_of(l))
                if (!is_special_link(v) && v == end.unit)
                    links.push_back(
                        lid_name(l) + "'s " +
                        (role[0] >= '0' && role[0] <= '9' ? "selection " + role : role));
        if (links.empty()) continue;
        w.push_back("warning: " + t.psd_name + ": the end list has LID " + std::to_string(slot) +
                    " (its " + t.lot_name + " slot), below " + lid_name(*highest) + ", and " +
                    joined(links, ", ") + (links.size() == 1 ? " leads" : " lead") +
                    " to it; readers built on libvcdinfo find a list by the ID its descriptor "
                    "holds, which an end list does not, and play LID " +
                    std::to_string(highest->lid) + " there instead of stopping");
    }
}

// A label in the dot language: quotes and backslashes escaped, line breaks as \n.
std::string dot_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The MPEG track (after track 1) whose data holds the disc address `address`: from its
// start up to its length in sectors (its file's, else the image's), else to the next
// track's start; 0 for none.
int track_holding(const PbcDisc& d, std::int64_t address) {
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
        const TrackStart& t = d.tracks[i];
        std::int64_t end = i + 1 < d.tracks.size() ? d.tracks[i + 1].address
                                                   : std::numeric_limits<std::int64_t>::max();
        if (const auto len = d.track_sectors.find(t.track); len != d.track_sectors.end())
            end = t.address + len->second;
        if (address >= t.address && address < end) return t.track;
    }
    return 0;
}

std::string count_of(std::size_t n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// TRACKS.SVD's playing times added up, in 1/75 s.
std::int64_t total_playing_time(const PbcSvcdFiles& f) {
    std::int64_t total = 0;
    for (std::int64_t t : f.playing_time)
        total += t;
    return total;
}

// A Super Video CD's TRACKS.SVD and SEARCH.DAT in brief: each track's playing time, and the
// scan points by the track that holds them.
void list_svcd_files(std::string& s, const PbcDisc& d) {
    const PbcSvcdFiles& f = d.svcd_files;
    if (f.tracks_present) {
        s += "TRACKS.SVD\n";
        s += "  tracks: " + std::to_string(f.tracks_count) + "\n";
        for (std::size_t k = 0; k < f.playing_time.size(); ++k)
            s += "  track " + std::to_string(k + 2) + ": playing time " +
                 msf_text(f.playing_time[k]) + "\n";
    }
    if (!f.search_present) return;
    s += "SEARCH.DAT\n";
    s += "  scan points: " + std::to_string(f.scan_points.size()) + "\n";
    s += "  interval: " + std::to_string(f.search_interval) + " (" +
         std::to_string(f.search_interval / 2) + (f.search_interval % 2 != 0 ? ".5" : "") + " s)\n";
    // Each run of points in one track, as a count and the first and last.
    for (std::size_t k = 0; k < f.scan_points.size();) {
        const int track = track_holding(d, f.scan_points[k]);
        std::size_t end = k + 1;
        while (end < f.scan_points.size() && track_holding(d, f.scan_points[end]) == track)
            ++end;
        s += "  " + (track != 0 ? "track " + std::to_string(track) : std::string("no track")) +
             ": " + count_of(end - k, "scan point") + ", " + msf_text(f.scan_points[k]);
        if (end - k > 1) s += " to " + msf_text(f.scan_points[end - 1]);
        s += "\n";
        k = end;
    }
}

// TRACKS.SVD and SEARCH.DAT against the tracks: one playing time for each MPEG track, none
// of them zero; a scan point every half second of the playing time, each in an MPEG track's
// data, in the order of the disc.
void check_svcd_files(const PbcDisc& d, std::vector<std::string>& w) {
    const PbcSvcdFiles& f = d.svcd_files;
    if (!f.tracks_present)
        w.push_back("warning: the disc has no SVCD/TRACKS.SVD (\"TRACKSVD\", version 1), which "
                    "a Super Video CD needs: players take each track's playing time from it");
    if (!f.search_present)
        w.push_back("warning: the disc has no SVCD/SEARCH.DAT (\"SEARCHSV\", version 1), which "
                    "a Super Video CD needs: players seek in the tracks by its scan points");
    const std::size_t mpeg = d.tracks.size();
    if (f.tracks_present) {
        if (static_cast<std::size_t>(f.tracks_count) != mpeg)
            w.push_back("warning: TRACKS.SVD counts " +
                        count_of(static_cast<std::size_t>(f.tracks_count), "track") +
                        ", but the disc has " + count_of(mpeg, "MPEG track") +
                        " (the tracks after track 1)");
        if (f.playing_time.size() < static_cast<std::size_t>(f.tracks_count))
            w.push_back("warning: TRACKS.SVD ends after the playing time of " +
                        count_of(f.playing_time.size(), "track") + " of its " +
                        std::to_string(f.tracks_count));
        for (std::size_t k = 0; k < f.playing_time.size(); ++k)
            if (f.playing_time[k] == 0)
                w.push_back("warning: TRACKS.SVD gives track " + std::to_string(k + 2) +
                            " a playing time of 00:00:00");
    }
    if (!f.search_present) return;
    const std::vector<std::int64_t>& points = f.scan_points;
    if (points.size() < static_cast<std::size_t>(f.search_count))
        w.push_back("warning: SEARCH.DAT ends after " + count_of(points.size(), "scan point") +
                    " of its " + std::to_string(f.search_count));
    if (f.search_interval != 1)
        w.push_back("warning: SEARCH.DAT gives a scan interval of " +
                    std::to_string(f.search_interval) +
                    " half seconds, where players take one point each half second (1)");
    std::size_t outside = 0, first_outside = 0;
    for (std::size_t k = 0; k < points.size(); ++k)
        if (track_holding(d, points[k]) == 0 && outside++ == 0) first_outside = k;
    if (outside != 0)
        w.push_back("warning: SEARCH.DAT: " + count_of(outside, "scan point") +
                    (outside == 1 ? " lies" : " lie") + " in no MPEG track's data, the first " +
                    std::to_string(first_outside) + " (" + msf_text(points[first_outside]) + ")");
    for (std::size_t k = 1; k < points.size(); ++k)
        if (points[k] < points[k - 1]) {
            w.push_back("warning: SEARCH.DAT scan point " + std::to_string(k) + " (" +
                        msf_text(points[k]) + ") lies before scan point " + std::to_string(k - 1) +
                        " (" + msf_text(points[k - 1]) +
                        "): the points are not in the order of the disc");
            break;
        }
    // One point at the start of each half second of the whole playing time (vcdimager's
    // count); another author may round either way. Measured only where TRACKS.SVD is whole:
    // a time for each MPEG track, none of them zero.
    const bool whole = f.tracks_present && static_cast<std::size_t>(f.tracks_count) == mpeg &&
                       f.playing_time.size() == mpeg &&
                       std::none_of(f.playing_time.begin(), f.playing_time.end(),
                                    [](std::int64_t t) { return t == 0; });
    if (whole) {
        const std::int64_t total = total_playing_time(f);
        const std::int64_t halves =
            (2 * total + vcd::kSectorsPerSecond - 1) / vcd::kSectorsPerSecond;
        const std::int64_t n = static_cast<std::int64_t>(points.size());
        if (n < halves - 1 || n > halves + 1)
            w.push_back("warning: SEARCH.DAT holds " + count_of(points.size(), "scan point") +
                        ", but TRACKS.SVD's playing time of " + msf_text(total) + " has " +
                        std::to_string(halves) + " half seconds");
    }
}

} // namespace

std::string item_name(std::uint16_t item) {
    if (item == 0) return "none";
    if (item >= 2 && item <= 99) return "track " + std::to_string(item);
    if (item >= 100 && item <= 599) return "entry " + std::to_string(item - 100);
    if (item >= 1000 && item <= 2979) return "segment " + std::to_string(item - 999);
    return "item " + std::to_string(item);
}

std::vector<std::string> check_disc(const PbcDisc& d) {
    std::vector<std::string> w;
    const std::string info = info_name(d), psd = d.psd.psd_name;
    check_table(d, d.psd, w);
    if (d.psd_x.present) check_table(d, d.psd_x, w);

    // INFO.VCD's size may or may not count the end list behind the last list.
    int highest = 0;
    std::size_t lists_end = 0, with_end = 0;
    for (const PbcList& l : d.psd.lists) {
        const std::size_t end = 8 * l.unit + l.bytes;
        if (l.type == vcd::kEndList) {
            with_end = std::max(with_end, end);
        } else {
            highest = std::max<int>(highest, l.lid);
            lists_end = std::max(lists_end, end);
        }
    }
    // The highest list ID may count an end list that a LOT slot names as well.
    int highest_slot = 0;
    for (const auto& [lid, unit] : d.psd.lot)
        if (list_at(d.psd, unit) != nullptr) highest_slot = std::max(highest_slot, lid);
    // Or one after the highest, for an end list inside the PSD size that no LOT slot names
    // (vcdimager numbers every list, the end list too, and names a rejected one in no slot).
    const bool unnamed_end = with_end != 0 && with_end <= d.psd_size &&
                             std::none_of(d.psd.lot.begin(), d.psd.lot.end(), [&d](const auto& s) {
                                 const PbcList* l = list_at(d.psd, s.second);
                                 return l != nullptr && l->type == vcd::kEndList;
                             });
    if (highest != d.max_lid && highest_slot != d.max_lid &&
        !(unnamed_end && d.max_lid == highest + 1))
        w.push_back("warning: " + info + " gives highest list ID " + std::to_string(d.max_lid) +
                    ", but " + psd + "'s highest is " + std::to_string(highest));
    if (d.psd_size != lists_end && d.psd_size != with_end)
        w.push_back("warning: " + info + " gives PSD size " + std::to_string(d.psd_size) +
                    ", but " + psd + "'s lists end at " + std::to_string(lists_end) +
                    (with_end != 0 ? " (" + std::to_string(with_end) + " with the end list)"
                                   : std::string()));
    // A list that runs on past the end list, as the PSD size counts it, overlays the lists
    // behind it (a selection count too large for the bytes a menu has).
    if (with_end != 0 && d.psd_size == with_end && lists_end > with_end)
        for (const PbcList& l : d.psd.lists)
            if (l.type != vcd::kEndList && 8 * l.unit + l.bytes == lists_end) {
                w.push_back("warning: " + psd + " LID " + std::to_string(l.lid) + " (offset " +
                            hex4(static_cast<unsigned>(l.unit)) + ") runs to byte " +
                            std::to_string(lists_end) + ", past the end list and " + info +
                            "'s PSD size of " + std::to_string(d.psd_size));
                break;
            }
    // Readers built on libvcdinfo skip whatever lies outside INFO.VCD's PSD size, so a link
    // into it leads nowhere there.
    for (const PbcList& l : d.psd.lists)
        for (const auto& [role, v] : links_of(l)) {
            const PbcList* to = is_special_link(v) ? nullptr : list_at(d.psd, v);
            if (to != nullptr && 8 * to->unit >= d.psd_size)
                w.push_back(
                    "warning: " + psd + " " + lid_name(l) + ": " + role_text(role) + " names " +
                    (to->type == vcd::kEndList ? "the end list" : lid_name(*to)) + " (offset " +
                    hex4(static_cast<std::uint32_t>(to->unit)) + "), which lies outside " + info +
                    "'s PSD size of " + std::to_string(d.psd_size) + " bytes");
        }
    if (d.directory_psd_size && *d.directory_psd_size != d.psd_size)
        w.push_back("warning: the directory gives " + psd + " " +
                    std::to_string(*d.directory_psd_size) + " bytes, " + info + " a PSD size of " +
                    std::to_string(d.psd_size));
    for (const PbcOverlong& o : d.overlong)
        w.push_back("warning: the directory gives " + o.file + " " + std::to_string(o.bytes) +
                    " bytes (" + std::to_string(o.sectors) + " sectors), but track " +
                    std::to_string(o.track) + " holds " + std::to_string(o.held) + " sectors" +
                    (o.from >= 0 ? " from its sector " + std::to_string(o.from) : std::string()));
    if (d.psd_x.present) {
        compare_tables(d.psd, d.psd_x, w);
        compare_tables(d.psd_x, d.psd, w);
    }
    for (std::size_t j = 0; j < d.entries.size(); ++j) {
        const PbcEntry& e = d.entries[j];
        const std::string who = "warning: " + entries_name(d) + " entry " + std::to_string(j);
        const auto t = std::find_if(d.tracks.begin(), d.tracks.end(),
                                    [&e](const TrackStart& s) { return s.track == e.track; });
        if (t == d.tracks.end()) {
            w.push_back(who + " names track " + std::to_string(e.track) +
                        ", which the disc does not have");
            continue;
        }
        const auto next = t + 1;
        if (e.address < t->address || (next != d.tracks.end() && e.address >= next->address))
            w.push_back(who + " (" + msf_text(e.address) + ") lies outside track " +
                        std::to_string(e.track) + ", which starts at " + msf_text(t->address) +
                        (next != d.tracks.end() ? " and ends before " + msf_text(next->address)
                                                : std::string()));
    }
    check_end_list_id(d.psd_x.present ? d.psd_x : d.psd, w);
    if (d.svcd) check_svcd_files(d, w);
    // What the player can reach from list ID 1 of the table it plays.
    for (std::string& r : player::check_reachability(d))
        w.push_back(std::move(r));
    return w;
}

std::vector<std::string> note_disc(const PbcDisc& d) {
    std::vector<std::string> n;
    for (const PbcTable* t : {&d.psd, &d.psd_x}) {
        if (!t->present) continue;
        for (const auto& slot : t->lot) {
            // Plain names, not a structured binding: lambdas below capture them.
            const int lid = slot.first;
            const std::uint16_t unit = slot.second;
            const PbcList* l = list_at(*t, unit);
            if (l == nullptr || l->type != vcd::kEndList) continue;
            const std::string who = "note: " + t->lot_name + ": the slot of LID " +
                                    std::to_string(lid) + " names the end list";
            // A link of PSD.VCD into an end list outside the PSD size is a warning of
            // check_disc instead, since those readers then lose where the link leads.
            const bool linked =
                std::any_of(t->lists.begin(), t->lists.end(), [&](const PbcList& m) {
                    const auto links = links_of(m);
                    return std::any_of(links.begin(), links.end(),
                                       [unit](const auto& link) { return link.second == unit; });
                });
            if (t == &d.psd && 8 * std::size_t{unit} >= d.psd_size && !linked)
                n.push_back(who + " (offset " + hex4(unit) + "), which lies outside " +
                            info_name(d) + "'s PSD size of " + std::to_string(d.psd_size) +
                            " bytes; readers built on libvcdinfo skip it (vcd-info: psd offset "
                            "out of range), and no link leads to it");
            if (lid > d.max_lid)
                n.push_back(who + ", above " + info_name(d) + "'s highest list ID " +
                            std::to_string(d.max_lid) +
                            "; readers built on libvcdinfo treat list IDs above it as out of "
                            "range (vcd-info: greater than the maximum lid field in info)");
        }
    }
    return n;
}

std::string list_disc(const PbcDisc& d) {
    std::string s;
    s += "volume\n";
    s += "  id: " + d.volume_id + "\n";
    if (d.svcd)
        s += "  super video cd: yes\n";
    else
        s += std::string("  video cd 2.0: ") + (d.video_cd_20 ? "yes" : "no") + "\n";
    s += info_name(d) + "\n";
    s += "  album id: " + d.album_id + "\n";
    s += "  volume: " + std::to_string(d.volume_number) + " of " + std::to_string(d.volume_count) +
         "\n";
    const std::vector<std::string> flags = flag_names(d.status_flags, d.svcd);
    s += "  status flags: " + (flags.empty() ? std::string("none") : joined(flags, " ")) + "\n";
    s += "  psd size: " + std::to_string(d.psd_size) + "\n";
    s += "  highest list id: " + std::to_string(d.max_lid) + "\n";
    s += "  segments: " + std::to_string(d.segments) + "\n";
    s += "  offset multiplier: " + std::to_string(d.offset_multiplier) + "\n";
    s += entries_name(d) + "\n";
    s += "  entries: " + std::to_string(d.entries.size()) + "\n";
    for (std::size_t j = 0; j < d.entries.size(); ++j)
        s += "  entry " + std::to_string(j) + ": track " + std::to_string(d.entries[j].track) +
             ", " + msf_text(d.entries[j].address) + ", sector " +
             std::to_string(d.entries[j].address - vcd::kPregapSectors) + "\n";
    list_table(s, d.psd);
    if (d.psd_x.present) list_table(s, d.psd_x);
    if (d.svcd) list_svcd_files(s, d);
    return s;
}

std::string dot_graph(const PbcDisc& d) {
    const PbcTable& t = d.psd;
    std::string s = "digraph pbc {\n"
                    "  node [fontname=\"Helvetica\", fontsize=10];\n"
                    "  edge [fontname=\"Helvetica\", fontsize=9];\n";
    auto id = [](std::uint16_t unit) { return "\"u" + std::to_string(unit) + "\""; };
    std::set<std::uint16_t> dangling;
    for (const PbcList& l : t.lists) {
        const std::string node = id(static_cast<std::uint16_t>(l.unit));
        if (l.type == vcd::kEndList) {
            s += "  " + node + " [shape=doublecircle, label=\"end\"];\n";
            continue;
        }
        std::string label = lid_name(l) + "\n" + (l.is_menu() ? "menu" : "play list");
        for (std::uint16_t item : l.items)
            if (item != 0) label += "\n" + item_name(item);
        s += "  " + node +
             (l.is_menu() ? " [shape=box, style=\"rounded,filled\", fillcolor=\"#dde8f5\", "
                          : " [shape=box, ") +
             "label=\"" + dot_text(label) + "\"];\n";
    }
    const player::Model model(d);
    for (const PbcList& l : t.lists) {
        // A multi-default leads, for each entry point the background plays, to the
        // selection of its place.
        if (l.is_menu() && player::is_multi_default(l.dflt))
            for (const auto& [entry, v] : model.multi_default(l).targets) {
                if (is_special_link(v) || list_at(t, v) == nullptr) continue;
                s += "  " + id(static_cast<std::uint16_t>(l.unit)) + " -> " + id(v) +
                     " [label=\"default (entry " + std::to_string(entry) + ")\", style=dotted];\n";
            }
        for (const auto& [role, v] : links_of(l)) {
            if (is_special_link(v)) continue;
            if (list_at(t, v) == nullptr) dangling.insert(v);
            s += "  " + id(static_cast<std::uint16_t>(l.unit)) + " -> " + id(v) + " [label=\"" +
                 role + "\"" + (list_at(t, v) == nullptr ? ", style=dashed" : "") + "];\n";
        }
    }
    for (std::uint16_t v : dangling)
        s += "  " + id(v) + " [shape=plaintext, label=\"offset " + hex4(v) + "\\n(no list)\"];\n";
    return s + "}\n";
}

} // namespace pbc
