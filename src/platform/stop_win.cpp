#include "platform/stop.h"

#include <windows.h>

#include <cstdlib>

namespace pbc {

namespace {

volatile LONG g_stop = 0;
bool g_catching = false;

BOOL WINAPI on_stop(DWORD event) {
    // Ctrl+C stands for an interrupt, everything else (Ctrl+Break, a closed console, logoff,
    // shutdown) for a termination.
    ::InterlockedCompareExchange(&g_stop, event == CTRL_C_EVENT ? 2 : 15, 0);
    return TRUE;
}

} // namespace

StopRequests::StopRequests() {
    g_stop = 0;
    g_catching = ::SetConsoleCtrlHandler(on_stop, TRUE) != 0;
    ok = g_catching;
}

StopRequests::~StopRequests() {
    if (g_catching) ::SetConsoleCtrlHandler(on_stop, FALSE);
    g_catching = false;
}

int stop_requested() {
    return static_cast<int>(g_stop);
}

bool wait_for_stop(int ms) {
    for (int waited = 0; g_stop == 0 && waited < ms; waited += 10)
        ::Sleep(10);
    return g_stop != 0;
}

void end_as_signalled(int sig) {
    // What a console program stopped by Ctrl+C ends with.
    std::_Exit(sig == 2 ? static_cast<int>(STATUS_CONTROL_C_EXIT) : 128 + sig);
}

} // namespace pbc
