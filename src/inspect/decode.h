// The playback control of a disc decoded for people (vcd/pbc_disc.h), read through the
// disc-image interface. The PSD rebuild never uses this; it is for viewing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/state.h"
#include "image/disc.h"
#include "plan/plan.h"
#include "vcd/pbc_disc.h"
#include "vcd/records.h"

namespace pbc {

// Decodes the control files found at `at`. Records at positions that `overlay` holds are
// read from it instead of the image: with a run's write plan, this is the disc as the run
// would leave it. Fails with the image's refusal of its track starts.
Result<PbcDisc> decode_disc(State& st, DiscImage& disc, const ControlPlaces& at,
                            const std::map<std::int64_t, Record>& overlay);

} // namespace pbc
