// Views of a decoded disc: the listing (one fact per line), the consistency checks and a
// Graphviz graph of the navigation (the JSON description is nav/nav.h's).
#pragma once

#include <string>
#include <vector>

#include "vcd/pbc_disc.h"

namespace pbc {

// The inconsistencies of the disc, one line each, starting "warning:".
std::vector<std::string> check_disc(const PbcDisc& d);
// The facts that readers may stumble on but that change no navigation, one line each,
// starting "note:": the end list, named by a LOT slot, outside INFO.VCD's PSD size (when no
// link leads to it) or above INFO.VCD's highest list ID, as a mend leaves it.
std::vector<std::string> note_disc(const PbcDisc& d);

std::string list_disc(const PbcDisc& d);
// The navigation of PSD.VCD as a directed graph in the dot language.
std::string dot_graph(const PbcDisc& d);

// How a play item number reads: "none", "track 3", "entry 12", "segment 5", or "item N".
std::string item_name(std::uint16_t item);

} // namespace pbc
