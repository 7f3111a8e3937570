// pbcinfo: lists, checks and draws the playback control of a disc image, as it is or as a
// mend would leave it. It never writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"

namespace pbc {

struct InfoEnv {
    Console out;             // the listing, graph or JSON
    std::FILE* err = stderr; // messages
    bool color = false;      // mark warnings in colour (a terminal without NO_COLOR)
};

// Runs `pbcinfo` on `args` (args[0] is the program name); returns the exit status: 0, 1
// when there are warnings, 2 for a wrong command line, 246 for an image that is not a
// usable Video CD (or, with --after, cannot be mended), 255 for I/O.
int run_pbcinfo(const std::vector<std::string>& args, InfoEnv& env);

} // namespace pbc
