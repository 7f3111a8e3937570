// Stop requests for the commands that run until they are told to stop, or that must clean up
// a whole folder before they end: while a StopRequests lives, a termination signal
// (interrupt, terminate, hang-up; Ctrl+C, Ctrl+Break or a closed console on Windows) does
// not end the process. The first one is kept; the command sees it, stops, cleans up, and
// ends as the signal asked with end_as_signalled() where that matters to its caller.
#pragma once

namespace pbc {

struct StopRequests {
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;
    // False when the requests cannot be caught here (the process then ends as before).
    bool ok = false;
};

// The signal that came while a StopRequests lived (0: none yet).
int stop_requested();
// Waits up to `ms` milliseconds for a stop request; true when one has come.
bool wait_for_stop(int ms);
// Ends the process as signal `sig` would have ended it.
[[noreturn]] void end_as_signalled(int sig);

} // namespace pbc
