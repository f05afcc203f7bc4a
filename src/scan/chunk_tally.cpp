#include "scan/chunk_tally.h"

#include <bit>

#include "platform/heap.h"
#include "scan/name_field.h"
#include "scan/segment_scan.h"

namespace soundpeel {
namespace {

// The number of bits set. std::popcount becomes a library call on CPUs that
// the build may not assume to have the instruction, and this runs once per
// block of a dense archive.
std::uint64_t bitCount(std::uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24;
}

// The tags of one segment while names are still kept; false once the budget
// is spent, with `countFrom` the block (from the segment's start) after which
// the AMTA tags are only to be counted.
bool tallyNamed(const Segment& segment, ChunkTally& tally, const ChunkPlan& plan, std::int64_t& countFrom) {
    bool named = true;
    NameFields fields(segment.bytes, segment.start, plan.longest);
    forEachTagBlock(
        segment.bytes, 0, segment.tagEnd, [&](std::int64_t block, std::uint32_t bwavMask, std::uint32_t amtaMask) {
            for (; bwavMask != 0; bwavMask &= bwavMask - 1)
                tally.bwav.push_back(segment.start + block + 4 * static_cast<std::int64_t>(std::countr_zero(bwavMask)));
            tally.amtaCount += bitCount(amtaMask);
            for (; amtaMask != 0 && named; amtaMask &= amtaMask - 1) {
                const std::int64_t tag = block + 4 * static_cast<std::int64_t>(std::countr_zero(amtaMask));
                if (tally.names.footprint() + KeptNames::kFootprintOfOne > plan.nameBudget) {
                    tally.firstUnnamed = segment.start + tag;
                    named = false;
                } else {
                    tally.names.push(fields.recordBehind(segment.start + tag));
                }
            }
            countFrom = block + 64;
            return named;
        });
    return named;
}

}  // namespace

ChunkTally tallyChunk(const ArchiveImage& image, const ChunkPlan& plan, ReadBuffer& buffer, const Stop& stop) {
    const ListAllocator<std::int64_t> blocks(plan.beside);
    ChunkTally tally{.bwav = decltype(ChunkTally::bwav)(blocks), .names = KeptNames(blocks)};
    tally.names.keepAtMost(plan.nameBudget / KeptNames::kFootprintOfOne);
    // Where lists are mapped blocks, each block given back while other
    // threads run costs every CPU they run on a flush of its address cache:
    // the lists start at the size from which the C library maps them too, so
    // that they move no more often than heap lists do.
    if (plan.beside) {
        tally.bwav.reserve(kMappedBlocksFrom / sizeof(std::int64_t));
        tally.names.reserve(kMappedBlocksFrom / KeptNames::kFootprintOfOne);
    }
    bool named = true;
    tally.firstMissing =
        forEachSegment(image, plan.from, plan.to, plan.segment, buffer, stop, [&](const Segment& segment) {
            std::int64_t countFrom = 0;
            if (named) named = tallyNamed(segment, tally, plan, countFrom);
            // Past the names kept, only the BWAV positions and the AMTA count
            // are wanted.
            if (!named)
                tally.amtaCount += countAmtaFrom(segment.bytes, countFrom, segment.tagEnd,
                                                 [&](std::int64_t i) { tally.bwav.push_back(segment.start + i); });
            return true;
        });
    return tally;
}

}  // namespace soundpeel
