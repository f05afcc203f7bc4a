#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "platform.h"
#include "worker_pool.h"

namespace soundpeel {

// Told of each segment [from, to) of the buffer once it was read in full, on
// the thread that read it. Segments, the units the archive is read in, start
// on multiples of 64 KiB and do not overlap.
using OnSegmentRead = std::function<void(std::size_t from, std::size_t to)>;

// Reads the archive from its start until `into` is full, as one read would:
// when the file ends early or a read fails, everything from the first byte
// missing on is zero (never what an earlier archive left in the buffer).
// False in that case. Reads on the calling thread alone.
bool loadArchive(const ArchiveReader& archive, std::span<char> into, const OnSegmentRead& onSegment = {});

// The same, with a large archive read in chunks by the pool's threads.
bool loadArchive(const ArchiveReader& archive, std::span<char> into, WorkerPool& readers,
                 const OnSegmentRead& onSegment = {});

}  // namespace soundpeel
