#include "tag_tally.h"

#include <algorithm>
#include <bit>

#include "tag_finder.h"

namespace soundpeel {
namespace {

// The position of the lowest tag in a block's mask.
std::int64_t positionOf(std::int64_t block, std::uint32_t mask) {
    return block + 4 * static_cast<std::int64_t>(std::countr_zero(mask));
}

// The number of bits set. std::popcount becomes a library call on CPUs that
// the build may not assume to have the instruction, and this runs once per
// block of a dense archive.
std::uint64_t bitCount(std::uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24;
}

}  // namespace

TagTally tallyRange(std::span<const char> archive, std::int64_t from, std::int64_t to) {
    const std::int64_t end = std::min(to, static_cast<std::int64_t>(archive.size()));
    const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(end - from, 0)) / 4096 + 1024;
    TagTally tally;
    std::int64_t countFrom = -1;
    forEachTagBlock(archive, from, to, [&](std::int64_t block, std::uint32_t bwavMask, std::uint32_t amtaMask) {
        for (; bwavMask != 0; bwavMask &= bwavMask - 1) tally.bwav.push_back(positionOf(block, bwavMask));
        tally.amtaCount += bitCount(amtaMask);
        for (; amtaMask != 0 && tally.amta.size() < kept; amtaMask &= amtaMask - 1)
            tally.amta.push_back(positionOf(block, amtaMask));
        if (tally.amta.size() < kept) return true;
        countFrom = block + 64;
        return false;
    });
    // Past the positions kept, only the BWAV positions and the AMTA count
    // are wanted.
    if (countFrom >= 0)
        tally.amtaCount += countAmtaFrom(archive, countFrom, to, [&](std::int64_t i) { tally.bwav.push_back(i); });
    return tally;
}

void SegmentTallies::tally(std::span<const char> archive, std::size_t from, std::size_t to) {
    TagTally segment = tallyRange(archive, static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
    const std::lock_guard lock(mutex_);
    segments_.insert_or_assign(from, Segment{to, std::move(segment)});
}

std::optional<std::vector<TagTally>> SegmentTallies::takeInOrder() {
    const std::lock_guard lock(mutex_);
    std::vector<TagTally> tallies;
    std::size_t covered = 0;
    for (auto& [from, segment] : segments_) {
        if (from != covered) return std::nullopt;
        covered = segment.to;
        tallies.push_back(std::move(segment.tally));
    }
    segments_.clear();
    if (covered != size_) return std::nullopt;
    return tallies;
}

}  // namespace soundpeel
