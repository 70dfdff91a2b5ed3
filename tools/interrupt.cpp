// Signal catching for the commands that write files.
#include "interrupt.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <csignal>
#include <initializer_list>

namespace qb::tool {

namespace {

volatile sig_atomic_t caught = 0;

#if defined(_WIN32)
// Windows has no sigaction: the C signal function, reset to the default by the handler itself.
void OnSignal(int signal) {
    caught = signal;
    std::signal(signal, SIG_DFL);
}
#else
void OnSignal(int signal) { caught = signal; }
#endif

}  // namespace

void CatchInterrupts() {
#if defined(_WIN32)
    for (int signal : {SIGINT, SIGTERM}) std::signal(signal, OnSignal);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a blocked write returns with EINTR
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

bool Interrupted() { return caught != 0; }

void EndAsInterrupted() {
    const int signal = caught != 0 ? caught : SIGTERM;
#if defined(_WIN32)
    std::signal(signal, SIG_DFL);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
#endif
    raise(signal);
    abort();
}

}  // namespace qb::tool
