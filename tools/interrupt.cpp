// Signal catching for the commands that write files.
#include "interrupt.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace qb::tool {

namespace {

volatile sig_atomic_t caught = 0;

void OnSignal(int signal) { caught = signal; }

}  // namespace

void CatchInterrupts() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a blocked write returns with EINTR
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() { return caught != 0; }

void EndAsInterrupted() {
    const int signal = caught != 0 ? caught : SIGTERM;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
    abort();
}

}  // namespace qb::tool
