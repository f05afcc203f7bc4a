#pragma once

#include <atomic>

namespace soundpeel {

// The one way a run is asked to stop: by a signal (interrupts.h), or by its
// report, once that is lost and could no longer tell of a failure. It is
// handed down to every loop whose length the input decides (each segment the
// scan reads, each file the writer makes, each step of an archive), on
// whichever thread runs it, so that a stop takes effect within one segment
// or one file wherever it comes. Once asked, it stays asked.
class Stop {
public:
    bool requested() const noexcept {
        return signal_.load(std::memory_order_relaxed) != 0 || reportLost_.load(std::memory_order_relaxed);
    }
    // The first signal that asked; 0 when none did.
    int signal() const noexcept { return signal_.load(); }

    // Notes `signal` as the one that asked; false, noting nothing, when one
    // did before. Safe in a signal handler.
    bool noteSignal(int signal) noexcept {
        int none = 0;
        return signal_.compare_exchange_strong(none, signal);
    }
    void noteReportLost() noexcept { reportLost_.store(true); }

private:
    // Both are written by a signal handler or read on every thread, so they
    // must be lock-free.
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
    std::atomic<int> signal_{0};
    std::atomic<bool> reportLost_{false};
};

}  // namespace soundpeel
