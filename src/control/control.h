// Bringing INFO.VCD, LOT.VCD and ENTRIES.VCD in line with the rebuilt PSD and the track table.
#pragma once

#include <cstdint>

#include "common/state.h"
#include "image/disc.h"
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
// Rebuilds the ENTRIES.VCD record in OldPSD: one entry per planned track start, and the
// planned count. Refuses a track or minute that two BCD digits cannot hold. Returns the
// first start (0 when there is none).
std::int64_t fill_entries(State& st, const EntryPlan& plan);
// Refuses (246) a rebuilt ENTRIES.VCD that would make a play item of the old PSD that names
// an entry point (items 100 to 599) play another track than it does with the old one.
void check_entry_items(const Record& old_psd, const Record& old_entries, const Record& new_entries);

} // namespace pbc
