#include <string>
#include <vector>

#include "driver/cif2bin.h"
#include "platform/file.h"

int main(int argc, char** argv) {
    pbc::handle_signals();
    const std::vector<std::string> args = pbc::command_line_args(argc, argv);
    pbc::ConvertEnv env{pbc::console_stdout(), stderr, pbc::stderr_is_terminal()};
    return pbc::run_img2bin(args, env);
}
