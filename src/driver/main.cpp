#include <string>
#include <vector>

#include "driver/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    pbc::RunEnv env{pbc::console_stdout()};
    return pbc::run_pbcmend(args, env);
}
