#pragma once

#include <span>

#include "platform.h"
#include "worker_pool.h"

namespace soundpeel {

// Reads the archive from its start until `into` is full, as one read would:
// when the file ends early or a read fails, everything from the first byte
// missing on is zero (never what an earlier archive left in the buffer).
// False in that case. With a pool, a large archive is read in chunks by its
// threads, with the same result.
bool loadArchive(const ArchiveReader& archive, std::span<char> into, WorkerPool* pool = nullptr);

}  // namespace soundpeel
