#include "parallel/worker_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/thread_count.h"
#include "parallel/watch.h"
#include "waiting.h"

namespace soundpeel {
namespace {

constexpr std::size_t kRing = WorkerPool::kRing;

// A thread start that lets the first `allowed` threads start, then refuses
// the way `refusal` says: as a limit on processes (EAGAIN), as no memory for
// a stack (ENOMEM), or by throwing.
enum class Refusal { processLimit, noMemory, badAlloc };
struct StartBudget {
    int allowed = 0;
    Refusal refusal = Refusal::processLimit;
};
StartBudget budget;

int limitedStart(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* arg) {
    if (budget.allowed-- <= 0) {
        if (budget.refusal == Refusal::badAlloc) throw std::bad_alloc();
        return budget.refusal == Refusal::processLimit ? EAGAIN : ENOMEM;
    }
    return ::pthread_create(thread, attributes, run, arg);
}

// A pool of `threads` threads, or of none when `threads` is 0.
WorkerPool::StartThread starterFor(std::size_t threads) {
    if (threads > 0) return ::pthread_create;
    budget = {0, Refusal::processLimit};
    return limitedStart;
}

// Long enough for tasks to overlap, short enough to run by the million.
void briefly() {
    for (int k = 0; k < 3; ++k) std::this_thread::yield();
}

// The threads a task ran on, by id.
class ThreadLog {
public:
    void add() {
        const std::lock_guard lock(mutex_);
        ids_.insert(std::this_thread::get_id());
    }
    std::set<std::thread::id> ids() const {
        const std::lock_guard lock(mutex_);
        return ids_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::thread::id> ids_;
};

// A worker's task ends only once the pool holds as many as the limit lets
// it, or every task is handed in, so that the limit is reached however fast
// the threads run; those that the handing thread runs while it waits for
// room run at once.
TEST(WorkerPool, SubmitKeepsAtMostTheLimitUnfinishedAndRunsEveryTaskOnce) {
    for (const std::size_t threads : {1, 2, 8}) {
        for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, kRing}) {
            const std::size_t tasks = 3 * kRing + 7;
            std::vector<std::atomic<int>> runs(tasks);
            Meeting meeting;
            std::size_t handed = 0, finished = 0, most = 0;
            const auto handing = std::this_thread::get_id();
            {
                WorkerPool pool(threads);
                ASSERT_EQ(pool.size(), threads);
                for (std::size_t k = 0; k < tasks; ++k) {
                    pool.submit(
                        [&, k](std::size_t) {
                            if (std::this_thread::get_id() != handing)
                                meeting.await([&] { return handed - finished >= limit || handed == tasks; });
                            runs[k].fetch_add(1);
                            meeting.change([&] { ++finished; });
                        },
                        limit);
                    // A task counts itself off before the pool does, so this
                    // never exceeds what the pool holds.
                    meeting.change([&] {
                        ++handed;
                        most = std::max(most, handed - finished);
                    });
                }
                pool.waitIdle();
                EXPECT_EQ(meeting.look([&] { return finished; }), tasks);
            }
            const std::string how = std::to_string(threads) + " threads, limit " + std::to_string(limit);
            EXPECT_FALSE(meeting.hung()) << how << ": the pool never held as many as the limit lets it";
            EXPECT_EQ(most, limit) << how;
            EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n.load() == 1; })) << how;
        }
    }
}

TEST(WorkerPool, AMillionTinyTasksOfRunAllEachRunOnce) {
    for (const std::size_t threads : {1, 2, 8}) {
        WorkerPool pool(threads);
        std::vector<std::atomic<std::uint8_t>> runs(1'000'000);
        pool.runAll(runs.size(), [&](std::size_t k, std::size_t) { runs[k].fetch_add(1, std::memory_order_relaxed); });
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n.load() == 1; }))
            << threads << " threads";
    }
}

TEST(WorkerPool, AnExceptionFromATaskOfRunAllIsThrownOnceEveryTaskIsDone) {
    for (const std::size_t threads : {0, 1, 8}) {
        WorkerPool pool(threads, starterFor(threads));
        std::atomic<int> done{0};
        try {
            pool.runAll(1000, [&](std::size_t k, std::size_t) {
                briefly();
                if (k == 500) throw std::runtime_error("task 500");
                done.fetch_add(1);
            });
            ADD_FAILURE() << "nothing thrown, " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task 500");
        }
        EXPECT_EQ(done.load(), 999) << threads << " threads";
        // The failure was handed on once: the next run is clean.
        EXPECT_NO_THROW(pool.runAll(10, [](std::size_t, std::size_t) {})) << threads << " threads";
    }
}

// The workers' tasks are held until the destruction runs a task: the tasks
// behind them are still queued when it begins, however fast the threads run.
// Those the handing thread runs itself while it waits for room never wait.
TEST(WorkerPool, DestructionRunsTheTasksStillQueued) {
    for (const std::size_t threads : {0, 1, 2, 8}) {
        std::atomic<std::size_t> done{0};
        Meeting meeting;
        bool handedAll = false, destroying = false;
        const auto handing = std::this_thread::get_id();
        const auto task = [&](std::size_t) {
            if (std::this_thread::get_id() == handing)
                meeting.change([&] { destroying = destroying || handedAll; });
            else
                meeting.await([&] { return destroying; });
            done.fetch_add(1);
        };
        {
            WorkerPool pool(threads, starterFor(threads));
            for (std::size_t k = 0; k < 2 * kRing; ++k) pool.submit(task, kRing);
            meeting.change([&] { handedAll = true; });
        }
        EXPECT_FALSE(meeting.hung()) << threads << " threads: the destruction ran no task still queued";
        EXPECT_EQ(done.load(), 2 * kRing) << threads << " threads";
    }
}

TEST(WorkerPool, ThreadsThatCannotBeStartedLeaveTheWorkToThoseThatWere) {
    for (const Refusal refusal : {Refusal::processLimit, Refusal::noMemory, Refusal::badAlloc}) {
        for (const int allowed : {0, 1, 3}) {
            const std::string how =
                std::to_string(allowed) + " started, refusal " + std::to_string(static_cast<int>(refusal));
            budget = {allowed, refusal};
            WorkerPool pool(8, limitedStart);
            ASSERT_EQ(pool.size(), static_cast<std::size_t>(allowed)) << how;
            ThreadLog log;
            std::atomic<int> done{0};
            pool.runAll(2000, [&](std::size_t, std::size_t) {
                log.add();
                briefly();
                done.fetch_add(1);
            });
            EXPECT_EQ(done.load(), 2000) << how;
            const std::set<std::thread::id> ids = log.ids();
            EXPECT_LE(ids.size(), static_cast<std::size_t>(allowed) + 1) << how;
            if (allowed == 0) {
                EXPECT_EQ(ids, std::set{std::this_thread::get_id()}) << how;
            }
        }
    }
}

// The index a task is handed picks what its thread alone works with: two
// threads handed one index would share it, and one handed two would work
// with another's.
TEST(WorkerPool, EveryThreadIsHandedAnIndexOfItsOwnAndTheHandingThreadTheCallers) {
    for (const std::size_t threads : {0, 1, 3, 8}) {
        WorkerPool pool(threads, starterFor(threads));
        std::mutex mutex;
        std::map<std::thread::id, std::set<std::size_t>> indexes;
        pool.runAll(2000, [&](std::size_t, std::size_t thread) {
            briefly();
            const std::lock_guard lock(mutex);
            indexes[std::this_thread::get_id()].insert(thread);
        });
        const std::string how = std::to_string(threads) + " threads";
        std::set<std::size_t> seen;
        for (const auto& [id, handed] : indexes) {
            ASSERT_EQ(handed.size(), 1u) << how << ": one thread handed several indexes";
            const std::size_t index = *handed.begin();
            EXPECT_TRUE(seen.insert(index).second) << how << ": index " << index << " handed to two threads";
            EXPECT_LE(index, pool.size()) << how;
            EXPECT_EQ(index == WorkerPool::kCallerThread, id == std::this_thread::get_id()) << how;
        }
        if (threads == 0) {
            EXPECT_EQ(seen, std::set{WorkerPool::kCallerThread}) << how;
        }
    }
}

// A pool whose workers never wake, or a thread count stuck at 1, would still
// get all the work done, on the handing thread alone: only who ran the tasks
// tells.
TEST(WorkerPool, WithMoreThanOneCpuTheWorkersRunTheTasks) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const auto allowed = static_cast<std::size_t>(CPU_COUNT(&cpus));
    if (allowed < 2) GTEST_SKIP() << "this process may run on one CPU only: there are no workers to watch";
    const std::size_t threads = usableThreads();
    EXPECT_GT(threads, 1u);
    EXPECT_LE(threads, allowed);

    const std::set<pid_t> before = threadsOfThisProcess();
    WorkerPool pool(threads);
    ASSERT_EQ(pool.size(), threads);
    std::set<pid_t> workers = threadsOfThisProcess();
    for (const pid_t thread : before) workers.erase(thread);
    for (int round = 0; round < 2; ++round) {
        // Workers that find nothing to do go to sleep: the second round
        // begins once they all are, and needs them woken.
        if (round == 1) {
            for (const pid_t worker : workers)
                ASSERT_TRUE(awaitAsleep(worker)) << "worker " << worker << " stays awake";
        }
        ThreadLog log;
        std::mutex mutex;
        std::condition_variable allDone;
        std::size_t done = 0;
        constexpr std::size_t kTasks = 100;
        for (std::size_t k = 0; k < kTasks; ++k) {
            pool.submit(
                [&](std::size_t) {
                    log.add();
                    const std::lock_guard lock(mutex);
                    if (++done == kTasks) allDone.notify_one();
                },
                kRing);
        }
        // Waiting here rather than in the pool, which would run the tasks on
        // this thread; the deadline only turns a hang into a failure.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(allDone.wait_for(lock, kPatience, [&] { return done == kTasks; }))
            << "round " << round << ": no worker ran the tasks, " << done << " of " << kTasks << " done";
        lock.unlock();
        const std::set<std::thread::id> ids = log.ids();
        EXPECT_FALSE(ids.contains(std::this_thread::get_id())) << "round " << round;
    }
}

// Two tasks that wait for each other need two threads. The round sets up
// the state in which a thread that watches the ring takes the first of them
// while the other sleeps: the one that took a task must wake a sleeper for
// the task behind it, as nobody else will.
TEST(WorkerPool, ATaskLeftBehindOneThatBlocksWakesASleepingThread) {
    const std::set<pid_t> before = threadsOfThisProcess();
    WorkerPool pool(2);
    ASSERT_EQ(pool.size(), 2u);
    std::set<pid_t> workers = threadsOfThisProcess();
    for (const pid_t thread : before) workers.erase(thread);
    for (int round = 0; round < 300; ++round) {
        for (const pid_t worker : workers) ASSERT_TRUE(awaitAsleep(worker)) << "worker " << worker << " stays awake";
        Meeting meeting;
        bool firstRan = false;
        int started = 0;
        std::atomic<int> finished{0};
        pool.submit([&](std::size_t) { meeting.change([&] { firstRan = true; }); }, kRing);
        // Its thread now watches the ring for a moment.
        meeting.await([&] { return firstRan; });
        for (int k = 0; k < 2; ++k) {
            pool.submit(
                [&](std::size_t) {
                    meeting.change([&] { ++started; });
                    meeting.await([&] { return started == 2; });
                    finished.fetch_add(1);
                },
                kRing);
        }
        // Not helping: this thread running the second task would hide it.
        pool.waitUntil([&] { return finished.load() == 2; }, false);
        ASSERT_FALSE(meeting.hung()) << "round " << round << ": the second task was left queued";
    }
}

// Each round, the handing thread goes to sleep for the tasks on the workers
// about when the last of them ends and looks whether anyone waits: the two
// must never each miss the other, or the round hangs for good. Which of them
// comes first is up to the threads, so the rounds' tasks take from no time
// to twice the watch, and there are many rounds.
TEST(WorkerPool, AWaiterThatGoesToSleepAsTheLastTaskEndsIsWoken) {
    WorkerPool pool(2);
    ASSERT_EQ(pool.size(), 2u);
    constexpr int kRounds = 100'000;
    for (int round = 0; round < kRounds; ++round) {
        const auto busy = 2 * kWatchTime * (round % 128) / 128;
        pool.runAll(3, [busy](std::size_t k, std::size_t) {
            const auto until = std::chrono::steady_clock::now() + busy * k / 2;
            while (std::chrono::steady_clock::now() < until) relax();
        });
    }
}

}  // namespace
}  // namespace soundpeel

namespace soundpeel {
namespace {

// Touches `bytes` of the calling thread's stack, as a deep task would.
[[gnu::noinline]] std::size_t touchStack(std::size_t bytes) {
    constexpr std::size_t kFrame = 1024;
    volatile char frame[kFrame];
    for (std::size_t k = 0; k < kFrame; k += 64) frame[k] = static_cast<char>(k);
    if (bytes <= kFrame) return 1;
    // The frame is read after the call, so that it stays below the next.
    const std::size_t deeper = touchStack(bytes - kFrame);
    return deeper + static_cast<std::size_t>(frame[64] != 0);
}

// The deepest task of the program touches 13 KiB of a worker's stack, 17 KiB
// with AddressSanitizer: a worker has room for twice as much, every time.
TEST(WorkerPool, AWorkerHasRoomForTwiceTheDeepestTaskOfTheProgram) {
    WorkerPool pool(2);
    if (pool.size() == 0) GTEST_SKIP() << "no worker could be started";
    constexpr std::size_t kTasks = 8;
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t done = 0;
    for (std::size_t k = 0; k < kTasks; ++k) {
        pool.submit(
            [&](std::size_t) {
                touchStack(std::size_t{40} << 10);
                const std::lock_guard lock(mutex);
                if (++done == kTasks) allDone.notify_one();
            },
            WorkerPool::kRing);
    }
    // Waiting here rather than in the pool, which would run the tasks on
    // this thread's own, larger stack.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(allDone.wait_for(lock, kPatience, [&] { return done == kTasks; }));
}

}  // namespace
}  // namespace soundpeel
