#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "platform.h"
#include "worker_pool.h"

namespace soundpeel {

// Told of each piece [from, to) of the buffer once it was read in full, on
// the thread that read it. Pieces start on multiples of 64 KiB and do not
// overlap.
using OnPieceRead = std::function<void(std::size_t from, std::size_t to)>;

// Reads the archive from its start until `into` is full, as one read would:
// when the file ends early or a read fails, everything from the first byte
// missing on is zero (never what an earlier archive left in the buffer).
// False in that case. With a pool, a large archive is read in chunks by its
// threads, with the same result.
bool loadArchive(const ArchiveReader& archive, std::span<char> into, WorkerPool* pool = nullptr,
                 const OnPieceRead& onPiece = {});

}  // namespace soundpeel
