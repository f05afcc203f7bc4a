/*
 * Keeps a queue of archives in list order. fill opens them on the calling thread and hands their
 * scans to the pool; take gives up the front one once its done flag is set. Pool tasks touch
 * neither the queue nor bytes_, so these need no lock.
 */
#include "main/scans_ahead.h"

#include <algorithm>
#include <new>

namespace soundpeel {

ScansAhead::~ScansAhead() {
    for (const auto& archive : ahead_) pool_.waitUntil([&] { return archive->done.load(); });
}

void ScansAhead::fill(std::size_t k) {
    // With waitAt_ at 5, fill(4) starts nothing, while fill(5) clears it and goes on from 6.
    if (waitAt_ && k >= *waitAt_) waitAt_.reset();
    next_ = std::max(next_, k + 1);
    try {
        while (!waitAt_ && next_ < barsFiles_.size() && ahead_.size() < archives_ && bytes_ < kScannedInChunksFrom &&
               !stop_.requested())
            start(next_++);
    } catch (const std::bad_alloc&) {
        // Without the memory to look ahead, the archives are taken in turn.
        waitAt_ = barsFiles_.size();
    }
}

void ScansAhead::start(std::size_t k) {
    auto archive = std::make_unique<ScannedAhead>();
    archive->index = k;
    if (platform_.openArchive(barsFiles_[k], archive->file) || archive->file->size() >= kScannedInChunksFrom) {
        waitAt_ = k;
        return;
    }
    archive->image = std::make_unique<ArchiveImage>(*archive->file);
    ScannedAhead& scanned = *archive;
    // Queued before the scan is submitted: the task keeps a reference to this entry, which the
    // queue must own until done is set.
    ahead_.push_back(std::move(archive));
    bytes_ += scanned.image->size;
    try {
        pool_.submit(
            [this, &scanned] {
                try {
                    scanned.found = scanArchive(*scanned.image, buffers_, stop_, noThreads_);
                    scanned.scanned = true;
                } catch (const std::bad_alloc&) {
                }
                // Set last, even when memory ran short, because the waiting thread reads the
                // results as soon as it sees this.
                scanned.done.store(true);
            },
            WorkerPool::kRing);
    } catch (const std::bad_alloc&) {
        // No task is there to set it, and take or the destructor would wait forever.
        scanned.done = true;
    }
}

std::unique_ptr<ScannedAhead> ScansAhead::take(std::size_t k) {
    if (ahead_.empty() || ahead_.front()->index != k) return nullptr;
    std::unique_ptr<ScannedAhead> archive = std::move(ahead_.front());
    ahead_.pop_front();
    pool_.waitUntil([&] { return archive->done.load(); });
    bytes_ -= archive->image->size;
    return archive;
}

}  // namespace soundpeel
