#pragma once

#include <atomic>
#include <cstdint>

#include "parallel/watch.h"

namespace soundpeel {

// Steps many threads tell one thread of, such as "an archive is told": the
// one thread looks for the steps itself, and waits here between looks: it
// watches a moment, then sleeps. A ring costs a wake-up only when the waiter
// is asleep, which on a virtual machine costs tens of microseconds on each
// side.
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
