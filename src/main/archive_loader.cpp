#include "archive_loader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace soundpeel {
namespace {

// Below this, handing chunks to other threads costs more than it saves.
constexpr std::size_t kChunkedFrom = std::size_t{512} << 10;
// Chunks of large archives start on huge-page boundaries of the buffer, so
// that each thread faults in (and the kernel zeroes) pages of its own.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallestChunk = std::size_t{64} << 10;
// Small enough for the bytes just read to be still in the cache when the
// piece is handed on; smaller pieces were measured to be slower, as each
// read then meets a huge page only partly there.
constexpr std::size_t kPiece = std::size_t{2} << 20;

// Reads `into` from `offset` on, piece by piece; returns how many bytes came
// before the file ended or a read failed.
std::size_t readRange(const ArchiveReader& archive, std::span<char> into, std::size_t offset,
                      const OnPieceRead& onPiece) {
    std::size_t done = 0;
    while (done < into.size()) {
        const std::size_t pieceEnd = std::min(into.size(), done + kPiece);
        const std::size_t pieceStart = done;
        while (done < pieceEnd) {
            std::size_t got = 0;
            if (archive.readAt(into.subspan(done, pieceEnd - done), offset + done, got) || got == 0) return done;
            done += got;
        }
        if (onPiece) onPiece(offset + pieceStart, offset + pieceEnd);
    }
    return done;
}

// Reads the chunks at once; returns the position of the first byte that
// could not be read, or the size when all were.
std::size_t readInChunks(const ArchiveReader& archive, std::span<char> into, WorkerPool& pool,
                         const OnPieceRead& onPiece) {
    const std::size_t share = (into.size() + pool.size() - 1) / pool.size();
    const std::size_t alignment = share >= kHugePage ? kHugePage : kSmallestChunk;
    const std::size_t chunk = (share + alignment - 1) / alignment * alignment;
    const std::size_t chunks = (into.size() + chunk - 1) / chunk;
    std::vector<std::size_t> got(chunks);
    pool.runAll(chunks, [&](std::size_t k) {
        const std::size_t begin = k * chunk;
        got[k] = readRange(archive, into.subspan(begin, std::min(chunk, into.size() - begin)), begin, onPiece);
    });
    for (std::size_t k = 0; k < chunks; ++k) {
        const std::size_t begin = k * chunk;
        if (got[k] < std::min(chunk, into.size() - begin)) return begin + got[k];
    }
    return into.size();
}

}  // namespace

bool loadArchive(const ArchiveReader& archive, std::span<char> into, WorkerPool* pool, const OnPieceRead& onPiece) {
    const std::size_t read = pool && into.size() >= kChunkedFrom && pool->size() > 1
                                 ? readInChunks(archive, into, *pool, onPiece)
                                 : readRange(archive, into, 0, onPiece);
    if (read == into.size()) return true;
    std::memset(into.data() + read, 0, into.size() - read);
    return false;
}

}  // namespace soundpeel
