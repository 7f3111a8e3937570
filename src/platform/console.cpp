#include "platform/console.h"

#include <cstdarg>
#include <unistd.h>

namespace pbc {

Console console_stdout() {
    return Console{stdout, ::isatty(STDOUT_FILENO) == 1};
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void con_write(Console& c, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), c.out);
}

void con_printf(Console& c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(c.out, fmt, ap);
    va_end(ap);
}

void con_move_to_column(Console& c, int column) {
    std::fflush(c.out);
    std::fprintf(c.out, "\x1b[%dG", column);
    std::fflush(c.out);
}

bool con_flush(Console& c) {
    return std::fflush(c.out) == 0 && std::ferror(c.out) == 0;
}

} // namespace pbc
