#include "vcd/pbc_disc.h"

#include <algorithm>

#include "common/state.h"

namespace pbc {

namespace {

// The descriptor at byte `at` of `psd`, and its size in bytes; nothing when none fits there.
std::optional<std::pair<PbcList, std::size_t>> parse_list(CBytes psd, std::size_t at, bool svcd) {
    namespace play = vcd::play;
    namespace select = vcd::select;
    const std::optional<vcd::Descriptor> desc = vcd::descriptor_at(psd, at, svcd);
    if (!desc) return std::nullopt;
    PbcList list;
    list.unit = at / vcd::kUnit;
    list.type = desc->type;
    auto set_lid = [&](std::size_t field) {
        const std::uint16_t lid = get_be16(psd, at + field);
        list.lid = lid & ~vcd::kRejectedBit;
        list.rejected = (lid & vcd::kRejectedBit) != 0;
    };
    if (list.type == vcd::kPlayList) {
        set_lid(play::ID);
        list.prev = get_be16(psd, at + play::prev);
        list.next = get_be16(psd, at + play::next);
        list.ret = get_be16(psd, at + play::Return);
        list.playtime = get_be16(psd, at + play::playtime);
        list.wait = psd[at + play::wait];
        list.autowait = psd[at + play::autowait];
        for (std::size_t i = 0; i < desc->count; ++i)
            list.items.push_back(get_be16(psd, at + play::item + 2 * i));
    } else if (list.is_menu()) {
        list.flags = psd[at + select::flags];
        list.bsn = psd[at + select::BSN];
        set_lid(select::ID);
        list.prev = get_be16(psd, at + select::prev);
        list.next = get_be16(psd, at + select::next);
        list.ret = get_be16(psd, at + select::Return);
        list.dflt = get_be16(psd, at + select::Default);
        list.timeout = get_be16(psd, at + select::TimeOutOffset);
        list.wait = psd[at + select::TimeOut];
        list.loop = psd[at + select::loopitem];
        list.items.push_back(get_be16(psd, at + select::item));
        for (std::size_t j = 0; j < desc->count; ++j)
            list.selections.push_back(get_be16(psd, at + select::slots + 2 * j));
        const bool inline_areas =
            svcd && list.type == vcd::kSelectionList && (list.flags & vcd::kSvcdAreaFlag) != 0;
        if (list.type == vcd::kExtSelectionList || inline_areas)
            for (std::size_t k = 0; k < select::kFixedAreas + desc->count; ++k) {
                const std::size_t a = at + select::slots + 2 * desc->count + select::kAreaBytes * k;
                list.areas.push_back({psd[a], psd[a + 1], psd[a + 2], psd[a + 3]});
            }
    } else if (list.type == vcd::kEndList) {
        list.next_disc = psd[at + vcd::end::next_disc];
        list.change_picture = get_be16(psd, at + vcd::end::change_picture);
    }
    list.bytes = vcd::round_up8(desc->size);
    return std::pair{list, desc->size};
}

// The descriptors in file order (a zero byte inside a sector is padding up to the next
// one), up to the end list, and any other that a LOT slot names.
void decode_table(PbcTable& table, CBytes psd, CBytes lot, bool svcd) {
    table.present = true;
    table.psd_bytes = static_cast<std::uint32_t>(psd.size());
    for (std::size_t at = 0; at < psd.size();) {
        if (psd[at] == 0 && at % kDataSize != 0) {
            at = (at / kDataSize + 1) * kDataSize;
            continue;
        }
        const auto parsed = parse_list(psd, at, svcd);
        if (!parsed) break;
        table.lists.push_back(parsed->first);
        if (parsed->first.type == vcd::kEndList) break;
        at += vcd::round_up8(parsed->second);
    }
    for (std::size_t slot = 0; vcd::lot::slot(slot + 1) + 2 <= lot.size(); ++slot) {
        const std::uint16_t unit = get_be16(lot, vcd::lot::slot(slot + 1));
        if (unit == vcd::kNoLink) continue;
        table.lot.emplace_back(static_cast<int>(slot + 1), unit);
        const bool known = std::any_of(table.lists.begin(), table.lists.end(),
                                       [unit](const PbcList& l) { return l.unit == unit; });
        if (known) continue;
        if (const auto parsed =
                parse_list(psd, vcd::kUnit * static_cast<std::size_t>(unit), svcd)) {
            table.lists.push_back(parsed->first);
            std::sort(table.lists.begin(), table.lists.end(),
                      [](const PbcList& a, const PbcList& b) { return a.unit < b.unit; });
        }
    }
}

} // namespace

PbcTable decode_psd(CBytes psd, CBytes lot, bool svcd) {
    PbcTable table;
    decode_table(table, psd, lot, svcd);
    return table;
}

} // namespace pbc
