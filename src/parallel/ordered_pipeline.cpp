#include "parallel/ordered_pipeline.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

namespace soundpeel {

OrderedPipeline::OrderedPipeline(WorkerPool& pool, std::vector<Stage> stages, std::size_t bound, FeedWaits feedWaits)
    : pool_(pool),
      stages_(std::move(stages)),
      feedHelps_(feedWaits == FeedWaits::helping || pool.size() == 0),
      // A pool's ring holds every job at once: each item has at most one due.
      bound_(std::clamp<std::size_t>(bound, 1, WorkerPool::kRing)),
      slots_(bound_),
      through_(stages_.size(), 0) {
    // What one stage's end can make due fits in a Due.
    assert(stages_.size() < std::size(Due{}.jobs) && stages_.size() <= kStagesPacked);
}

OrderedPipeline::~OrderedPipeline() { finish(); }

void OrderedPipeline::waitForRoom() noexcept {
    waitUntil([this] { return onTheirWay() < bound_; });
}

void OrderedPipeline::finish() noexcept {
    waitUntil([this] { return onTheirWay() == 0; });
    // The last end may still be letting go of the lock: once this has it,
    // nothing of the pipeline is touched by another thread.
    const MutexLock lock(mutex_);
}

void OrderedPipeline::advanceFronts() {
    for (std::size_t s = 0; s < stages_.size(); ++s)
        while (through_[s] < fed_ && slot(through_[s]).stage > s) ++through_[s];
}

// Claims the item's stage for a job when it is due: a serial stage once
// every item before it is through it, a parallel one at once, unless the
// item asked to take it in order.
void OrderedPipeline::addIfDue(std::size_t item, Due& due) {
    if (item >= fed_ || item < through_.back()) return;
    Slot& s = slot(item);
    if (s.running || s.stage >= stages_.size()) return;
    const bool inOrder = through_[s.stage] == item;
    const bool serial = stages_[s.stage].order == StageOrder::serialInOrder;
    if ((serial || s.waitsForOrder) && !inOrder) return;
    s.running = true;
    due.jobs[due.count++] = {item, s.stage, inOrder};
}

OrderedPipeline::Due OrderedPipeline::started(std::size_t item) {
    const MutexLock lock(mutex_);
    slot(item) = Slot{};
    ++fed_;
    fedSoFar_.store(fed_);
    Due due;
    addIfDue(item, due);
    return due;
}

OrderedPipeline::Due OrderedPipeline::ended(const Job& job, StageEnd end) {
    const MutexLock lock(mutex_);
    Slot& s = slot(job.item);
    s.running = false;
    s.waitsForOrder = end == StageEnd::inOrder;
    if (end == StageEnd::next) s.stage = job.stage + 1;
    if (end == StageEnd::last) s.stage = stages_.size();
    const std::size_t before = through_.back();
    advanceFronts();
    Due due;
    due.retired = through_.back() != before;
    addIfDue(job.item, due);
    for (const std::size_t front : through_)
        if (front != job.item) addIfDue(front, due);
    // Last: once the feed sees every item through, the pipeline may go
    // (see finish).
    if (due.retired) throughSoFar_.store(through_.back());
    return due;
}

// Takes every job due, and those they make due, on this thread. Only one
// item is on its way then (fed alone, or with no threads, each taken through
// as it is fed), so no more than one job is ever due.
void OrderedPipeline::runHere(Due due, WorkerPool& helpers) {
    while (due.count > 0) {
        const Job job = due.jobs[--due.count];
        const StageEnd end = stages_[job.stage].run({job.item, job.inOrder, WorkerPool::kCallerThread, helpers});
        const Due more = ended(job, end);
        for (std::size_t k = 0; k < more.count; ++k) due.jobs[due.count++] = more.jobs[k];
    }
}

// A job on a worker goes on with what its end made due that no other thread
// would do better: every serial stage due, which the items behind wait
// for, and the next stage of the item whose parallel stage it took last,
// which finds what that stage left in the thread's buffers. The other jobs
// go to the pool.
void OrderedPipeline::runOnPool(const Job& first, std::size_t thread) {
    // Once the last item is through, the pipeline may be gone: only the
    // pool, which outlives it, is touched after an end that made nothing due.
    WorkerPool& pool = pool_;
    Due kept;
    kept.jobs[kept.count++] = first;
    std::size_t own = first.item;
    while (kept.count > 0) {
        Job* const serial = std::find_if(kept.jobs, kept.jobs + kept.count, [this](const Job& j) {
            return stages_[j.stage].order == StageOrder::serialInOrder;
        });
        std::swap(serial == kept.jobs + kept.count ? kept.jobs[0] : *serial, kept.jobs[kept.count - 1]);
        const Job job = kept.jobs[--kept.count];
        if (stages_[job.stage].order == StageOrder::parallel) own = job.item;
        const StageEnd end = stages_[job.stage].run({job.item, job.inOrder, thread, WorkerPool::none()});
        const Due due = ended(job, end);
        if (due.retired) pool.tellWaiter();
        for (std::size_t k = 0; k < due.count; ++k) {
            const Job& next = due.jobs[k];
            if (stages_[next.stage].order == StageOrder::serialInOrder || next.item == own)
                kept.jobs[kept.count++] = next;
            else
                submit(next);
        }
    }
}

// A job travels packed in one word, so that the task holds no more than the
// pool's tasks keep in place: handing it over allocates nothing, and cannot
// fail.
void OrderedPipeline::submit(const Job& job) {
    const std::size_t packed = (job.item * kStagesPacked + job.stage) * 2 + (job.inOrder ? 1 : 0);
    pool_.submit(
        [this, packed](std::size_t thread) {
            runOnPool({packed / 2 / kStagesPacked, packed / 2 % kStagesPacked, packed % 2 == 1}, thread);
        },
        WorkerPool::kRing);
}

void OrderedPipeline::feed() {
    const std::size_t item = next();
    const Due due = started(item);
    if (pool_.size() == 0)
        runHere(due, pool_);
    else
        for (std::size_t k = 0; k < due.count; ++k) submit(due.jobs[k]);
}

void OrderedPipeline::feedAlone() {
    finish();
    runHere(started(next()), pool_);
}

}  // namespace soundpeel
