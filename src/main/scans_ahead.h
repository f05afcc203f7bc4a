#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_image.h"
#include "archive/read_buffers.h"
#include "interrupts/stop.h"
#include "parallel/worker_pool.h"
#include "platform/platform.h"
#include "scan/tag_scan.h"

namespace soundpeel {

// A small archive opened and scanned ahead of its turn.
struct ScannedAhead {
    std::size_t index = 0;
    std::unique_ptr<ArchiveReader> file;
    std::unique_ptr<ArchiveImage> image;
    ScanResult found;
    // Whether `found` is there: memory that ran short leaves the scan to the
    // archive's turn.
    bool scanned = false;
    std::atomic<bool> done{false};
};

// The archives after the one at hand, opened on this thread and scanned on
// the pool's, in list order, while this thread makes the files of the ones
// before them, so that a folder of small archives is not scanned one by one
// on this thread. At most `archives` at a time, holding a descriptor each,
// and less than kScannedInChunksFrom of archive in all, so that what their
// lists hold stays that of one small archive. Looking ahead waits at an
// archive that does not open now or is large: it is opened in its turn,
// where a failure that passed meanwhile does not end the run, and one that
// stays is met as it would be without.
class ScansAhead {
public:
    ScansAhead(Platform& platform, const std::vector<std::string>& barsFiles, ReadBuffers& buffers, const Stop& stop,
               WorkerPool& pool, std::size_t archives)
        : platform_(platform),
          barsFiles_(barsFiles),
          buffers_(buffers),
          stop_(stop),
          pool_(pool),
          archives_(archives) {}
    // Waits for the scans still going on: they read through what they hold.
    ~ScansAhead();
    ScansAhead(const ScansAhead&) = delete;
    ScansAhead& operator=(const ScansAhead&) = delete;

    // Opens and starts scanning the archives after `k`, as far as the bounds
    // allow.
    void fill(std::size_t k);
    // Archive k as opened and scanned ahead, once its scan is done; nothing
    // when it was not taken ahead.
    std::unique_ptr<ScannedAhead> take(std::size_t k);

private:
    void start(std::size_t k);

    Platform& platform_;
    const std::vector<std::string>& barsFiles_;
    ReadBuffers& buffers_;
    const Stop& stop_;
    WorkerPool& pool_;
    // What a scan on one of the pool's threads is handed: it stays there.
    WorkerPool noThreads_{0};
    std::size_t archives_;
    std::deque<std::unique_ptr<ScannedAhead>> ahead_;
    std::size_t next_ = 0;
    std::int64_t bytes_ = 0;
    // The archive looking ahead waits at.
    std::optional<std::size_t> waitAt_;
};

}  // namespace soundpeel
