// cif2bin and img2bin: the command lines of the conversions of a CIF image, and of an image of
// any kind, into a BIN/CUE image.
#pragma once

#include <string>
#include <vector>

#include "convert/cif2bin.h"

namespace pbc {

// Runs `cif2bin` on `args` (args[0] is the program name); returns the exit status: 0, 2 for
// a wrong command line (or an output it may not replace), 246 for an input that is not a
// usable CIF image, 255 for I/O.
int run_cif2bin(const std::vector<std::string>& args, ConvertEnv& env);

// Runs `img2bin` on `args`: the same command line and statuses, for an image of any kind the
// tools read (246 for one that is refused).
int run_img2bin(const std::vector<std::string>& args, ConvertEnv& env);

} // namespace pbc
