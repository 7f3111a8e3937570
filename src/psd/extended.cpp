#include "psd/extended.h"

#include "psd/psd.h"

namespace pbc {

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::size_t kPlayHeadBytes = 14;   // up to the first play item
constexpr std::size_t kSelectHeadBytes = 20; // up to the first selection offset
constexpr std::size_t kAreaBytes = 4;        // x1, y1, x2, y2
constexpr std::size_t kEndBytes = 8;
// First LOT slot that the rebuild writes (the reserved word and list 1's slot come before).
constexpr std::size_t kLotFirstSlot = 4;

// Link values that name no descriptor.
bool is_special(std::uint16_t v) {
    return v == 0xFFFF || v == 0xFFFE || v == 0xFFFD;
}

struct Descriptor {
    std::size_t at = 0;   // in the PSD
    std::size_t size = 0; // in the PSD, unpadded
    std::uint8_t type = 0;
    unsigned count = 0; // play items or selections
};

// The descriptors of `psd` up to the end list; nothing for anything else.
std::optional<std::vector<Descriptor>> walk(CBytes psd) {
    std::vector<Descriptor> out;
    for (std::size_t at = 0; at < psd.size();) {
        Descriptor d;
        d.at = at;
        d.type = psd[at];
        if (d.type == kEndHead) {
            d.size = kEndBytes;
        } else if (d.type == kPlayHead && at + 2 <= psd.size()) {
            d.count = psd[at + 1];
            d.size = kPlayHeadBytes + 2 * d.count;
        } else if (d.type == kSelectHead && at + 3 <= psd.size()) {
            d.count = psd[at + 2];
            d.size = kSelectHeadBytes + 2 * d.count;
        } else {
            return std::nullopt;
        }
        if (at + d.size > psd.size()) return std::nullopt;
        out.push_back(d);
        if (d.type == kEndHead) return out;
        at += round_up8(d.size);
    }
    return std::nullopt;
}

void rebase(Bytes b, std::size_t at, const std::map<std::uint16_t, std::uint16_t>& units) {
    const std::uint16_t v = get_be16(b, at);
    if (is_special(v)) return;
    if (const auto it = units.find(v); it != units.end()) put_be16(b, at, it->second);
}

} // namespace

std::optional<ExtendedPsd> make_extended_psd(CBytes psd) {
    const auto descriptors = walk(psd);
    if (!descriptors) return std::nullopt;

    ExtendedPsd x;
    std::vector<std::size_t> placed;
    for (const Descriptor& d : *descriptors) {
        const std::size_t size =
            d.type == kSelectHead ? d.size + kAreaBytes * (4 + d.count) : d.size;
        const std::size_t padded = round_up8(size);
        std::size_t at = x.bytes.size();
        if (at % kSector + padded > kSector) at = (at / kSector + 1) * kSector;
        if (at / 8 > 0xFFF0) return std::nullopt;
        x.units[static_cast<std::uint16_t>(d.at / 8)] = static_cast<std::uint16_t>(at / 8);
        x.bytes.resize(at + padded, 0);
        copy_bytes(x.bytes, at, psd, d.at, d.size);
        if (d.type == kSelectHead) x.bytes[at] = kExtSelectHead;
        placed.push_back(at);
    }
    for (std::size_t i = 0; i < descriptors->size(); ++i) {
        const Descriptor& d = (*descriptors)[i];
        const std::size_t at = placed[i];
        if (d.type == kPlayHead) {
            for (std::size_t link : {4u, 6u, 8u})
                rebase(x.bytes, at + link, x.units);
        } else if (d.type == kSelectHead) {
            for (std::size_t link : {6u, 8u, 10u, 12u, 14u})
                rebase(x.bytes, at + link, x.units);
            for (unsigned j = 0; j < d.count; ++j)
                rebase(x.bytes, at + kSelectHeadBytes + 2 * j, x.units);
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
