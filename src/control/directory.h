// The control files that the ISO 9660 directory of track 1 knows about beyond the four
// records: the data length of VCD/PSD.VCD, and the extended PBC in EXT/PSD_X.VCD and
// EXT/LOT_X.VCD, kept in step with the rebuilt PSD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/state.h"
#include "image/disc.h"
#include "image/iso9660.h"

namespace pbc {

// One more record that the run rewrites, with the label it is shown and logged under.
struct DirectoryWrite {
    std::string label;
    std::int64_t pos = 0;
    Record original{};
    Record updated{};
};

struct RebuiltControl {
    std::int64_t info_lsn = 0; // where the run found INFO.VCD and PSD.VCD
    std::int64_t psd_lsn = 0;
    std::uint32_t psd_size = 0; // the size INFO.VCD now gives
    CBytes psd;                 // the new descriptors, the end list included
    CBytes lot;                 // data bytes of the new first LOT.VCD record
    // Positions of the four records the run rewrites in any case.
    std::vector<std::int64_t> taken;
};

// Reads the ISO 9660 sectors of track 1 through the disc's records.
IsoReader iso_reader_of(DiscImage& disc);

// The further rewrites, in this order: the VCD/ directory sector (PSD.VCD's data length set
// to the new PSD size), the sectors of EXT/PSD_X.VCD, the first sector of EXT/LOT_X.VCD, and
// the EXT/ directory sector when PSD_X.VCD's length changes. None for a disc without a
// readable directory that places INFO.VCD and PSD.VCD where the run found them; no extended
// ones unless both extended files are there and readable. Refuses (246) extended files that
// cannot take the new navigation. `pvd` is the data of the primary volume descriptor.
std::vector<DirectoryWrite> plan_directory_writes(DiscImage& disc, CBytes pvd,
                                                  const RebuiltControl& rebuilt);

} // namespace pbc
