#include "interrupts.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <thread>

namespace soundpeel {
namespace {

// Each case runs in a child process of its own: handlers and a noted signal
// are the process's for good.
class Interrupts : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(Interrupts, TheFirstSignalIsNotedAndTheRunEndsByItWhenItSaysSo) {
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            catchInterrupts();
            endIfInterrupted();  // nothing noted yet: goes on
            ::raise(signal);
            if (!interrupted()) ::_exit(1);
            ::raise(SIGPIPE);  // what writes to a reader that went away raise changes nothing
            endIfInterrupted();
            ::_exit(2);
        },
        ::testing::KilledBySignal(signal), "");
}

// SIGPIPE follows from writing, so it never counts as a second request.
using SecondInterrupt = Interrupts;

TEST_P(SecondInterrupt, EndsTheRunAtOnce) {
    const int second = GetParam();
    EXPECT_EXIT(
        {
            catchInterrupts();
            ::raise(second);
            ::raise(SIGPIPE);
            if (!interrupted()) ::_exit(1);
            ::raise(second);
            ::_exit(2);
        },
        ::testing::KilledBySignal(second), "");
}

TEST_P(Interrupts, ASignalIgnoredAtStartStaysIgnored) {
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            ::signal(signal, SIG_IGN);
            catchInterrupts();
            ::raise(signal);
            ::_exit(interrupted() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_P(Interrupts, ThreadsStartedWhileHeldOffLeaveTheSignalToTheThreadThatNotesIt) {
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            catchInterrupts();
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
            ::_exit(heldInWorker && ::sigismember(&mask, signal) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string signalName(const ::testing::TestParamInfo<int>& param) { return sigabbrev_np(param.param); }

INSTANTIATE_TEST_SUITE_P(StopSignals, Interrupts, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE), signalName);
INSTANTIATE_TEST_SUITE_P(StopSignals, SecondInterrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP), signalName);

}  // namespace
}  // namespace soundpeel
