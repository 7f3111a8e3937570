// The parts of the console that are the same on every platform.
#include <cstdarg>

#include "platform/console.h"

namespace pbc {

void con_write(Console& c, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), c.out);
}

void con_printf(Console& c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(c.out, fmt, ap);
    va_end(ap);
}

bool con_flush(Console& c) {
    return std::fflush(c.out) == 0 && std::ferror(c.out) == 0;
}

} // namespace pbc
