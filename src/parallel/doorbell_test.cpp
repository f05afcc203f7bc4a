#include "parallel/doorbell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace soundpeel {
namespace {

using std::chrono::microseconds;

// Each ring comes before the waiter looks, while it watches, and once it
// sleeps: a wake-up lost at any of them hangs the test.
constexpr microseconds kDelays[] = {microseconds(0), microseconds(10), kWatchTime * 4};

TEST(Doorbell, ARingEndsTheWaitThatBeganFromTheRingsBeforeIt) {
    for (const microseconds delay : kDelays) {
        Doorbell bell;
        const std::uint32_t seen = bell.rings();
        std::thread ringer([&] {
            std::this_thread::sleep_for(delay);
            bell.ring();
        });
        bell.await(seen);
        EXPECT_EQ(bell.rings(), seen + 1);
        ringer.join();
        // Rung already: no wait at all.
        bell.await(seen);
    }
}

}  // namespace
}  // namespace soundpeel
