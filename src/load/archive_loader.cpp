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
// segment is handed on; smaller segments were measured to be slower, as each
// read then meets a huge page only partly there.
constexpr std::size_t kSegment = std::size_t{2} << 20;

// Reads `into` from `offset` on, segment by segment; returns how many bytes
// came before the file ended or a read failed.
std::size_t readRange(const ArchiveReader& archive, std::span<char> into, std::size_t offset,
                      const OnSegmentRead& onSegment) {
    std::size_t done = 0;
    while (done < into.size()) {
        const std::size_t segmentEnd = std::min(into.size(), done + kSegment);
        const std::size_t segmentStart = done;
        while (done < segmentEnd) {
            std::size_t got = 0;
            if (archive.readAt(into.subspan(done, segmentEnd - done), offset + done, got) || got == 0) return done;
            done += got;
        }
        if (onSegment) onSegment(offset + segmentStart, offset + segmentEnd);
    }
    return done;
}

// Reads the chunks at once; returns the position of the first byte that
// could not be read, or the size when all were.
std::size_t readInChunks(const ArchiveReader& archive, std::span<char> into, WorkerPool& pool,
                         const OnSegmentRead& onSegment) {
    const std::size_t share = (into.size() + pool.size() - 1) / pool.size();
    const std::size_t alignment = share >= kHugePage ? kHugePage : kSmallestChunk;
    const std::size_t chunk = (share + alignment - 1) / alignment * alignment;
    const std::size_t chunks = (into.size() + chunk - 1) / chunk;
    std::vector<std::size_t> got(chunks);
    pool.runAll(chunks, [&](std::size_t k) {
        const std::size_t begin = k * chunk;
        got[k] = readRange(archive, into.subspan(begin, std::min(chunk, into.size() - begin)), begin, onSegment);
    });
    for (std::size_t k = 0; k < chunks; ++k) {
        const std::size_t begin = k * chunk;
        if (got[k] < std::min(chunk, into.size() - begin)) return begin + got[k];
    }
    return into.size();
}

// True when all of `into` was read; otherwise the bytes from `read` on are
// zeroed.
bool zeroTheRest(std::span<char> into, std::size_t read) {
    if (read == into.size()) return true;
    std::memset(into.data() + read, 0, into.size() - read);
    return false;
}

}  // namespace

bool loadArchive(const ArchiveReader& archive, std::span<char> into, const OnSegmentRead& onSegment) {
    return zeroTheRest(into, readRange(archive, into, 0, onSegment));
}

bool loadArchive(const ArchiveReader& archive, std::span<char> into, WorkerPool& readers,
                 const OnSegmentRead& onSegment) {
    const bool chunked = into.size() >= kChunkedFrom && readers.size() > 1;
    return zeroTheRest(
        into, chunked ? readInChunks(archive, into, readers, onSegment) : readRange(archive, into, 0, onSegment));
}

}  // namespace soundpeel
