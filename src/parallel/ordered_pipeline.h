#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "parallel/thread_annotations.h"
#include "parallel/worker_pool.h"

namespace soundpeel {

// How a stage takes its items: one at a time, in the order they were fed,
// or any number at once, in any order.
enum class StageOrder { serialInOrder, parallel };

// What an item does after a stage.
enum class StageEnd {
    next,     // goes on to its next stage
    inOrder,  // takes this (parallel) stage again once every item before it is through it
    last,     // is done: it needs none of the stages after this one
};

// One stage of one item.
struct StageCall {
    std::size_t item;
    // Every item before it is through this stage.
    bool inOrder;
    // The index of the thread it runs on, as the pool hands it to its tasks
    // (WorkerPool::kCallerThread for the feeding thread).
    std::size_t thread;
    // The pool, for an item fed alone; else one of no threads.
    WorkerPool& helpers;
};

struct Stage {
    StageOrder order;
    // Must not throw.
    std::function<StageEnd(const StageCall&)> run;
};

// Items numbered as they are fed pass the stages in turn. A serial stage
// takes item n once item n - 1 is through it, on whichever thread finds it
// due (the one that ended n's stage before, or n - 1's); a parallel stage
// takes an item as soon as it is through the stage before. At most `bound`
// items are on their way, from their feed to the end of their last stage, so
// that what they hold stays bounded; the window is two counters, the next
// item to feed and the first not yet through.
//
// The caller feeds, on one thread that is none of the pool's, and decides
// what to admit: it waits for room (waitUntil), then feeds the next item.
// With a pool of no threads every item is taken through all its stages when
// it is fed, on the feeding thread: the same stages, in the same order, as
// on one CPU.
class OrderedPipeline {
public:
    // Whether the feeding thread takes stages of the items while it waits.
    // One whose feed is light (a file made) does; one whose feed must come
    // the moment there is room (an archive opened, that the workers wait
    // for) leaves them to the pool, unless it has no threads.
    enum class FeedWaits { helping, idle };

    OrderedPipeline(WorkerPool& pool, std::vector<Stage> stages, std::size_t bound,
                    FeedWaits feedWaits = FeedWaits::helping);
    // Waits for the items on their way: their stages use what the caller holds.
    ~OrderedPipeline();
    OrderedPipeline(const OrderedPipeline&) = delete;
    OrderedPipeline& operator=(const OrderedPipeline&) = delete;

    // The number the next item fed gets.
    std::size_t next() const { return fedSoFar_.load(); }
    std::size_t onTheirWay() const { return fedSoFar_.load() - throughSoFar_.load(); }

    // Waits until `ready()` holds, running stages on this thread meanwhile
    // when it helps. It must look only at what the stages change, and not
    // throw.
    template <class Ready>
    void waitUntil(Ready&& ready) noexcept {
        pool_.waitUntil(std::forward<Ready>(ready), feedHelps_);
    }
    // Waits for room for one more item.
    void waitForRoom() noexcept;
    // For a stage that changed what the feed may be waiting for, besides the
    // room the ends of items make, which wake it by themselves.
    void wakeFeed() noexcept { pool_.tellWaiter(); }

    // Item next() enters its first stage.
    void feed() EXCLUDES(mutex_);
    // Item next() waits for every item before it to be through, then takes
    // all its stages here, with the pool as their helpers.
    void feedAlone() EXCLUDES(mutex_);
    // Waits until every item fed is through every stage.
    void finish() noexcept;

private:
    static constexpr std::size_t kStagesPacked = 8;
    struct Job {
        std::size_t item;
        std::size_t stage;
        bool inOrder;
    };
    struct Slot {
        std::size_t stage = 0;
        bool running = false;
        bool waitsForOrder = false;
    };
    // The jobs a stage's end made due: the item's own next stage, and the
    // first item of every stage whose front moved.
    struct Due {
        Job jobs[8];
        std::size_t count = 0;
        // The end let an item go: the feed may be waiting for its room.
        bool retired = false;
    };

    Slot& slot(std::size_t item) REQUIRES(mutex_) { return slots_[item % bound_]; }
    void advanceFronts() REQUIRES(mutex_);
    void addIfDue(std::size_t item, Due& due) REQUIRES(mutex_);
    Due started(std::size_t item) EXCLUDES(mutex_);
    Due ended(const Job& job, StageEnd end) EXCLUDES(mutex_);
    void runHere(Due due, WorkerPool& helpers);
    void runOnPool(const Job& job, std::size_t thread);
    void submit(const Job& job);

    WorkerPool& pool_;
    const std::vector<Stage> stages_;
    const bool feedHelps_;
    const std::size_t bound_;
    mutable Mutex mutex_;
    std::vector<Slot> slots_ GUARDED_BY(mutex_);
    std::size_t fed_ GUARDED_BY(mutex_) = 0;
    // fed_ and the first item on its way, as the feed looks at them without
    // the lock, each feed and each end.
    std::atomic<std::size_t> fedSoFar_{0};
    std::atomic<std::size_t> throughSoFar_{0};
    // For each stage, the first item not yet through it. The last one's is
    // the first item still on its way.
    std::vector<std::size_t> through_ GUARDED_BY(mutex_);
};

}  // namespace soundpeel
