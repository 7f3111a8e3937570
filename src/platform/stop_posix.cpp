#include "platform/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace pbc {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t g_stop = 0;
// A pipe the handler writes a byte to, so that a waiter wakes at once.
int g_wake[2] = {-1, -1};
struct sigaction g_old[3];
struct sigaction g_old_pipe;

extern "C" void on_stop(int sig) {
    const int saved = errno;
    if (g_stop == 0) g_stop = sig;
    const char c = 1;
    if (::write(g_wake[1], &c, 1) < 0) {
        // The pipe is full: a byte is waiting already.
    }
    errno = saved;
}

} // namespace

StopRequests::StopRequests() {
    g_stop = 0;
    if (::pipe(g_wake) != 0) return;
    for (const int fd : g_wake) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &sa, &g_old[i]);
    // A client that goes away makes a write fail instead of ending the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &g_old_pipe);
    ok = true;
}

StopRequests::~StopRequests() {
    if (!ok) return;
    for (std::size_t i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &g_old[i], nullptr);
    ::sigaction(SIGPIPE, &g_old_pipe, nullptr);
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
}

int stop_requested() {
    return g_stop;
}

bool wait_for_stop(int ms) {
    if (g_stop != 0) return true;
    if (g_wake[0] < 0) return false;
    pollfd p{g_wake[0], POLLIN, 0};
    if (::poll(&p, 1, ms) > 0) {
        char c;
        while (::read(g_wake[0], &c, 1) > 0) {
        }
    }
    return g_stop != 0;
}

// Only calls that a signal handler may make: the handler of handle_signals() ends here too.
void end_as_signalled(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

} // namespace pbc
