#include "parallel/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "waiting.h"

namespace soundpeel {
namespace {

// What the stages saw of the items, checked as they run: a serial stage
// takes one item at a time, each after the one before it; every item takes
// its stages in turn; no more than the bound are on their way; each stage is
// handed the index of the thread it runs on.
struct Trace {
    explicit Trace(std::size_t items) : reached(items), rerun(items), throughThird(items) {}

    std::vector<std::atomic<int>> reached;  // the stage each item is through
    std::vector<std::atomic<bool>> rerun;
    std::vector<std::atomic<bool>> throughThird;
    std::mutex mutex;
    std::vector<std::size_t> serialOrder[4];
    std::atomic<int> insideSerial[4] = {};
    std::atomic<std::size_t> onTheirWay{0};
    std::atomic<std::size_t> most{0};
    std::vector<std::string> faults;
    // Each thread is handed an index of its own; the feeding thread, the
    // caller's.
    const std::thread::id feeding = std::this_thread::get_id();
    std::map<std::size_t, std::thread::id> threadOfIndex;
    std::map<std::thread::id, std::size_t> indexOfThread;

    void fault(std::string what) {
        const std::lock_guard lock(mutex);
        faults.push_back(std::move(what));
    }
    void ranOn(std::size_t thread) {
        const std::thread::id id = std::this_thread::get_id();
        const std::lock_guard lock(mutex);
        if (threadOfIndex.try_emplace(thread, id).first->second != id) faults.push_back("two threads handed one index");
        if (indexOfThread.try_emplace(id, thread).first->second != thread)
            faults.push_back("a thread handed two indexes");
        if ((id == feeding) != (thread == WorkerPool::kCallerThread))
            faults.push_back("the caller's index handed to another thread");
    }
};

// Four stages, as the batch has them: parallel, serial, parallel, serial.
// Every third item asks to take the third stage in order, and every
// seventh ends at the second.
std::vector<Stage> tracedStages(Trace& trace) {
    const auto serial = [&trace](int stage) {
        return [&trace, stage](const StageCall& call) {
            trace.ranOn(call.thread);
            if (trace.insideSerial[stage].fetch_add(1) != 0) trace.fault("two items at once in a serial stage");
            if (trace.reached[call.item].load() != stage) trace.fault("a stage taken out of turn");
            {
                const std::lock_guard lock(trace.mutex);
                trace.serialOrder[stage].push_back(call.item);
            }
            trace.reached[call.item].store(stage + 1);
            trace.insideSerial[stage].fetch_sub(1);
            if (stage == 1 && call.item % 7 == 6) {
                trace.throughThird[call.item].store(true);
                trace.onTheirWay.fetch_sub(1);
                return StageEnd::last;
            }
            if (stage == 3) trace.onTheirWay.fetch_sub(1);
            return StageEnd::next;
        };
    };
    const auto first = [&trace](const StageCall& call) {
        trace.ranOn(call.thread);
        if (trace.reached[call.item].load() != 0) trace.fault("the first stage taken twice");
        trace.reached[call.item].store(1);
        return StageEnd::next;
    };
    const auto third = [&trace](const StageCall& call) {
        trace.ranOn(call.thread);
        if (call.item % 3 == 2 && !trace.rerun[call.item].exchange(true)) return StageEnd::inOrder;
        if (trace.rerun[call.item].load() && !call.inOrder) trace.fault("taken again out of order");
        if (call.inOrder)
            for (std::size_t k = 0; k < call.item; ++k)
                if (!trace.throughThird[k].load()) trace.fault("in order before those before it");
        trace.reached[call.item].store(3);
        trace.throughThird[call.item].store(true);
        return StageEnd::next;
    };
    return {{StageOrder::parallel, first},
            {StageOrder::serialInOrder, serial(1)},
            {StageOrder::parallel, third},
            {StageOrder::serialInOrder, serial(3)}};
}

// Feeds `fed` of `items` items (a stop after that many), with `bound` on
// their way, on a pool of `threads`.
void feedAndCheck(std::size_t threads, std::size_t bound, std::size_t items, std::size_t fed) {
    const std::string how = std::to_string(threads) + " threads, bound " + std::to_string(bound) + ", " +
                            std::to_string(fed) + " of " + std::to_string(items) + " fed";
    Trace trace(items);
    WorkerPool pool(threads);
    {
        OrderedPipeline pipeline(pool, tracedStages(trace), bound);
        for (std::size_t k = 0; k < fed; ++k) {
            pipeline.waitForRoom();
            const std::size_t now = trace.onTheirWay.fetch_add(1) + 1;
            trace.most.store(std::max(trace.most.load(), now));
            if (k % 5 == 4)
                pipeline.feedAlone();
            else
                pipeline.feed();
        }
        pipeline.finish();
        EXPECT_EQ(pipeline.onTheirWay(), 0u) << how;
    }
    EXPECT_EQ(trace.faults, std::vector<std::string>{}) << how;
    EXPECT_LE(trace.most.load(), std::max<std::size_t>(bound, 1)) << how;
    EXPECT_EQ(trace.onTheirWay.load(), 0u) << how;
    std::vector<std::size_t> all, told;
    for (std::size_t k = 0; k < fed; ++k) {
        all.push_back(k);
        if (k % 7 != 6) told.push_back(k);
        EXPECT_EQ(trace.reached[k].load(), k % 7 == 6 ? 2 : 4) << how << ": item " << k;
    }
    EXPECT_EQ(trace.serialOrder[1], all) << how;
    EXPECT_EQ(trace.serialOrder[3], told) << how;
    for (std::size_t k = fed; k < items; ++k) EXPECT_EQ(trace.reached[k].load(), 0) << how;
}

TEST(OrderedPipeline, SerialStagesTakeTheItemsInOrderWithinTheBoundWhereverFeedingStops) {
    const Watchdog watchdog("OrderedPipeline table");
    constexpr std::size_t kItems = 60;
    for (const std::size_t threads : {0, 1, 3, 8})
        for (const std::size_t bound : {1, 2, 7, 300})
            for (const std::size_t fed : {std::size_t{0}, std::size_t{1}, std::size_t{6}, kItems})
                feedAndCheck(threads, bound, kItems, fed);
}

// Without threads every item is through all its stages when its feed
// returns, as one after the other would take them.
TEST(OrderedPipeline, WithoutThreadsEachItemIsThroughWhenItsFeedReturns) {
    std::vector<std::string> steps;
    const auto stage = [&steps](const char* name) {
        return [&steps, name](const StageCall& call) {
            steps.push_back(name + std::to_string(call.item));
            return StageEnd::next;
        };
    };
    OrderedPipeline pipeline(WorkerPool::none(),
                             {{StageOrder::parallel, stage("a")}, {StageOrder::serialInOrder, stage("b")}}, 4);
    pipeline.feed();
    EXPECT_EQ(steps, (std::vector<std::string>{"a0", "b0"}));
    pipeline.feed();
    EXPECT_EQ(steps, (std::vector<std::string>{"a0", "b0", "a1", "b1"}));
}

// Items end in any order on many threads, and the feed waits for each to
// make room: a wake-up lost between an item's end and the feed's sleep
// would hang, which the watchdog turns into a failure.
TEST(OrderedPipeline, TheFeedIsWokenByEveryEndItWaitsFor) {
    const Watchdog watchdog("OrderedPipeline wake-ups");
    WorkerPool pool(4);
    std::atomic<std::size_t> done{0};
    for (int round = 0; round < 200; ++round) {
        OrderedPipeline pipeline(pool,
                                 {{StageOrder::parallel,
                                   [&done](const StageCall&) {
                                       done.fetch_add(1);
                                       return StageEnd::next;
                                   }}},
                                 1 + round % 3);
        for (int k = 0; k < 50; ++k) {
            pipeline.waitForRoom();
            pipeline.feed();
        }
        pipeline.finish();
        ASSERT_EQ(done.load(), static_cast<std::size_t>(50 * (round + 1)));
    }
}

}  // namespace
}  // namespace soundpeel
