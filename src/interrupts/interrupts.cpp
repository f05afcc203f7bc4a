#include "interrupts/interrupts.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace soundpeel {
namespace {

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The stop the handler notes a signal in: the one place a handler can reach
// it. Set before the handlers are installed.
std::atomic<Stop*> target{nullptr};
static_assert(std::atomic<Stop*>::is_always_lock_free);

void setDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls here. A second request ends the run: the
// signal raised again is held until the handler returns, then meets the
// default action. More SIGPIPEs come from the writes that follow the first
// one, not from anybody asking twice.
extern "C" void noteSignal(int signal) {
    const int savedErrno = errno;
    Stop* const stop = target.load();
    if (stop && !stop->noteSignal(signal) && signal != SIGPIPE) {
        setDefault(signal);
        ::raise(signal);
    }
    errno = savedErrno;
}

sigset_t stopSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : kStopSignals) ::sigaddset(&set, signal);
    return set;
}

// A SIGPIPE comes to the thread whose write raised it, and only then: it is
// never held off, so that whichever thread writes the report notes it at
// the line that raised it.
sigset_t heldOffSignals() {
    sigset_t set = stopSignals();
    ::sigdelset(&set, SIGPIPE);
    return set;
}

}  // namespace

void catchInterrupts(Stop& stop) {
    target.store(&stop);
    for (const int signal : kStopSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = noteSignal;
        // The run goes on after the first signal: the calls it interrupted
        // are taken up again rather than failing with EINTR.
        action.sa_flags = SA_RESTART;
        // One handler at a time: signals that come together are then taken
        // in turn, the first of them noted and the next one ending the run.
        action.sa_mask = stopSignals();
        ::sigaction(signal, &action, nullptr);
    }
}

void endBySignal(int signal) noexcept {
    setDefault(signal);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached: the default action of each of these signals ends the process.
    ::_exit(128 + signal);
}

InterruptsHeldOff::InterruptsHeldOff() noexcept {
    const sigset_t held = heldOffSignals();
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

InterruptsHeldOff::~InterruptsHeldOff() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace soundpeel
