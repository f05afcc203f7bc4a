#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive_buffer.h"
#include "platform.h"
#include "tag_tally.h"
#include "worker_pool.h"

namespace soundpeel {

// An archive opened, measured and read into a buffer, whose report lines are
// still to be printed: so the batch can read the next archive while the
// last one's slices are being written, and report it only after them.
struct LoadedArchive {
    enum class Failure { none, open, memory };
    Failure failure = Failure::none;
    std::int64_t size = 0;
    std::span<const char> bytes;
    bool complete = true;  // false after a short or failed read
    // The tallies of the archive's segments in order, taken while they were
    // read, for the scan; empty after a short read, since they are then of
    // bytes that are no longer there.
    std::vector<TagTally> tallies;
};

// Opens, measures and reads `barsFile` into `buffer` on the calling thread;
// the file is closed again before this returns. Never throws: running out of
// memory is a failure like the buffer not being had.
LoadedArchive loadArchiveFile(Platform& platform, const std::string& barsFile, ArchiveBuffer& buffer) noexcept;

// The same, with a large archive read by the pool's threads.
LoadedArchive loadArchiveFile(Platform& platform, const std::string& barsFile, ArchiveBuffer& buffer,
                              WorkerPool& readers) noexcept;

}  // namespace soundpeel
