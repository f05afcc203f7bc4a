#pragma once

#include <signal.h>

#include "interrupts/stop.h"

namespace soundpeel {

// The signals that ask a run to stop: SIGINT, SIGTERM and SIGHUP, and
// SIGPIPE, which a write to a report whose reader went away raises. The
// first one is only noted, in `stop`: the run then reads at most the
// segments and writes at most the files each thread is at, and ends by that
// same signal (endBySignal), so that whoever started it sees the status they
// would have seen if the signal had ended it at once. A second one ends the
// run at once, by its own signal, whichever the first was; SIGPIPE never
// counts as a second one, since the writes after the first raise it again.
//
// Installs the handlers; to be called before any other thread is started,
// with a stop that outlives them (the process's). A signal that was ignored
// when the program started (nohup) stays ignored.
void catchInterrupts(Stop& stop);

// Ends the process by `signal`, as its default action does.
[[noreturn]] void endBySignal(int signal) noexcept;

// Holds SIGINT, SIGTERM and SIGHUP off the calling thread while it lives.
// Threads started meanwhile keep them held off for good, and so leave them to
// the thread that started them. A SIGPIPE is never held off: it comes only
// to the thread whose write raised it, and any thread may write the report.
class InterruptsHeldOff {
public:
    InterruptsHeldOff() noexcept;
    ~InterruptsHeldOff();
    InterruptsHeldOff(const InterruptsHeldOff&) = delete;
    InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;

private:
    sigset_t previous_;
};

}  // namespace soundpeel
