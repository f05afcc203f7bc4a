#include "interrupts/interrupts.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace soundpeel {
namespace {

// Each case runs in a child process of its own: handlers and a noted signal
// are the process's for good.
class Interrupts : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Signals raised one after the other, and how the run ends: by which signal,
// and whether at once or only when it says so (endBySignal).
struct SignalSequence {
    std::vector<int> raised;
    int endsBy;
    bool atOnce;
    friend void PrintTo(const SignalSequence& c, std::ostream* os) {
        for (const int signal : c.raised) *os << sigabbrev_np(signal) << ' ';
        *os << "ends by " << sigabbrev_np(c.endsBy) << (c.atOnce ? " at once" : " when the run says so");
    }
};

class SignalSequences : public ::testing::TestWithParam<SignalSequence> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(SignalSequences, EndTheRunByTheRightSignalAtTheRightTime) {
    const SignalSequence c = GetParam();
    EXPECT_EXIT(
        {
            Stop stop;
            catchInterrupts(stop);
            if (stop.requested()) ::_exit(4);
            for (const int signal : c.raised) ::raise(signal);
            if (!stop.requested()) ::_exit(1);
            if (c.atOnce) ::_exit(2);
            std::fputs("went on\n", stderr);
            endBySignal(stop.signal());
        },
        ::testing::KilledBySignal(c.endsBy), c.atOnce ? "" : "went on");
}

std::string sequenceName(const ::testing::TestParamInfo<SignalSequence>& param) {
    std::string name;
    for (const int signal : param.param.raised)
        name += (name.empty() ? "" : "_then_") + std::string(sigabbrev_np(signal));
    return name;
}

// The first signal is only noted. A second one ends the run at once by its
// own number, whatever the first was; SIGPIPE follows from writing, so it
// never counts as a second request.
INSTANTIATE_TEST_SUITE_P(
    StopSignals, SignalSequences,
    ::testing::Values(SignalSequence{{SIGINT}, SIGINT, false}, SignalSequence{{SIGTERM}, SIGTERM, false},
                      SignalSequence{{SIGHUP}, SIGHUP, false}, SignalSequence{{SIGPIPE}, SIGPIPE, false},
                      SignalSequence{{SIGINT, SIGPIPE}, SIGINT, false},
                      SignalSequence{{SIGPIPE, SIGPIPE}, SIGPIPE, false},
                      SignalSequence{{SIGINT, SIGINT}, SIGINT, true}, SignalSequence{{SIGINT, SIGTERM}, SIGTERM, true},
                      SignalSequence{{SIGTERM, SIGHUP}, SIGHUP, true}, SignalSequence{{SIGHUP, SIGINT}, SIGINT, true},
                      SignalSequence{{SIGPIPE, SIGTERM}, SIGTERM, true},
                      SignalSequence{{SIGINT, SIGPIPE, SIGTERM}, SIGTERM, true}),
    sequenceName);

TEST_P(Interrupts, ASignalIgnoredAtStartStaysIgnored) {
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            ::signal(signal, SIG_IGN);
            Stop stop;
            catchInterrupts(stop);
            ::raise(signal);
            ::_exit(stop.requested() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// All but SIGPIPE, which only a thread's own write raises.
TEST_P(Interrupts, ThreadsStartedWhileHeldOffLeaveTheSignalToTheThreadThatNotesIt) {
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            Stop stop;
            catchInterrupts(stop);
            bool heldInWorker = false;
            {
                const InterruptsHeldOff heldOff;
                std::thread([&] {
                    sigset_t mask;
                    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                    heldInWorker = ::sigismember(&mask, signal) == 1;
                }).join();
            }
            sigset_t mask;
            ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            ::_exit(heldInWorker == (signal != SIGPIPE) && ::sigismember(&mask, signal) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string signalName(const ::testing::TestParamInfo<int>& param) { return sigabbrev_np(param.param); }

INSTANTIATE_TEST_SUITE_P(StopSignals, Interrupts, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE), signalName);

}  // namespace
}  // namespace soundpeel
