#include "vcd/records.h"

namespace pbc::vcd {

std::optional<Descriptor> descriptor_at(CBytes psd, std::size_t at) {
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
    if (d.size > psd.size() - at) return std::nullopt;
    return d;
}

} // namespace pbc::vcd
