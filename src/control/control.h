// Bringing INFO.VCD, LOT.VCD and ENTRIES.VCD in line with the rebuilt PSD and the track table.
#pragma once

#include <cstdint>

#include "common/state.h"
#include "platform/console.h"
#include "platform/file.h"

namespace pbc {

// Rejects an INFO.VCD record (in OldPSD) that announces a PSD of size zero.
void check_PSD_Size(const State& st, Console& con);
// Writes the new PSD size and the highest list ID into the INFO.VCD record in OldPSD.
void UpdateINFO(State& st);
// Rewrites the list-ID slots of the first LOT.VCD record in OldPSD.
void UpdateLOT(State& st);

// Two decimal digits (0 to 99) in one byte.
std::uint8_t bcd(std::uint8_t mm);
// Rebuilds the ENTRIES.VCD record in OldPSD from the track table. Returns the start of
// track 2 in sectors, which the run prints as the length of track 1.
std::int64_t updateentry(State& st, File& fd);

} // namespace pbc
