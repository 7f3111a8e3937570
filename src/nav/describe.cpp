#include <algorithm>

#include "common/json.h"
#include "image/sector_codec.h"
#include "nav/nav.h"

namespace pbc::nav {

namespace {

// The list ID that a LOT slot gives the end list at `unit`: the lowest slot naming it.
int end_id(const PbcTable& t, std::size_t unit) {
    for (const auto& [lid, u] : t.lot)
        if (u == unit) return lid;
    return kNoList;
}

// The link `v` of `t` as the description gives it; `is_default`: a menu's default, the only
// link a multi-default value means one in (elsewhere it names no list).
int link_of(const PbcTable& t, std::uint16_t v, bool is_default = false) {
    if (is_default && v == vcd::kMultiDefault) return kMultiDefault;
    if (is_default && v == vcd::kMultiDefaultNoNumbers) return kMultiDefaultNoNumbers;
    if (vcd::is_special_link(v)) return kNoList;
    const PbcList* l = list_at(t, v);
    if (l == nullptr) return kNoList;
    if (l->type == vcd::kEndList) {
        const int id = end_id(t, l->unit);
        return id == kNoList ? kEndList : id;
    }
    return l->lid;
}

std::string link_json(int v) {
    if (v == kNoList) return "null";
    if (v == kEndList) return "\"end\"";
    if (v == kMultiDefault) return "\"multi\"";
    if (v == kMultiDefaultNoNumbers) return "\"multi-no-numbers\"";
    return std::to_string(v);
}

// A menu's link, with its area where it has one: {"list": 4, "area": [x1, y1, x2, y2]}.
std::string link_json(int v, const std::optional<Area>& a) {
    if (!a) return link_json(v);
    return "{\"list\": " + link_json(v) + ", \"area\": [" + std::to_string(a->x1) + ", " +
           std::to_string(a->y1) + ", " + std::to_string(a->x2) + ", " + std::to_string(a->y2) +
           "]}";
}

std::optional<Area> area_of(const PbcList& x, std::size_t k) {
    if (k >= x.areas.size() || x.areas[k].empty()) return std::nullopt;
    return x.areas[k];
}

// The areas of the menu `l` that `x` gives: EXT/PSD_X.VCD's extended list of the same list
// ID, or a Super Video CD's selection list itself.
void take_areas(const PbcList& x, List& l) {
    l.prev_area = area_of(x, 0);
    l.next_area = area_of(x, 1);
    l.return_area = area_of(x, 2);
    l.default_area = area_of(x, 3);
    std::vector<std::optional<Area>> areas;
    for (std::size_t j = 0; j < l.selections.size(); ++j)
        areas.push_back(area_of(x, vcd::select::kFixedAreas + j));
    if (std::any_of(areas.begin(), areas.end(), [](const auto& a) { return a.has_value(); }))
        l.selection_areas = areas;
}

void take_areas(const PbcTable& psd_x, List& l) {
    const auto x = std::find_if(psd_x.lists.begin(), psd_x.lists.end(), [&l](const PbcList& m) {
        return m.type == vcd::kExtSelectionList && m.lid == l.id;
    });
    if (x != psd_x.lists.end()) take_areas(*x, l);
}

std::string flag(bool b) {
    return b ? "true" : "false";
}

std::string list_json(const List& l) {
    if (l.kind == Kind::End) {
        // The next disc and the picture meanwhile only where there are any, as a Super
        // Video CD may have them: a Video CD's end list reads as it always has.
        std::string s = "{\"kind\": \"end\", \"id\": " + link_json(l.id) +
                        ", \"inside_psd_size\": " + flag(l.inside_psd_size);
        if (l.next_disc != 0) s += ", \"next_disc\": " + std::to_string(l.next_disc);
        if (l.change_picture != 0) s += ", \"change_picture\": " + item_json(l.change_picture);
        return s + "}";
    }
    std::string s =
        std::string("{\"kind\": ") + (l.kind == Kind::Play ? "\"play\"" : "\"selection\"") +
        ", \"id\": " + std::to_string(l.id) + ", \"rejected\": " + flag(l.rejected) +
        ", \"listed\": " + flag(l.listed) + ",\n     \"prev\": " + link_json(l.prev, l.prev_area) +
        ", \"next\": " + link_json(l.next, l.next_area) +
        ", \"return\": " + link_json(l.ret, l.return_area);
    auto wait = [](const char* name, std::uint8_t coded) {
        return std::string(", \"") + name + "\": " + std::to_string(coded) + ", \"" + name +
               "_seconds\": " + std::to_string(vcd::wait_seconds(coded));
    };
    if (l.kind == Kind::Play) {
        s += ",\n     \"playtime\": " + std::to_string(l.playtime) + wait("wait", l.wait) +
             wait("autowait", l.autowait) + ",\n     \"items\": [";
        for (std::size_t i = 0; i < l.items.size(); ++i)
            s += (i ? ", " : "") + item_json(l.items[i]);
        return s + "]}";
    }
    s += ", \"default\": " + link_json(l.dflt, l.default_area) +
         ", \"timeout\": " + link_json(l.timeout) +
         ",\n     \"flags\": " + std::to_string(l.flags) + wait("wait", l.wait) +
         ", \"loop\": " + std::to_string(l.loop) + ", \"delayed\": " + flag(l.delayed) +
         ", \"base_selection_number\": " + std::to_string(l.bsn) +
         ",\n     \"item\": " + item_json(l.items.empty() ? 0 : l.items[0]) + ", \"selections\": [";
    for (std::size_t j = 0; j < l.selections.size(); ++j)
        s += (j ? ", " : "") + link_json(l.selections[j], j < l.selection_areas.size()
                                                              ? l.selection_areas[j]
                                                              : std::nullopt);
    return s + "]}";
}

} // namespace

std::string item_json(std::uint16_t item) {
    if (item == 0) return "null";
    namespace it = vcd::item;
    if (item >= it::kFirstTrack && item <= it::kLastTrack)
        return "{\"track\": " + std::to_string(item) + "}";
    if (item >= vcd::entries::kFirstItem && item <= vcd::entries::kLastItem)
        return "{\"entry\": " + std::to_string(item - vcd::entries::kFirstItem) + "}";
    if (item >= it::kFirstSegment && item <= it::kLastSegment)
        return "{\"segment\": " + std::to_string(it::segment_of(item)) + "}";
    return "{\"item\": " + std::to_string(item) + "}";
}

DiscFacts facts_of(const PbcDisc& d) {
    DiscFacts f;
    f.volume_id = d.volume_id;
    f.album_id = d.album_id;
    for (const TrackStart& t : d.tracks)
        f.tracks.push_back(t.track);
    f.segments = d.segments;
    f.svcd = d.svcd;
    return f;
}

Description describe(const PbcDisc& d) {
    Description n;
    n.disc = facts_of(d);
    for (const PbcEntry& e : d.entries)
        n.entries.push_back({e.track, e.address - vcd::kPregapSectors});
    const PbcTable& t = d.psd;
    for (const PbcList& p : t.lists) {
        List l;
        if (p.type == vcd::kEndList) {
            l.kind = Kind::End;
            l.id = end_id(t, p.unit);
            l.inside_psd_size = vcd::kUnit * p.unit < d.psd_size;
            // A Super Video CD's end list says which disc follows and what shows meanwhile; a
            // Video CD 2.0 keeps those bytes reserved (vcd-info shows them for an SVCD
            // only), and an apply keeps whatever they hold.
            if (d.svcd) {
                l.next_disc = p.next_disc;
                l.change_picture = p.change_picture;
            }
            n.lists.push_back(l);
            continue;
        }
        l.kind = p.is_menu() ? Kind::Selection : Kind::Play;
        l.id = p.lid;
        l.rejected = p.rejected;
        l.listed = std::any_of(t.lot.begin(), t.lot.end(), [&p](const auto& slot) {
            return slot.first == p.lid && slot.second == p.unit;
        });
        l.prev = link_of(t, p.prev);
        l.next = link_of(t, p.next);
        l.ret = link_of(t, p.ret);
        l.playtime = p.playtime;
        l.wait = p.wait;
        l.autowait = p.autowait;
        l.items = p.items;
        if (l.kind == Kind::Selection) {
            l.flags = p.flags;
            l.bsn = p.bsn;
            l.loop = p.loop & vcd::kLoopCountMask;
            l.delayed = (p.loop & vcd::kLoopDelayedBit) != 0;
            l.dflt = link_of(t, p.dflt, true);
            l.timeout = link_of(t, p.timeout);
            for (std::uint16_t v : p.selections)
                l.selections.push_back(link_of(t, v));
            // A Super Video CD's menus carry their own areas; a Video CD's are in
            // EXT/PSD_X.VCD.
            if (d.svcd)
                take_areas(p, l);
            else
                take_areas(d.psd_x, l);
        }
        n.lists.push_back(l);
    }
    // INFO.VCD's highest list ID, where the lists do not give it.
    if (d.max_lid != derived_highest_list_id(n)) n.highest_list_id = d.max_lid;
    return n;
}

std::string to_json(const Description& n) {
    std::string s = "{\n  \"format\": \"" + std::string(kFormat) +
                    "\",\n  \"version\": " + std::to_string(kVersion) + ",\n";
    if (n.disc) {
        s += "  \"disc\": {\"volume_id\": " + json::quote(n.disc->volume_id) +
             ", \"album_id\": " + json::quote(n.disc->album_id) + ", \"tracks\": [";
        for (std::size_t i = 0; i < n.disc->tracks.size(); ++i)
            s += (i ? ", " : "") + std::to_string(n.disc->tracks[i]);
        s += "], \"segments\": " + std::to_string(n.disc->segments);
        if (n.disc->svcd) s += ", \"svcd\": true";
        s += "},\n";
    }
    if (n.highest_list_id)
        s += "  \"highest_list_id\": " + std::to_string(*n.highest_list_id) + ",\n";
    s += "  \"entries\": [";
    for (std::size_t j = 0; j < n.entries.size(); ++j)
        s += std::string(j ? "," : "") + "\n    {\"track\": " + std::to_string(n.entries[j].track) +
             ", \"sector\": " + std::to_string(n.entries[j].sector) +
             ", \"msf\": " + json::quote(msf_text(n.entries[j].sector + vcd::kPregapSectors)) + "}";
    s += n.entries.empty() ? "],\n" : "\n  ],\n";
    s += "  \"lists\": [";
    for (std::size_t i = 0; i < n.lists.size(); ++i)
        s += std::string(i ? "," : "") + "\n    " + list_json(n.lists[i]);
    s += n.lists.empty() ? "]\n" : "\n  ]\n";
    return s + "}\n";
}

} // namespace pbc::nav
