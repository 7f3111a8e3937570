// The write plan of `pbcmend --apply`: the records that carry a checked description on the
// disc (INFO.VCD, ENTRIES.VCD, the sectors of LOT.VCD and PSD.VCD, the VCD/ directory, and
// the sectors of EXT/PSD_X.VCD and EXT/LOT_X.VCD and the EXT/ directory where the disc has
// them; a Super Video CD's INFO.SVD, ENTRIES.SVD, LOT.SVD, PSD.SVD and SVCD/ directory, never
// its TRACKS.SVD or SEARCH.DAT, which an apply that moves no track leaves true), each with
// its bytes before and after. A record the description leaves as it is
// is not in the plan; an empty plan changes nothing.
#pragma once

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "image/disc.h"
#include "nav/nav.h"
#include "plan/plan.h"
#include "vcd/pbc_disc.h"

namespace pbc::nav {

struct ApplyPlan {
    WritePlan plan;
    // Why the description cannot be written (PSD.VCD or PSD_X.VCD too large for the
    // sectors the disc gives them, EXT/LOT_X.VCD not 32 sectors, two files sharing a
    // sector); nothing is written when there is one.
    std::vector<std::string> errors;
};

// `pvd`: the data of the primary volume descriptor; `now`: the disc decoded as it is. Fails
// with the image's own refusal of a sector that the plan rewrites.
Result<ApplyPlan> build_apply_plan(DiscImage& disc, CBytes pvd, const ControlPlaces& at,
                                   const PbcDisc& now, const Description& n);

} // namespace pbc::nav
