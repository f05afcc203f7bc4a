#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "parallel/worker_pool.h"

namespace soundpeel {

// Items that pass two steps: a serial step on the calling thread, in the
// order the items are fed, then a parallel step on the pool's threads, in
// any order (or on the calling thread, which runs queued steps itself while
// it waits, and, with a pool of no threads, right after each serial step).
// An item is in flight from the end of its serial step to the end of its
// parallel step; when a serial step begins, at most `bound` items are in
// flight, so what they hold (open files, say) stays within bound + 1.
//
// The items live in bound + 1 slots that the pipeline owns from its start:
// nothing is allocated per item, and an item's storage is there before its
// serial step begins. The slots are the bound: a serial step waits for a
// free one, and the others hold at most `bound` items. (A bound above the
// pool's ring, WorkerPool::kRing, counts as the ring's.) The caller drives
// the loop, so it may stop feeding at any item, and may drain() before it
// retries a serial step that failed for want of what the items in flight
// hold.
//
// Several pipelines may share a pool, so that one's items are written while
// another's serial steps go on: finish() waits for this pipeline's items
// alone, drain() for the whole pool to be idle. Other work must not wait for
// the pool while items are in flight.
template <class Item>
class Pipeline {
public:
    // `parallel` must not throw. Item must be default-constructible and
    // move-assignable: a slot's item is reset once its parallel step is done,
    // on the thread that ran it, so each serial step starts from a fresh one.
    Pipeline(WorkerPool& pool, std::size_t bound, std::function<void(Item&)> parallel)
        : pool_(pool),
          slotCount_((bound > 0 ? bound : 1) + 1),
          slots_(std::make_unique<Slot[]>(slotCount_)),
          parallel_(std::move(parallel)) {}
    // Waits for the items in flight: what their parallel steps write to must
    // outlive them.
    ~Pipeline() { finish(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    std::size_t bound() const { return slotCount_ - 1; }

    // Runs serial(item) here on the next item; when it returns true, the item
    // goes on to its parallel step, otherwise it ends here. Waits first while
    // `bound` items are in flight. An exception from `serial` ends the item
    // and leaves the others in flight.
    template <class Serial>
    void feed(Serial&& serial) {
        Slot& slot = freeSlot();
        if (!serial(slot.item)) {
            slot.item = Item{};
            return;
        }
        // A pool without threads takes each item through at once, as a loop
        // on this thread would.
        if (pool_.size() == 0) {
            parallel_(slot.item);
            slot.item = Item{};
            return;
        }
        slot.busy.store(true, std::memory_order_relaxed);
        // The slots bound the tasks; the pool adds no bound of its own below
        // its ring.
        pool_.submit(
            [this, &slot] {
                parallel_(slot.item);
                slot.item = Item{};
                slot.busy.store(false);
            },
            WorkerPool::kRing);
    }

    // Waits until every item fed so far is through its parallel step,
    // running queued steps here meanwhile.
    void finish() noexcept {
        pool_.waitUntil([this] {
            for (std::size_t k = 0; k < slotCount_; ++k)
                if (slots_[k].busy.load()) return false;
            return true;
        });
    }

    // Waits until the pool is idle: the items of every pipeline that shares
    // it are through, and what they hold is given back.
    void drain() noexcept { pool_.waitIdle(); }

private:
    struct Slot {
        Item item;
        std::atomic<bool> busy{false};
    };

    // The next free slot, from where the last one was found; waits for one
    // while all are busy.
    Slot& freeSlot() {
        Slot* free = nullptr;
        const auto found = [this, &free] {
            for (std::size_t k = 0; k < slotCount_; ++k) {
                Slot& slot = slots_[next_];
                next_ = next_ + 1 == slotCount_ ? 0 : next_ + 1;
                if (!slot.busy.load()) {
                    free = &slot;
                    return true;
                }
            }
            return false;
        };
        if (!found()) pool_.waitUntil(found);
        return *free;
    }

    WorkerPool& pool_;
    std::size_t slotCount_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t next_ = 0;
    std::function<void(Item&)> parallel_;
};

}  // namespace soundpeel
