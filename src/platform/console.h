// Standard output as the tool uses it: formatted text and, on a terminal, cursor placement.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pbc {

struct Console {
    std::FILE* out = stdout;
    // True when `out` is a terminal: the hex view then places its character part by moving
    // the cursor instead of padding with blanks.
    bool tty = false;
};

// The process's arguments, program name first, in UTF-8 on every platform (Windows hands
// them over as UTF-16, whatever `argv` holds in the local code page).
std::vector<std::string> command_line_args(int argc, char** argv);

// A console on the process's standard output. Standard output and standard error carry
// exactly the bytes printed: no line end is translated.
Console console_stdout();
// True when the process's standard error is a terminal.
bool stderr_is_terminal();

void con_write(Console& c, std::string_view text);
#ifdef __MINGW32__
// The C99 printf of the mingw runtime (__USE_MINGW_ANSI_STDIO), not the system's.
#define PBC_PRINTF_FORMAT gnu_printf
#else
#define PBC_PRINTF_FORMAT printf
#endif
void con_printf(Console& c, const char* fmt, ...) __attribute__((format(PBC_PRINTF_FORMAT, 2, 3)));
// Flushes what was printed, then moves the cursor to `column` (from 1) of its current row.
void con_move_to_column(Console& c, int column);
// Flushes the console; false when anything printed could not be delivered.
bool con_flush(Console& c);

} // namespace pbc
