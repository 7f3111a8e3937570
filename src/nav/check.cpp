#include <algorithm>
#include <map>
#include <optional>

#include "common/json.h"
#include "image/sector_codec.h"
#include "nav/nav.h"
#include "vcd/records.h"

namespace pbc::nav {

namespace {

using vcd::kMaxSelections;
constexpr std::size_t kMaxItems = vcd::kMaxPlayItems;
constexpr std::size_t kMaxEntries = vcd::entries::kMaxEntries;
namespace it = vcd::item;

std::string place(std::size_t i) {
    return "lists[" + std::to_string(i) + "]";
}

std::string numbers_of(const std::vector<int>& v) {
    if (v.empty()) return "none";
    std::string s;
    for (int n : v)
        s += (s.empty() ? "" : ", ") + std::to_string(n);
    return s;
}

std::string area_text(const Area& a) {
    // (Appended piece by piece: GCC 12 warns falsely of overlapping copies in Release.)
    std::string s = "[";
    for (int v : {a.x1, a.y1, a.x2, a.y2}) {
        if (s.size() > 1) s += ", ";
        s += std::to_string(v);
    }
    s += "]";
    return s;
}

// What the description gives beyond PSD.VCD's links: hotspot areas, multi-defaults and
// INFO.VCD's highest list ID. A multi-default or highest list ID as the disc has it now is
// kept as it is, so that an unchanged description writes what the disc holds.
void check_kept_fields(const Description& n, const PbcDisc& d, std::vector<std::string>& w) {
    const Description now = describe(d);
    auto was = [&now](const List& l) -> const List* {
        for (const List& m : now.lists)
            if (m.kind == Kind::Selection && m.id == l.id) return &m;
        return nullptr;
    };
    for (std::size_t i = 0; i < n.lists.size(); ++i) {
        const List& l = n.lists[i];
        if (l.kind != Kind::Selection) continue;
        const std::string at = place(i);
        std::vector<std::pair<std::string, const std::optional<Area>*>> areas = {
            {"prev", &l.prev_area},
            {"next", &l.next_area},
            {"return", &l.return_area},
            {"default", &l.default_area}};
        for (std::size_t j = 0; j < l.selection_areas.size(); ++j)
            areas.emplace_back("selections[" + std::to_string(j) + "]", &l.selection_areas[j]);
        for (const auto& [role, a] : areas) {
            if (!a->has_value()) continue;
            const Area& r = **a;
            if (r.x1 > r.x2 || r.y1 > r.y2)
                w.push_back(at + "." + role + ".area: " + area_text(r) +
                            " is no area: x1 and y1 are the corner nearer the origin, x2 and y2 "
                            "the other");
            if (!d.psd_x.present && !d.svcd)
                w.push_back(at + "." + role +
                            ".area: the disc has no EXT/PSD_X.VCD, where areas are kept");
        }
        if (l.dflt == kMultiDefault || l.dflt == kMultiDefaultNoNumbers) {
            const std::uint16_t bg = l.items.empty() ? 0 : l.items[0];
            const bool plays_track =
                (bg >= it::kFirstTrack && bg <= it::kLastTrack) ||
                (bg >= vcd::entries::kFirstItem && bg <= vcd::entries::kLastItem);
            const List* before = was(l);
            const bool kept =
                before != nullptr && before->dflt == l.dflt && before->items == l.items;
            if (!plays_track && !kept)
                w.push_back(at + ".default: a multi-default follows the entry point its background "
                                 "plays, but the background (\"item\") is no track or entry");
        }
    }
    if (n.highest_list_id) {
        const int derived = derived_highest_list_id(n);
        const bool kept =
            *n.highest_list_id == d.max_lid && derived == derived_highest_list_id(now);
        if (*n.highest_list_id < derived && !kept)
            w.push_back("highest_list_id: " + std::to_string(*n.highest_list_id) +
                        " is below list ID " + std::to_string(derived) +
                        ", which players would then take for out of range; raise it, or leave it "
                        "out to give the lists' highest");
    }
}

} // namespace

bool same_entries(const std::vector<Entry>& described, const std::vector<PbcEntry>& disc) {
    if (described.size() != disc.size()) return false;
    for (std::size_t j = 0; j < described.size(); ++j)
        if (described[j].track != disc[j].track ||
            described[j].sector + vcd::kPregapSectors != disc[j].address)
            return false;
    return true;
}

std::vector<std::string> check_description(const Description& n, const PbcDisc& d) {
    std::vector<std::string> w;
    if (n.disc) {
        const DiscFacts now = facts_of(d);
        auto differs = [&w](const std::string& field, const std::string& was,
                            const std::string& is) {
            w.push_back("disc." + field + ": the description was made from a disc with " + was +
                        ", this one has " + is +
                        "; leave \"disc\" out to apply it to this disc all the same");
        };
        if (n.disc->volume_id != now.volume_id)
            differs("volume_id", "volume ID " + json::quote(n.disc->volume_id),
                    json::quote(now.volume_id));
        if (n.disc->album_id != now.album_id)
            differs("album_id", "album ID " + json::quote(n.disc->album_id),
                    json::quote(now.album_id));
        if (n.disc->tracks != now.tracks)
            differs("tracks", "tracks " + numbers_of(n.disc->tracks), numbers_of(now.tracks));
        if (n.disc->segments != now.segments)
            differs("segments", std::to_string(n.disc->segments) + " segments",
                    std::to_string(now.segments));
        // A Video CD keeps its menus' areas in EXT/PSD_X.VCD, a Super Video CD in PSD.SVD:
        // one's description is not the other's.
        if (n.disc->svcd != now.svcd) {
            const auto kind = [](bool svcd) { return svcd ? "a Super Video CD" : "a Video CD"; };
            w.push_back(std::string("disc.svcd: the description was made from ") +
                        kind(n.disc->svcd) + ", this disc is " + kind(now.svcd) +
                        "; leave \"disc\" out to apply it to this disc all the same");
        }
    }

    // List IDs: each once, ID 1 a list a player can start with, one end list at the end.
    std::map<int, std::size_t> ids;
    std::optional<std::size_t> end;
    for (std::size_t i = 0; i < n.lists.size(); ++i) {
        const List& l = n.lists[i];
        if (l.kind == Kind::End) {
            if (end)
                w.push_back(place(i) + ": a second end list (" + place(*end) +
                            " is one); a disc has one");
            else if (i + 1 != n.lists.size())
                w.push_back(place(i) + ": the end list must be the last list");
            if (!end) end = i;
        }
        if (l.id == kNoList) continue;
        const auto [it, fresh] = ids.emplace(l.id, i);
        if (!fresh)
            w.push_back(place(i) + ".id: list ID " + std::to_string(l.id) + " is also the ID of " +
                        place(it->second));
    }
    const auto first = ids.find(1);
    if (first == ids.end())
        w.push_back("lists: no list has ID 1, the list a player starts with");
    else if (n.lists[first->second].kind == Kind::End)
        w.push_back(place(first->second) + ".id: list ID 1 is the list a player starts with; "
                                           "the end list cannot be it");
    else if (!n.lists[first->second].listed)
        w.push_back(place(first->second) +
                    ".listed: list ID 1 is the list a player starts with, which it finds through "
                    "its LOT.VCD slot; it cannot be unlisted");

    const std::size_t entry_count = n.entries.size();
    // A play item: a track of the disc, an entry point described, a segment of the disc.
    const auto check_item = [&](const std::string& who, std::uint16_t item) {
        if (item >= it::kFirstTrack && item <= it::kLastTrack &&
            std::none_of(d.tracks.begin(), d.tracks.end(),
                         [item](const TrackStart& t) { return t.track == item; })) {
            std::vector<int> tracks;
            for (const TrackStart& t : d.tracks)
                tracks.push_back(t.track);
            w.push_back(who + ": track " + std::to_string(item) +
                        " is not on the disc (its tracks: " + numbers_of(tracks) + ")");
        }
        if (item >= vcd::entries::kFirstItem && item <= vcd::entries::kLastItem &&
            item - vcd::entries::kFirstItem >= static_cast<int>(entry_count))
            w.push_back(who + ": entry " + std::to_string(item - vcd::entries::kFirstItem) +
                        " is not described (the entries are " +
                        (entry_count == 0 ? std::string("none")
                                          : "0 to " + std::to_string(entry_count - 1)) +
                        ")");
        if (item >= it::kFirstSegment && item <= it::kLastSegment &&
            it::segment_of(item) > d.segments)
            w.push_back(who + ": segment " + std::to_string(it::segment_of(item)) +
                        " is not on the disc (it has " + std::to_string(d.segments) + " segment" +
                        (d.segments == 1 ? "" : "s") + ")");
    };
    for (std::size_t i = 0; i < n.lists.size(); ++i) {
        const List& l = n.lists[i];
        const std::string at = place(i);
        if (l.kind == Kind::End) {
            if (d.svcd) {
                check_item(at + ".change_picture", l.change_picture);
            } else {
                const std::string none = ": a Video CD's end list has no such field, a Super "
                                         "Video CD's has; leave it out";
                if (l.next_disc != 0) w.push_back(at + ".next_disc" + none);
                if (l.change_picture != 0) w.push_back(at + ".change_picture" + none);
            }
            continue;
        }
        auto link = [&](const std::string& role, int v) {
            if (v == kNoList || v == kMultiDefault || v == kMultiDefaultNoNumbers) return;
            if (v == kEndList) {
                if (!end)
                    w.push_back(at + "." + role +
                                ": \"end\" names the end list, which is not described");
                return;
            }
            if (ids.count(v) == 0)
                w.push_back(at + "." + role + ": list ID " + std::to_string(v) +
                            " is not described");
        };
        link("prev", l.prev);
        link("next", l.next);
        link("return", l.ret);
        if (l.kind == Kind::Selection) {
            link("default", l.dflt);
            link("timeout", l.timeout);
            for (std::size_t j = 0; j < l.selections.size(); ++j)
                link("selections[" + std::to_string(j) + "]", l.selections[j]);
            if (l.selections.size() > kMaxSelections)
                w.push_back(at + ".selections: " + std::to_string(l.selections.size()) +
                            " selections, more than " + std::to_string(kMaxSelections));
            else if (l.bsn + l.selections.size() > kMaxSelections + 1)
                w.push_back(at + ".base_selection_number: " + std::to_string(l.bsn) + " with " +
                            std::to_string(l.selections.size()) +
                            " selections numbers them beyond " + std::to_string(kMaxSelections));
        } else if (l.items.size() > kMaxItems) {
            w.push_back(at + ".items: " + std::to_string(l.items.size()) +
                        " play items, more than " + std::to_string(kMaxItems));
        }
        for (std::size_t k = 0; k < l.items.size(); ++k)
            check_item(
                at + (l.kind == Kind::Selection ? ".item" : ".items[" + std::to_string(k) + "]"),
                l.items[k]);
    }

    // Entry points are checked when they change: a disc's own may be as they are.
    if (!same_entries(n.entries, d.entries)) {
        if (entry_count > kMaxEntries)
            w.push_back("entries: " + std::to_string(entry_count) + " entry points, more than " +
                        std::to_string(kMaxEntries));
        for (std::size_t j = 0; j < entry_count; ++j) {
            const Entry& e = n.entries[j];
            const std::string at = "entries[" + std::to_string(j) + "]";
            const std::int64_t address = e.sector + vcd::kPregapSectors;
            const auto t = std::find_if(d.tracks.begin(), d.tracks.end(),
                                        [&e](const TrackStart& s) { return s.track == e.track; });
            if (t == d.tracks.end()) {
                w.push_back(at + ".track: track " + std::to_string(e.track) +
                            " is not on the disc");
            } else {
                // A track ends where the next starts; the last where its length says.
                const auto next = t + 1;
                std::optional<std::int64_t> track_end;
                if (next != d.tracks.end()) {
                    track_end = next->address;
                } else if (const auto len = d.track_sectors.find(e.track);
                           len != d.track_sectors.end()) {
                    track_end = t->address + len->second;
                }
                if (address < t->address || (track_end && address >= *track_end))
                    w.push_back(at + ".sector: " + std::to_string(e.sector) + " (" +
                                msf_text(address) + ") lies outside track " +
                                std::to_string(e.track) + ", which starts at sector " +
                                std::to_string(t->address - vcd::kPregapSectors) +
                                (track_end ? " and ends before sector " +
                                                 std::to_string(*track_end - vcd::kPregapSectors)
                                           : std::string()));
            }
            if (j > 0 && e.sector < n.entries[j - 1].sector)
                w.push_back(at + ".sector: " + std::to_string(e.sector) +
                            " comes before the entry point above it; entry points go in disc "
                            "order");
        }
    }
    check_kept_fields(n, d, w);
    return w;
}

} // namespace pbc::nav
