#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "parallel/small_stack.h"

namespace soundpeel {

// A fixed set of threads that run the tasks handed to them, in no particular
// order. What users see must never depend on that order: tasks hand back
// values, and the calling thread alone decides what they mean. Any thread
// may hand tasks in, the pool's own too.
//
// Tasks may be tiny (writing a few hundred bytes), so handing one over must
// cost less than doing it: the queue is a ring that takes no lock, and a
// thread that finds it empty watches it for a moment before it goes to
// sleep, since waking a sleeping thread costs more than such a task.
//
// The threads cost little memory a limit could notice: each has a small stack
// of its own, sized for what the tasks of this program need (see
// small_stack.cpp).
class WorkerPool {
public:
    // How a thread is started; pthread_create unless a test stands in.
    using StartThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

    // Starts up to `threads` threads. When one cannot be started (a limit on
    // processes, no memory for its stack), the pool works with those that
    // did; with none, size() is 0 and every task runs on the handing thread
    // while it waits.
    explicit WorkerPool(std::size_t threads, StartThread start = ::pthread_create) noexcept;
    // Runs what is still queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return threads_.size(); }

    // A pool of no threads for every caller: it is never handed a task, so
    // that many threads may use it at once.
    static WorkerPool& none() noexcept;

    // Every task is handed the index of the thread that runs it: k for the
    // pool's k-th worker (from 1), kCallerThread for any other thread, one
    // that runs tasks while it waits for them. So that what each thread works
    // with (a buffer, say) can be made for every thread before the work
    // starts, and each task picks its thread's own by this index.
    static constexpr std::size_t kCallerThread = 0;
    using Task = std::function<void(std::size_t thread)>;

    // The most tasks queued or running at once; a larger limit counts as this.
    static constexpr std::size_t kRing = 1024;  // a power of two

    // Runs task(k, thread) for every k below `count`, spread over the
    // threads, and returns when all are done. The first exception a task
    // threw is thrown here, once all are done.
    void runAll(std::size_t count, const std::function<void(std::size_t k, std::size_t thread)>& task);

    // Queues a task, first waiting while `limit` tasks are queued or running,
    // so that what the tasks hold (open files, say) stays bounded; a thread
    // of the pool never waits for that, as no more than kRing tasks are ever
    // handed in at once. Tasks handed in this way must not throw.
    void submit(Task task, std::size_t limit);
    // Waits until every task handed in so far is done.
    void waitIdle() noexcept;
    // Waits until `done` is true, running queued tasks here meanwhile. What
    // `done` looks at must turn it true only in a task, by a seq_cst store
    // before the task returns, and `done` must not throw.
    // A thread whose own work comes first (handing in the next tasks the
    // moment `done`) leaves the tasks to the pool's threads: help false.
    void waitUntil(const std::function<bool()>& done, bool help = true) noexcept;
    // Wakes a thread in waitUntil to look at `done` again: for a task that
    // changed what it looks at and goes on.
    void tellWaiter() noexcept;

private:
    struct alignas(64) Slot {
        std::atomic<std::size_t> sequence;
        Task task;
    };

    static void* run(void* pool) noexcept;
    void work() noexcept;
    bool take(Task& task);
    bool taskReady() const;
    void runTask(Task& task, std::size_t thread);
    void sleepUntilTask();
    void wakeUnlessWatched();
    void waitUntilUnfinishedBelow(std::size_t bound) noexcept;
    template <class Done>
    void waitFor(Done&& done, bool help = true) noexcept;

    std::array<Slot, kRing> ring_;
    std::atomic<std::size_t> tail_{0};        // next slot to fill
    std::atomic<std::size_t> head_{0};        // next slot to take
    std::atomic<std::size_t> unfinished_{0};  // queued or running
    std::atomic<std::size_t> watching_{0};
    std::atomic<std::size_t> sleeping_{0};
    std::atomic<bool> callerWaiting_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> started_{0};

    std::mutex mutex_;  // for sleeping and waking only, and for failure_
    std::condition_variable taskQueued_;
    std::condition_variable taskDone_;
    std::exception_ptr failure_;
    std::vector<pthread_t> threads_;
    // Given back once the threads are joined.
    std::unique_ptr<SmallStack[]> stacks_;
};

}  // namespace soundpeel
