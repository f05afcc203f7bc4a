#pragma once

#include <signal.h>

namespace soundpeel {

// The signals that ask a run to stop: SIGINT, SIGTERM and SIGHUP, and
// SIGPIPE, which a write to a report whose reader went away raises. The
// first one is only noted: the run then creates no more files, lets the
// writes and closes in flight finish, and ends by that same signal
// (endIfInterrupted), so that whoever started it sees the status they would
// have seen had the signal ended it at once. A second one ends the run at
// once, by its own signal, whichever the first was; SIGPIPE never counts as a
// second one, since more of it come from the writes that follow the first.
//
// Installs the handlers; to be called before any other thread is started. A
// signal that was ignored when the program started (nohup) stays ignored.
void catchInterrupts();

// Whether one of the signals was noted.
bool interrupted() noexcept;

// Ends the process by the signal noted; returns when none was.
void endIfInterrupted() noexcept;

// Holds the signals off the calling thread while it lives. Threads started
// meanwhile keep them held off for good, and so leave them to the thread
// that notes them between steps, which then sees every one of them, also a
// SIGPIPE that its own write to the report raises.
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
