#include "psd/extended.h"

#include "psd/psd.h"

namespace pbc {

namespace {

using vcd::Descriptor;
namespace play = vcd::play;
namespace select = vcd::select;

// First LOT slot that the rebuild writes (the reserved word and list 1's slot come before).
constexpr std::size_t kLotFirstSlot = vcd::lot::slot(2);

// The descriptors of `psd` up to the end list: play lists, selection lists and the end list,
// which the rebuild writes; nothing for anything else.
std::optional<std::vector<Descriptor>> walk(CBytes psd) {
    std::vector<Descriptor> out;
    for (std::size_t at = 0; at < psd.size();) {
        const std::optional<Descriptor> d = vcd::descriptor_at(psd, at);
        if (!d || d->type == vcd::kExtSelectionList) return std::nullopt;
        out.push_back(*d);
        if (d->type == vcd::kEndList) return out;
        at += vcd::round_up8(d->size);
    }
    return std::nullopt;
}

void rebase(Bytes b, std::size_t at, const std::map<std::uint16_t, std::uint16_t>& units) {
    const std::uint16_t v = get_be16(b, at);
    if (vcd::is_special_link(v)) return;
    if (const auto it = units.find(v); it != units.end()) put_be16(b, at, it->second);
}

} // namespace

std::optional<ExtendedPsd> make_extended_psd(CBytes psd) {
    const auto descriptors = walk(psd);
    if (!descriptors) return std::nullopt;

    ExtendedPsd x;
    std::vector<std::size_t> placed;
    for (const Descriptor& d : *descriptors) {
        const std::uint8_t type = d.type == vcd::kSelectionList ? vcd::kExtSelectionList : d.type;
        const std::size_t size = vcd::descriptor_size(type, d.count);
        const std::size_t padded = vcd::round_up8(size);
        std::size_t at = x.bytes.size();
        if (at % kDataSize + padded > kDataSize) at = (at / kDataSize + 1) * kDataSize;
        if (at / vcd::kUnit > 0xFFF0) return std::nullopt;
        x.units[static_cast<std::uint16_t>(d.at / vcd::kUnit)] =
            static_cast<std::uint16_t>(at / vcd::kUnit);
        x.bytes.resize(at + padded, 0);
        copy_bytes(x.bytes, at, psd, d.at, d.size);
        x.bytes[at] = type;
        placed.push_back(at);
    }
    for (std::size_t i = 0; i < descriptors->size(); ++i) {
        const Descriptor& d = (*descriptors)[i];
        const std::size_t at = placed[i];
        if (d.type == vcd::kPlayList) {
            for (std::size_t link : {play::prev, play::next, play::Return})
                rebase(x.bytes, at + link, x.units);
        } else if (d.type == vcd::kSelectionList) {
            for (std::size_t link : {select::prev, select::next, select::Return, select::Default,
                                     select::TimeOutOffset})
                rebase(x.bytes, at + link, x.units);
            for (std::size_t j = 0; j < d.count; ++j)
                rebase(x.bytes, at + select::slots + 2 * j, x.units);
        }
    }
    return x;
}

std::vector<std::uint8_t> make_extended_lot(CBytes lot, CBytes old_lot_x, const ExtendedPsd& x) {
    std::vector<std::uint8_t> out(old_lot_x.begin(), old_lot_x.end());
    for (std::size_t at = kLotFirstSlot; at + 2 <= out.size() && at + 2 <= lot.size(); at += 2) {
        const std::uint16_t v = get_be16(lot, at);
        const auto it = x.units.find(v);
        put_be16(out, at, v == kNoLink || it == x.units.end() ? kNoLink : it->second);
    }
    return out;
}

} // namespace pbc
