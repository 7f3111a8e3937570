#include <string>
#include <vector>

#include "driver/run.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = pbc::command_line_args(argc, argv);
    pbc::RunEnv env{pbc::console_stdout()};
    return pbc::run_pbcmend(args, env);
}
