#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "archive/read_buffers.h"
#include "parallel/worker_pool.h"

namespace soundpeel {

// The threads a run works on, and the buffers every one of them reads
// through. Workers whose threads or buffers cannot be had are left out: the
// run then reads and writes on this thread alone, as on one CPU.
class RunThreads {
public:
    // `workers` worker threads, none for fewer than two.
    explicit RunThreads(std::size_t workers);
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;

    // The workers, or a pool of no threads.
    WorkerPool& pool() const { return *pool_; }
    // None when not even this thread's could be had.
    ReadBuffers* buffers() { return buffers_ ? &*buffers_ : nullptr; }

    // Ends the workers and gives back their buffers, keeping one for this
    // thread, from the heap one CPU has: what the workers held can be what
    // an archive's lists lack.
    void goOnAlone();

private:
    std::unique_ptr<WorkerPool> workers_;
    WorkerPool* pool_ = &WorkerPool::none();
    std::optional<ReadBuffers> buffers_;
};

}  // namespace soundpeel
