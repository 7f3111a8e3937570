// Turns a BIN/CUE disc image into a CIF image description, for tests: each track from its
// INDEX 01 to the start of the next track (the pregaps are left out, as a CIF image counts
// its own gap between tracks), Form 1 sectors as 2056-byte records, Form 2 sectors as
// 2332-byte records, one item for each run of sectors of one form.
#pragma once

#include <string>

#include "cif_builder.h"

namespace cif {

// Throws std::runtime_error when the cue sheet or a BIN cannot be used.
Image bin_to_cif(const std::string& cue_path);

} // namespace cif
