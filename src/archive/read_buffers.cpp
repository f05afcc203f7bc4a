/*
 * Serves slices of an archive image from a per-thread buffer, going back to the image only when
 * the buffer does not cover the slice. A miss replaces everything the buffer held. All buffers are
 * cut from one allocation, sized so that the threads together stay within a fixed budget.
 */
#include "archive/read_buffers.h"

#include <algorithm>

namespace soundpeel {

std::optional<std::span<const char>> ReadBuffer::held(const ArchiveImage& image, std::int64_t offset,
                                                      std::size_t length) const {
    const auto end = offset + static_cast<std::int64_t>(length);
    const bool holds = image.id == image_ && image.readable == readable_ && offset >= start_ &&
                       end <= start_ + static_cast<std::int64_t>(held_);
    if (!holds) return std::nullopt;
    return std::span<const char>(bytes_ + (offset - start_), length);
}

ReadBuffer::Bytes ReadBuffer::read(const ArchiveImage& image, std::int64_t offset, std::size_t length,
                                   std::size_t ahead) {
    const auto end = offset + static_cast<std::int64_t>(length);
    if (const auto bytes = held(image, offset, length)) return {*bytes, end};

    const std::size_t wanted =
        std::min<std::size_t>({std::max(length, ahead), capacity_, static_cast<std::size_t>(image.size - offset)});
    const std::int64_t firstMissing = readImage(image, offset, {bytes_, wanted});
    image_ = image.id;
    readable_ = image.readable;
    start_ = offset;
    // Zeros from firstMissing on are not counted as held, so a hit in `held` is all real bytes and
    // `read` can give `end` as its firstMissing.
    held_ = static_cast<std::size_t>(firstMissing - offset);
    return {{bytes_, length}, std::min(firstMissing, end)};
}

std::size_t ReadBuffers::segmentFor(std::size_t threads) {
    const std::size_t share = kBudget / threads - ReadBuffer::kOverlap - kNamesCapacity;
    // Rounded down to whole steps: ten threads get a share of 935,936 bytes, which makes 14 steps,
    // 917,504.
    return std::clamp(share / kSegmentStep * kSegmentStep, kSegmentStep, ReadBuffer::kSegment);
}

ReadBuffers::ReadBuffers(std::size_t workers) : segment_(segmentFor(workers + 1)) {
    const std::size_t capacity = segment_ + ReadBuffer::kOverlap;
    // Left uninitialised, since zeroing would touch every page now.
    bytes_ = std::make_unique_for_overwrite<char[]>((workers + 1) * (capacity + kNamesCapacity));
    buffers_.reserve(workers + 1);
    names_.reserve(workers + 1);
    char* next = bytes_.get();
    for (std::size_t k = 0; k <= workers; ++k, next += capacity + kNamesCapacity) {
        buffers_.emplace_back(next, capacity);
        names_.emplace_back(next + capacity, kNamesCapacity);
    }
}

}  // namespace soundpeel
