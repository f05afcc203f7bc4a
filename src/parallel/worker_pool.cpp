#include "parallel/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

#include "parallel/small_stack.h"
#include "parallel/watch.h"

namespace soundpeel {
namespace {

// The index of the calling thread among a pool's (see kCallerThread): what
// a task it runs while it waits is handed, and whether it may wait for room.
thread_local std::size_t tThreadIndex = WorkerPool::kCallerThread;

// Each side of a wake-up stores what it did, then looks at what the other
// did, and may sleep on what it saw: were the store to pass the look on both
// sides, each would miss the other and sleep for good. Seq_cst stores and
// loads keep that order on the machines themselves, but the arm64 build's
// tests run under an emulator on x86 that lets an arm64 seq_cst store pass a
// later load: there a full fence keeps it. On x86 the store is such a fence
// already.
void storesBeforeLoads() noexcept {
#if defined(__aarch64__)
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace

WorkerPool& WorkerPool::none() noexcept {
    static WorkerPool pool(0);
    return pool;
}

WorkerPool::WorkerPool(std::size_t threads, StartThread start) noexcept {
    for (std::size_t k = 0; k < kRing; ++k) ring_[k].sequence.store(k, std::memory_order_relaxed);
    // Every thread that starts is recorded without an allocation, so none is
    // ever left unjoined.
    try {
        threads_.reserve(threads);
        stacks_ = std::make_unique<SmallStack[]>(threads);
    } catch (const std::exception&) {
        return;
    }
    for (std::size_t k = 0; k < threads; ++k) {
        pthread_t thread{};
        try {
            if (start(&thread, stacks_[k].get(), &WorkerPool::run, this) != 0) return;
        } catch (const std::exception&) {
            return;
        }
        threads_.push_back(thread);
    }
}

WorkerPool::~WorkerPool() {
    waitIdle();
    {
        const std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    taskQueued_.notify_all();
    for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
}

void* WorkerPool::run(void* pool) noexcept {
    static_cast<WorkerPool*>(pool)->work();
    return nullptr;
}

// A slot holds a task for position p once its sequence is p + 1, and is free
// for position p once its sequence is p.
bool WorkerPool::taskReady() const {
    std::size_t position = head_.load();
    for (;;) {
        const std::size_t sequence = ring_[position % kRing].sequence.load();
        if (sequence == position + 1) return true;
        if (sequence <= position) return false;
        position = head_.load();  // taken meanwhile: look at the next one
    }
}

bool WorkerPool::take(Task& task) {
    std::size_t position = head_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = ring_[position % kRing];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence != position + 1) {
            if (sequence <= position) return false;            // nothing queued
            position = head_.load(std::memory_order_relaxed);  // another thread took it
            continue;
        }
        if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
            task = std::move(slot.task);
            slot.sequence.store(position + kRing, std::memory_order_release);
            return true;
        }
    }
}

void WorkerPool::runTask(Task& task, std::size_t thread) {
    try {
        task(thread);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }
    task = nullptr;  // what the task held goes before it counts as done
    unfinished_.fetch_sub(1);
    tellWaiter();
}

// Pairs with waitFor: after the stores it is to see, either this sees the
// waiter waiting, or the waiter sees them.
void WorkerPool::tellWaiter() noexcept {
    storesBeforeLoads();
    if (callerWaiting_.load()) {
        { const std::lock_guard lock(mutex_); }
        taskDone_.notify_one();
    }
}

void WorkerPool::sleepUntilTask() {
    std::unique_lock lock(mutex_);
    // Pairs with the handing thread's store of a task and its look at
    // sleeping_ (all in one order): either it sees this thread asleep, or
    // this thread sees the task.
    sleeping_.fetch_add(1);
    while (!stopping_.load() && !taskReady()) taskQueued_.wait(lock);
    sleeping_.fetch_sub(1);
}

// A watching thread takes a task without being woken.
void WorkerPool::wakeUnlessWatched() {
    storesBeforeLoads();
    if (sleeping_.load() == 0 || watching_.load() > 0) return;
    { const std::lock_guard lock(mutex_); }
    taskQueued_.notify_one();
}

void WorkerPool::work() noexcept {
    const std::size_t thread = started_.fetch_add(1) + 1;
    tThreadIndex = thread;
    Task task;
    for (;;) {
        if (take(task)) {
            // A handing thread that saw this one watching woke nobody,
            // counting on it for the task; if it took an earlier task
            // instead, one that may run long, the task behind is its to
            // pass on. After the decrement of watching_ it sees every task
            // handed in by a thread that still counted it.
            if (taskReady()) wakeUnlessWatched();
            runTask(task, thread);
            continue;
        }
        // Nothing is handed in once the pool is stopping.
        if (stopping_.load()) return;
        watching_.fetch_add(1);
        const bool seen = watch([this] { return taskReady() || stopping_.load(std::memory_order_relaxed); });
        watching_.fetch_sub(1);
        if (!seen) sleepUntilTask();
    }
}

// The handing thread runs queued tasks itself rather than wait for a worker
// to get to them. Before it sleeps it says so, then looks at `done` once
// more, and a task notifies it after its stores once it says so: with both
// in one order (seq_cst), either it sees what the task did or the task sees
// it waiting.
template <class Done>
void WorkerPool::waitFor(Done&& done, bool help) noexcept {
    Task task;
    while (help && !done() && take(task)) runTask(task, tThreadIndex);
    if (watch(done)) return;
    std::unique_lock lock(mutex_);
    callerWaiting_.store(true);
    storesBeforeLoads();
    while (!done()) taskDone_.wait(lock);
    callerWaiting_.store(false);
}

void WorkerPool::waitUntilUnfinishedBelow(std::size_t bound) noexcept {
    waitFor([&] { return unfinished_.load() < bound; });
}

void WorkerPool::waitUntil(const std::function<bool()>& done, bool help) noexcept { waitFor(done, help); }

void WorkerPool::submit(Task task, std::size_t limit) {
    const std::size_t bound = std::clamp<std::size_t>(limit, 1, kRing);
    if (tThreadIndex == kCallerThread && unfinished_.load(std::memory_order_acquire) >= bound)
        waitUntilUnfinishedBelow(bound);
    unfinished_.fetch_add(1);
    const std::size_t position = tail_.fetch_add(1);
    Slot& slot = ring_[position % kRing];
    // The thread that took the task last in this slot may not have marked it
    // free yet.
    while (slot.sequence.load(std::memory_order_acquire) != position) relax();
    slot.task = std::move(task);
    slot.sequence.store(position + 1, std::memory_order_seq_cst);
    wakeUnlessWatched();
}

void WorkerPool::waitIdle() noexcept { waitUntilUnfinishedBelow(1); }

void WorkerPool::runAll(std::size_t count, const std::function<void(std::size_t, std::size_t)>& task) {
    try {
        for (std::size_t k = 0; k < count; ++k) submit([&task, k](std::size_t thread) { task(k, thread); }, kRing);
    } catch (...) {
        // The tasks queued so far refer to `task`: they must be done first.
        waitIdle();
        const std::lock_guard lock(mutex_);
        failure_ = nullptr;
        throw;
    }
    waitIdle();
    const std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace soundpeel
