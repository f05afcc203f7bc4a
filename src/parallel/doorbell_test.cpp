#include "parallel/doorbell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "waiting.h"

namespace soundpeel {
namespace {

// Where the ring comes: before the waiter looks, as it begins to wait
// (before it watches or while it does), or once it sleeps.
enum class RingAt { beforeTheWait, asTheWaitBegins, onceAsleep };

// A wake-up lost at any of them leaves the waiter waiting: told after
// kPatience, when one more ring ends the wait.
TEST(Doorbell, ARingEndsTheWaitThatBeganFromTheRingsBeforeIt) {
    const struct {
        const char* what;
        RingAt at;
    } rows[] = {
        {"before the wait", RingAt::beforeTheWait},
        {"as the wait begins", RingAt::asTheWaitBegins},
        {"once the waiter sleeps", RingAt::onceAsleep},
    };
    for (const auto& row : rows) {
        const Watchdog watchdog(std::string("the doorbell rung ") + row.what);
        Doorbell bell;
        Meeting meeting;
        pid_t waiterId = 0;
        bool waiting = false, woken = false;
        const std::uint32_t seen = bell.rings();
        if (row.at == RingAt::beforeTheWait) bell.ring();
        std::thread waiter([&] {
            meeting.change([&] {
                waiterId = ::gettid();
                waiting = true;
            });
            bell.await(seen);
            meeting.change([&] { woken = true; });
        });
        meeting.await([&] { return waiting; });
        if (row.at == RingAt::onceAsleep) {
            EXPECT_TRUE(awaitAsleep(waiterId)) << row.what << ": the waiter never slept";
        }
        if (row.at != RingAt::beforeTheWait) bell.ring();
        const bool rung = meeting.await([&] { return woken; });
        if (!rung) bell.ring();
        waiter.join();
        EXPECT_TRUE(rung) << row.what << ": the ring was lost";
        EXPECT_EQ(bell.rings(), seen + (rung ? 1 : 2)) << row.what;
        // Rung already: no wait at all.
        bell.await(seen);
    }
}

}  // namespace
}  // namespace soundpeel
