// The console and command line on Windows.
#include "platform/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace pbc {

namespace {

// UTF-16 to UTF-8.
std::string narrow(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// Set up once: the C library's standard streams in binary mode, so that "\n" reaches a file
// or pipe as the one byte it is on Linux, and on a console UTF-8 output and, where the
// console has it, the escape sequence that places the cursor.
struct Streams {
    bool out_console = false;
    bool err_console = false;
    // The console interprets escape sequences; otherwise the cursor is placed by a call.
    bool out_escapes = false;

    Streams() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_setmode(::_fileno(stdout), _O_BINARY);
        ::_setmode(::_fileno(stderr), _O_BINARY);
        out_console = is_console(STD_OUTPUT_HANDLE);
        err_console = is_console(STD_ERROR_HANDLE);
        if (out_console || err_console) ::SetConsoleOutputCP(CP_UTF8);
        if (out_console) {
            const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
            DWORD mode = 0;
            ::GetConsoleMode(h, &mode);
            out_escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                          ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        }
    }
};

const Streams& streams() {
    static const Streams s;
    return s;
}

} // namespace

std::vector<std::string> command_line_args(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

Console console_stdout() {
    return Console{stdout, streams().out_console};
}

bool stderr_is_terminal() {
    return streams().err_console;
}

void con_move_to_column(Console& c, int column) {
    std::fflush(c.out);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (c.out == stdout && streams().out_console && !streams().out_escapes &&
        ::GetConsoleScreenBufferInfo(h, &info)) {
        // An older console without escape sequences: the same move through the console API.
        COORD to = info.dwCursorPosition;
        to.X = static_cast<SHORT>(column - 1);
        ::SetConsoleCursorPosition(h, to);
        return;
    }
    std::fprintf(c.out, "\x1b[%dG", column);
    std::fflush(c.out);
}

} // namespace pbc
