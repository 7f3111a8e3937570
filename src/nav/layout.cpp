#include "nav/layout.h"

#include <algorithm>
#include <map>

#include "common/bytes.h"
#include "vcd/records.h"

namespace pbc::nav {

namespace {

// Whether the menu `l` has an area anywhere.
bool has_areas(const List& l) {
    for (const auto* a : {&l.prev_area, &l.next_area, &l.return_area, &l.default_area})
        if (a->has_value()) return true;
    return std::any_of(l.selection_areas.begin(), l.selection_areas.end(),
                       [](const auto& a) { return a.has_value(); });
}

// A menu's flags as the layout writes them: on a Super Video CD, a menu with areas says so
// (vcdimager sets the bit on every menu it writes, and a reader looks for the areas only
// where it is set); otherwise as described.
std::uint8_t flags_of(const List& l, bool svcd) {
    return svcd && has_areas(l) ? static_cast<std::uint8_t>(l.flags | vcd::kSvcdAreaFlag) : l.flags;
}

// Whether the menu `l` carries its areas behind its selections: in EXT/PSD_X.VCD, or in
// PSD.SVD where its flags say so.
bool areas_inline(const List& l, bool extended, bool svcd) {
    return l.kind == Kind::Selection &&
           (extended || (svcd && (flags_of(l, svcd) & vcd::kSvcdAreaFlag) != 0));
}

std::uint8_t type_of(const List& l, bool extended) {
    switch (l.kind) {
    case Kind::Play:
        return vcd::kPlayList;
    case Kind::Selection:
        return extended ? vcd::kExtSelectionList : vcd::kSelectionList;
    default:
        return vcd::kEndList;
    }
}

std::size_t count_of(const List& l) {
    return l.kind == Kind::Play ? l.items.size() : l.selections.size();
}

void put_area(Bytes b, std::size_t at, const std::optional<Area>& a) {
    if (!a) return;
    b[at] = a->x1;
    b[at + 1] = a->y1;
    b[at + 2] = a->x2;
    b[at + 3] = a->y2;
}

} // namespace

int derived_highest_list_id(const Description& n) {
    int highest = 0;
    for (const List& l : n.lists)
        if ((l.kind != Kind::End || l.inside_psd_size) && l.id != kNoList)
            highest = std::max(highest, l.id);
    return highest;
}

Layout lay_out(const Description& n, bool extended, bool svcd) {
    Layout out;
    std::vector<std::size_t> at;
    std::map<int, std::size_t> by_id;
    std::size_t end_unit = vcd::kNoLink, size = 0;
    for (std::size_t i = 0; i < n.lists.size(); ++i) {
        const List& l = n.lists[i];
        // A menu with its areas takes an extended list's room.
        const std::uint8_t sized =
            areas_inline(l, extended, svcd) ? vcd::kExtSelectionList : type_of(l, extended);
        const std::size_t padded = vcd::round_up8(vcd::descriptor_size(sized, count_of(l)));
        if (size % kDataSize + padded > kDataSize) size = (size / kDataSize + 1) * kDataSize;
        at.push_back(size);
        out.units.push_back(size / vcd::kUnit);
        out.sizes.push_back(padded);
        if (l.id != kNoList) by_id.emplace(l.id, size / vcd::kUnit);
        if (l.kind == Kind::End) end_unit = size / vcd::kUnit;
        size += padded;
        // The INFO.VCD counts: every list but an end list left outside them.
        if (l.kind != Kind::End || l.inside_psd_size)
            out.psd_size = static_cast<std::uint32_t>(size);
    }
    out.max_lid =
        static_cast<std::uint16_t>(n.highest_list_id.value_or(derived_highest_list_id(n)));
    if (!at.empty() && at.back() / vcd::kUnit > std::size_t{vcd::kHighestLinkUnit}) {
        out.errors.push_back(
            std::string(extended ? "EXT/PSD_X.VCD"
                        : svcd   ? "PSD.SVD"
                                 : "PSD.VCD") +
            ": the lists take " + std::to_string(size) + " bytes, more than links can reach (" +
            std::to_string((std::size_t{vcd::kHighestLinkUnit} + 1) * vcd::kUnit) + ")");
        return out;
    }
    out.psd.assign(size, 0);
    out.lot.assign(vcd::lot::kBytes, 0xFF);
    put_be16(out.lot, 0, 0);

    auto link = [&](int v) -> std::uint16_t {
        if (v == kEndList) return static_cast<std::uint16_t>(end_unit);
        if (v == kMultiDefault) return vcd::kMultiDefault;
        if (v == kMultiDefaultNoNumbers) return vcd::kMultiDefaultNoNumbers;
        const auto it = by_id.find(v);
        return it == by_id.end() ? vcd::kNoLink : static_cast<std::uint16_t>(it->second);
    };
    for (std::size_t i = 0; i < n.lists.size(); ++i) {
        const List& l = n.lists[i];
        const Bytes b = Bytes(out.psd).subspan(at[i]);
        b[0] = type_of(l, extended);
        if (l.id != kNoList && (l.kind != Kind::End ? l.listed : true))
            put_be16(out.lot, vcd::lot::slot(static_cast<std::size_t>(l.id)),
                     static_cast<std::uint16_t>(out.units[i]));
        if (l.kind == Kind::End) {
            b[vcd::end::next_disc] = static_cast<std::uint8_t>(l.next_disc);
            put_be16(b, vcd::end::change_picture, l.change_picture);
            continue;
        }
        const auto id = static_cast<std::uint16_t>(l.id | (l.rejected ? vcd::kRejectedBit : 0));
        if (l.kind == Kind::Play) {
            namespace play = vcd::play;
            b[play::NOI] = static_cast<std::uint8_t>(l.items.size());
            put_be16(b, play::ID, id);
            put_be16(b, play::prev, link(l.prev));
            put_be16(b, play::next, link(l.next));
            put_be16(b, play::Return, link(l.ret));
            put_be16(b, play::playtime, l.playtime);
            b[play::wait] = l.wait;
            b[play::autowait] = l.autowait;
            for (std::size_t k = 0; k < l.items.size(); ++k)
                put_be16(b, play::item + 2 * k, l.items[k]);
            continue;
        }
        namespace select = vcd::select;
        b[select::flags] = flags_of(l, svcd);
        b[select::NOS] = static_cast<std::uint8_t>(l.selections.size());
        b[select::BSN] = l.bsn;
        put_be16(b, select::ID, id);
        put_be16(b, select::prev, link(l.prev));
        put_be16(b, select::next, link(l.next));
        put_be16(b, select::Return, link(l.ret));
        put_be16(b, select::Default, link(l.dflt));
        put_be16(b, select::TimeOutOffset, link(l.timeout));
        b[select::TimeOut] = l.wait;
        b[select::loopitem] = static_cast<std::uint8_t>((l.loop & vcd::kLoopCountMask) |
                                                        (l.delayed ? vcd::kLoopDelayedBit : 0));
        put_be16(b, select::item, l.items.empty() ? 0 : l.items[0]);
        for (std::size_t j = 0; j < l.selections.size(); ++j)
            put_be16(b, select::slots + 2 * j, link(l.selections[j]));
        if (!areas_inline(l, extended, svcd)) continue;
        // The areas behind the selection offsets: prev, next, return, default, then one for
        // each selection.
        std::size_t area = select::slots + 2 * l.selections.size();
        for (const auto* a : {&l.prev_area, &l.next_area, &l.return_area, &l.default_area}) {
            put_area(b, area, *a);
            area += select::kAreaBytes;
        }
        for (std::size_t j = 0; j < l.selections.size(); ++j, area += select::kAreaBytes)
            if (j < l.selection_areas.size()) put_area(b, area, l.selection_areas[j]);
    }
    return out;
}

} // namespace pbc::nav
