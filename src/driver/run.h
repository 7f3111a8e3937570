// The update run: command line, the fixed order of reads and checks, and the write-back.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace pbc {

struct RunEnv {
    Console con;
    // Where option -d writes its log.
    std::string log_path = "UPDATE.LOG";
};

// Runs the tool on `args` (args[0] is the program name) and returns the exit status.
int run_pbcmend(const std::vector<std::string>& args, RunEnv& env);

} // namespace pbc
