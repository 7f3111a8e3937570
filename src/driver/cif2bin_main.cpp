#include <string>
#include <vector>

#include "convert/cif2bin.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    pbc::ConvertEnv env{pbc::console_stdout(), stderr, pbc::stderr_is_terminal()};
    return pbc::run_cif2bin(args, env);
}
