#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/archive_image.h"

namespace soundpeel {

// One thread's buffer for reading archives, and what it holds of which one,
// so that small neighbouring slices are copied from one read.
class ReadBuffer {
public:
    // What the scan reads at a time, at most: large enough that a read costs
    // little beside the bytes it brings, small enough to stay in the cache
    // while it is scanned. With many threads each reads less (see
    // ReadBuffers::segment).
    static constexpr std::size_t kSegment = std::size_t{1} << 20;
    // Read beyond a segment, so that the name field of a tag near its end is
    // there in full: 80 bytes to the name, then the longest usable name and
    // one byte more (a longer name need only be known to be longer).
    static constexpr std::size_t kOverlap = std::size_t{8} << 10;
    static constexpr std::size_t kCapacity = kSegment + kOverlap;

    // `capacity` bytes at `bytes`.
    ReadBuffer(char* bytes, std::size_t capacity) : bytes_(bytes), capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }

    struct Bytes {
        std::span<const char> bytes;
        // As readImage gives it: from here on the bytes are zeros.
        std::int64_t firstMissing;
    };

    // The image's bytes [offset, offset + length), within the image and at
    // most its capacity: from what the buffer holds when that covers them,
    // else read afresh, at least `ahead` bytes from `offset` (as far as the
    // capacity and the image go), so that the next reads near it are there.
    Bytes read(const ArchiveImage& image, std::int64_t offset, std::size_t length, std::size_t ahead = 0);
    // The same bytes when the buffer holds them already; nothing is read.
    std::optional<std::span<const char>> held(const ArchiveImage& image, std::int64_t offset, std::size_t length) const;

private:
    char* bytes_;
    std::size_t capacity_;
    // What the buffer holds: [start_, start_ + held_) of this image, read
    // with this much of it readable.
    std::uint64_t image_ = 0;
    std::int64_t readable_ = 0;
    std::int64_t start_ = 0;
    std::size_t held_ = 0;
};

// The buffers of every thread that reads: the calling thread and each worker
// of a pool. All are made before the first archive is read and serve every
// archive, so that memory does not grow with the archives; the kernel gives
// a buffer its pages only when its thread first reads.
class ReadBuffers {
public:
    // For `workers` workers besides the calling thread. Throws
    // std::bad_alloc.
    explicit ReadBuffers(std::size_t workers);

    // What each thread's scan reads at a time through its buffer: a share
    // of kBudget, at most ReadBuffer::kSegment, so that more threads hold
    // no more memory in all.
    std::int64_t segment() const { return static_cast<std::int64_t>(segment_); }
    static std::size_t segmentFor(std::size_t threads);

    // The buffer of the thread with this index, as the pool numbers its
    // threads (WorkerPool::kCallerThread for the calling thread, k for the
    // k-th worker), at most `workers`. Work is handed the index of the
    // thread that runs it and takes only that one's, so no two threads ever
    // read through one buffer.
    ReadBuffer& forThread(std::size_t index) { return buffers_[index]; }

    // That thread's for reading entry names again while files are made,
    // apart from the one slices are copied through, so that neither takes
    // the other's bytes away.
    ReadBuffer& namesForThread(std::size_t index) { return names_[index]; }
    // Enough for the longest usable name, and for 64 KiB of names read at
    // once.
    static constexpr std::size_t kNamesCapacity = (std::size_t{64} << 10) + (std::size_t{4} << 10);
    // The buffers of every thread in all: those of nine threads at the
    // largest segment (8 workers and the calling one).
    static constexpr std::size_t kBudget = 9 * (ReadBuffer::kCapacity + kNamesCapacity);
    // A segment is a multiple of this.
    static constexpr std::size_t kSegmentStep = std::size_t{64} << 10;

private:
    std::size_t segment_;
    std::unique_ptr<char[]> bytes_;
    std::vector<ReadBuffer> buffers_;
    std::vector<ReadBuffer> names_;
};

}  // namespace soundpeel
