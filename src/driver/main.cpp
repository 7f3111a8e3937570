#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/file.h"

int main(int argc, char** argv) {
    pbc::handle_signals();
    const std::vector<std::string> args = pbc::command_line_args(argc, argv);
    pbc::RunEnv env{pbc::console_stdout()};
    return pbc::run_pbcmend(args, env);
}
