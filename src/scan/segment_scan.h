#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "archive/read_buffers.h"
#include "interrupts/stop.h"
#include "scan/tag_finder.h"

namespace soundpeel {

// One segment of an archive as read: `bytes` start at `start` and reach as
// far beyond the segment as the name fields of its tags may; the tags of
// the segment are those before `tagEnd`, counted from `start`.
struct Segment {
    std::span<const char> bytes;
    std::int64_t start;
    std::int64_t tagEnd;

    // Calls onTag(position, tag) for the segment's tags in order of position
    // (positions in the archive); stops early when onTag returns false.
    template <class OnTag>
    bool forEachTag(OnTag&& onTag) const {
        bool going = true;
        forEachTagBlock(bytes, 0, tagEnd, [&](std::int64_t block, std::uint32_t bwavMask, std::uint32_t amtaMask) {
            for (std::uint32_t all = bwavMask | amtaMask; all != 0 && going; all &= all - 1) {
                const auto k = static_cast<unsigned>(std::countr_zero(all));
                const Tag tag = (bwavMask >> k) & 1 ? Tag::bwav : Tag::amta;
                going = onTag(start + block + 4 * static_cast<std::int64_t>(k), tag);
            }
            return going;
        });
        return going;
    }
};

// Reads [from, to) of the image (from a multiple of 4) segment by segment,
// `segment` bytes at a time (at most the buffer's capacity less
// ReadBuffer::kOverlap), through `buffer`, and calls onSegment(segment) for
// each in order until it returns false. Returns the first position that
// could not be read, as readImage gives it, or the image's size. `stop` is
// looked at before every segment is read: once it is asked, no more are.
template <class OnSegment>
std::int64_t forEachSegment(const ArchiveImage& image, std::int64_t from, std::int64_t to, std::int64_t segment,
                            ReadBuffer& buffer, const Stop& stop, OnSegment&& onSegment) {
    constexpr auto kOverlap = static_cast<std::int64_t>(ReadBuffer::kOverlap);
    std::int64_t firstMissing = image.size;
    for (std::int64_t start = from; start < to && !stop.requested(); start += segment) {
        const std::int64_t end = std::min(start + segment, to);
        const std::int64_t reach = std::min(end + kOverlap, image.size);
        const ReadBuffer::Bytes read = buffer.read(image, start, static_cast<std::size_t>(reach - start));
        if (read.firstMissing < reach) firstMissing = std::min(firstMissing, read.firstMissing);
        if (!onSegment(Segment{read.bytes, start, end - start})) break;
    }
    return firstMissing;
}

}  // namespace soundpeel
