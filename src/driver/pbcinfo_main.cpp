#include <cstdlib>
#include <string>
#include <vector>

#include "driver/pbcinfo.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    pbc::Console out = pbc::console_stdout();
    pbc::InfoEnv env{out, stderr, out.tty && std::getenv("NO_COLOR") == nullptr};
    return pbc::run_pbcinfo(args, env);
}
