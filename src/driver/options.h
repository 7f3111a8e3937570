// The command line of the tools that take long options (pbcinfo, cif2bin): option words
// that start with "--", paths, "--" ending the options, and --help and --version answered
// the same way by each.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace pbc {

struct ToolCommandLine {
    const char* tool;  // the name in messages and in --version
    const char* usage; // the --help text, shown again after every usage error
};

// Ends the run with "TOOL: what" and the usage text on `err`, status 2.
[[noreturn]] void usage_error(const ToolCommandLine& cl, std::FILE* err, const std::string& what);

// Goes through args[1..] in order. --help and --version print to `out` and end the run
// (status 0). Every other word that starts with "-" (but "-" itself) is given to `option`,
// which takes it (true), refuses it through usage_error, or does not know it (false: an
// unknown option). An option named in `valued` takes a value, as "--name=VALUE" or as the
// next word; either way `option` gets "--name=VALUE". Everything else, and everything after
// "--", is a path; the paths are returned in order.
std::vector<std::string>
parse_tool_command_line(const std::vector<std::string>& args, const ToolCommandLine& cl,
                        Console& out, std::FILE* err,
                        const std::function<bool(const std::string&)>& option,
                        const std::vector<std::string>& valued = {});

} // namespace pbc
