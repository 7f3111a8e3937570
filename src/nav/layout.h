// The bytes of a description's PSD.VCD (or EXT/PSD_X.VCD, or a Super Video CD's PSD.SVD)
// and of its LOT: the lists in the described order, each at the next multiple of 8 bytes
// and moved to the next 2048-byte sector rather than crossing one (as vcdimager and the
// mender lay them out), links as offsets in 8-byte units, and the PSD size and highest list
// ID that INFO.VCD gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nav/nav.h"

namespace pbc::nav {

struct Layout {
    std::vector<std::uint8_t> psd;  // up to the end of the last list
    std::vector<std::uint8_t> lot;  // every slot of the 32 sectors; the reserved word 0
    std::vector<std::size_t> units; // where each list starts, in 8-byte units
    std::vector<std::size_t> sizes; // the bytes each list takes, padded to 8
    std::uint32_t psd_size = 0;     // what INFO.VCD gives
    std::uint16_t max_lid = 0;
    std::vector<std::string> errors;
};

// Lays out a checked description (check_description found nothing); `extended`: selection
// lists as extended ones with the described areas (the others empty), for EXT/PSD_X.VCD and
// EXT/LOT_X.VCD; `svcd`: PSD.SVD and LOT.SVD of a Super Video CD, whose selection lists
// (0x18) carry their areas behind their selections where their flags have
// vcd::kSvcdAreaFlag, which a menu with an area gets. The highest list ID is the
// description's highest_list_id where it has one.
Layout lay_out(const Description& n, bool extended, bool svcd = false);

} // namespace pbc::nav
