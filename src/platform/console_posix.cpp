// The console and command line on POSIX systems.
#include "platform/console.h"

#include <unistd.h>

namespace pbc {

std::vector<std::string> command_line_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

Console console_stdout() {
    return Console{stdout, ::isatty(STDOUT_FILENO) == 1};
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void con_move_to_column(Console& c, int column) {
    std::fflush(c.out);
    std::fprintf(c.out, "\x1b[%dG", column);
    std::fflush(c.out);
}

} // namespace pbc
