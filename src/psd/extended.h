// The extended PSD (EXT/PSD_X.VCD and the first sector of EXT/LOT_X.VCD) that carries the
// same navigation as a rebuilt PSD.VCD: play lists and the end list as they are, each
// selection list as an extended selection list with empty areas.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "common/bytes.h"

namespace pbc {

struct ExtendedPsd {
    std::vector<std::uint8_t> bytes; // the whole file, a multiple of 8 bytes
    // Offset (in 8-byte units) of each descriptor of the PSD to its offset in `bytes`.
    std::map<std::uint16_t, std::uint16_t> units;
};

// Lays out the descriptors of `psd` (from its first descriptor up to and including the end
// list, as the rebuild writes them) as an extended PSD: each descriptor padded to 8 bytes
// and moved to the next 2048-byte sector rather than crossing one, every link re-based.
// Nothing when `psd` holds something the rebuild does not write.
std::optional<ExtendedPsd> make_extended_psd(CBytes psd);

// The first LOT_X.VCD sector for the rebuilt first LOT.VCD sector `lot` (data bytes): the
// reserved word and first slot of `old_lot_x` kept, every list's slot pointing into the
// extended PSD, every other slot 0xFFFF.
std::vector<std::uint8_t> make_extended_lot(CBytes lot, CBytes old_lot_x, const ExtendedPsd& x);

} // namespace pbc
