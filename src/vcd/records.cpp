#include "vcd/records.h"

#include <algorithm>

namespace pbc::vcd {

std::optional<Descriptor> descriptor_at(CBytes psd, std::size_t at, bool svcd) {
    if (at >= psd.size()) return std::nullopt;
    Descriptor d;
    d.at = at;
    d.type = psd[at];
    // Where the count of play items or selections lies; the end list has none.
    std::size_t count_at = 0;
    switch (d.type) {
    case kPlayList:
        count_at = play::NOI;
        break;
    case kSelectionList:
    case kExtSelectionList:
        count_at = select::NOS;
        break;
    case kEndList:
        break;
    default:
        return std::nullopt;
    }
    if (count_at != 0) {
        if (at + count_at >= psd.size()) return std::nullopt;
        d.count = psd[at + count_at];
    }
    d.size = descriptor_size(d.type, d.count);
    if (svcd && d.type == kSelectionList && at + select::flags < psd.size() &&
        (psd[at + select::flags] & kSvcdAreaFlag) != 0)
        d.size += select::kAreaBytes * (select::kFixedAreas + d.count);
    if (d.size > psd.size() - at) return std::nullopt;
    return d;
}

bool lot::tail_repeats(CBytes lot) {
    if (lot.size() < lot::kBytes) return false;
    const CBytes second = lot.subspan(kDataSize, kDataSize);
    bool all_unused = true;
    for (const std::uint8_t b : second)
        all_unused = all_unused && b == 0xFF;
    if (all_unused) return false;
    for (std::size_t k = 2; k < kSectors; ++k)
        if (!std::equal(second.begin(), second.end(),
                        lot.begin() + static_cast<std::ptrdiff_t>(k * kDataSize)))
            return false;
    return true;
}

} // namespace pbc::vcd
