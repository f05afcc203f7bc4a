#pragma once

#include <atomic>
#include <cstdint>

#include "parallel/watch.h"

namespace soundpeel {

// A step one thread tells another of, once: the other watches for it a
// moment, then sleeps. Telling costs a wake-up only when the waiter is
// asleep, which on a virtual machine costs tens of microseconds on each side
// and is what a thread handing on many small archives would otherwise spend
// its time on.
class Handoff {
public:
    bool done() const noexcept { return state_.load() == kDone; }

    void tell() noexcept {
        if (state_.exchange(kDone) == kAsleep) state_.notify_all();
    }

    void await() noexcept {
        if (watch([this] { return done(); })) return;
        std::uint32_t seen = kPending;
        // Either the teller finds the waiter asleep, or the waiter finds the
        // step done.
        if (!state_.compare_exchange_strong(seen, kAsleep) && seen == kDone) return;
        while (state_.load() == kAsleep) state_.wait(kAsleep);
    }

private:
    static constexpr std::uint32_t kPending = 0;
    static constexpr std::uint32_t kAsleep = 1;
    static constexpr std::uint32_t kDone = 2;
    std::atomic<std::uint32_t> state_{kPending};
};

// Steps many threads tell one thread of, such as "an archive is scanned":
// the one thread looks for the steps itself, and waits here between looks.
// As with Handoff, telling wakes it only when it is asleep.
class Doorbell {
public:
    // What the waiter passes to await: taken before it looks for steps, so
    // that one told meanwhile ends the wait at once.
    std::uint32_t rings() const noexcept { return rings_.load(); }

    void ring() noexcept {
        rings_.fetch_add(1);
        if (asleep_.load()) rings_.notify_one();
    }

    void await(std::uint32_t seen) noexcept {
        if (watch([&] { return rings_.load() != seen; })) return;
        // Both in one order (seq_cst): either a ring after this sees the
        // waiter asleep, or the waiter sees the ring.
        asleep_.store(true);
        while (rings_.load() == seen) rings_.wait(seen);
        asleep_.store(false);
    }

private:
    std::atomic<std::uint32_t> rings_{0};
    std::atomic<bool> asleep_{false};
};

}  // namespace soundpeel
