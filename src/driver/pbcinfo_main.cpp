#include <cstdlib>
#include <string>
#include <vector>

#include "driver/pbcinfo.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = pbc::command_line_args(argc, argv);
    pbc::Console out = pbc::console_stdout();
    pbc::InfoEnv env{out, stderr, out.tty && std::getenv("NO_COLOR") == nullptr};
    return pbc::run_pbcinfo(args, env);
}
