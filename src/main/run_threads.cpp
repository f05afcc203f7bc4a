#include "main/run_threads.h"

#include <malloc.h>

#include <new>

#include "interrupts/interrupts.h"

namespace soundpeel {

RunThreads::RunThreads(std::size_t workers) {
    if (workers > 1) {
        // The workers leave the signals that ask for a stop to this thread;
        // a SIGPIPE stays with the thread whose write to the report raised it.
        const InterruptsHeldOff heldOff;
        try {
            workers_ = std::make_unique<WorkerPool>(workers);
        } catch (const std::bad_alloc&) {
        }
    }
    if (workers_ && workers_->size() > 0) pool_ = workers_.get();
    for (;;) {
        try {
            buffers_.emplace(pool_->size());
            return;
        } catch (const std::bad_alloc&) {
            if (!workers_) return;
            // Workers without buffers hold memory and do nothing.
            workers_.reset();
            pool_ = &WorkerPool::none();
        }
    }
}

void RunThreads::goOnAlone() {
    workers_.reset();
    pool_ = &WorkerPool::none();
    buffers_.reset();
    // What the workers freed at the top of the heap is kept for them unless
    // given back.
    ::malloc_trim(0);
    try {
        buffers_.emplace(0);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace soundpeel
