#include "vcd/pbc_disc.h"

#include <algorithm>

#include "common/state.h"

namespace pbc {

namespace {

constexpr std::size_t kSector = kDataSize;

// The descriptor at byte `at` of `psd`, and its size in bytes; nothing when none fits there.
std::optional<std::pair<PbcList, std::size_t>> parse_list(CBytes psd, std::size_t at) {
    namespace play = vcd::play;
    namespace select = vcd::select;
    const std::optional<vcd::Descriptor> d = vcd::descriptor_at(psd, at);
    if (!d) return std::nullopt;
    PbcList l;
    l.unit = at / vcd::kUnit;
    l.type = d->type;
    auto set_lid = [&](std::size_t field) {
        const std::uint16_t lid = get_be16(psd, at + field);
        l.lid = lid & ~vcd::kRejectedBit;
        l.rejected = (lid & vcd::kRejectedBit) != 0;
    };
    if (l.type == vcd::kPlayList) {
        set_lid(play::ID);
        l.prev = get_be16(psd, at + play::prev);
        l.next = get_be16(psd, at + play::next);
        l.ret = get_be16(psd, at + play::Return);
        l.playtime = get_be16(psd, at + play::playtime);
        l.wait = psd[at + play::wait];
        l.autowait = psd[at + play::autowait];
        for (std::size_t i = 0; i < d->count; ++i)
            l.items.push_back(get_be16(psd, at + play::item + 2 * i));
    } else if (l.is_menu()) {
        l.flags = psd[at + select::flags];
        l.bsn = psd[at + select::BSN];
        set_lid(select::ID);
        l.prev = get_be16(psd, at + select::prev);
        l.next = get_be16(psd, at + select::next);
        l.ret = get_be16(psd, at + select::Return);
        l.dflt = get_be16(psd, at + select::Default);
        l.timeout = get_be16(psd, at + select::TimeOutOffset);
        l.wait = psd[at + select::TimeOut];
        l.loop = psd[at + select::loopitem];
        l.items.push_back(get_be16(psd, at + select::item));
        for (std::size_t j = 0; j < d->count; ++j)
            l.selections.push_back(get_be16(psd, at + select::slots + 2 * j));
        if (l.type == vcd::kExtSelectionList)
            for (std::size_t k = 0; k < select::kFixedAreas + d->count; ++k) {
                const std::size_t a = at + select::slots + 2 * d->count + select::kAreaBytes * k;
                l.areas.push_back({psd[a], psd[a + 1], psd[a + 2], psd[a + 3]});
            }
    }
    l.bytes = vcd::round_up8(d->size);
    return std::pair{l, d->size};
}

// The descriptors in file order (a zero byte inside a sector is padding up to the next
// one), up to the end list, and any other that a LOT slot names.
void decode_table(PbcTable& t, CBytes psd, CBytes lot) {
    t.present = true;
    t.psd_bytes = static_cast<std::uint32_t>(psd.size());
    for (std::size_t at = 0; at < psd.size();) {
        if (psd[at] == 0 && at % kSector != 0) {
            at = (at / kSector + 1) * kSector;
            continue;
        }
        const auto l = parse_list(psd, at);
        if (!l) break;
        t.lists.push_back(l->first);
        if (l->first.type == vcd::kEndList) break;
        at += vcd::round_up8(l->second);
    }
    for (std::size_t slot = 0; vcd::lot::slot(slot + 1) + 2 <= lot.size(); ++slot) {
        const std::uint16_t unit = get_be16(lot, vcd::lot::slot(slot + 1));
        if (unit == vcd::kNoLink) continue;
        t.lot.emplace_back(static_cast<int>(slot + 1), unit);
        const bool known = std::any_of(t.lists.begin(), t.lists.end(),
                                       [unit](const PbcList& l) { return l.unit == unit; });
        if (known) continue;
        if (const auto l = parse_list(psd, vcd::kUnit * static_cast<std::size_t>(unit))) {
            t.lists.push_back(l->first);
            std::sort(t.lists.begin(), t.lists.end(),
                      [](const PbcList& a, const PbcList& b) { return a.unit < b.unit; });
        }
    }
}

} // namespace

PbcTable decode_psd(CBytes psd, CBytes lot) {
    PbcTable t;
    decode_table(t, psd, lot);
    return t;
}

} // namespace pbc
