#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/read_buffers.h"
#include "interrupts/stop.h"
#include "scan/kept_names.h"
#include "scan/list_allocator.h"

namespace soundpeel {

// What one run of an archive's segments holds: every BWAV position, the
// number of AMTA tags, and the names behind the first of them, as many as
// the budget takes. Past the budget the AMTA tags are only counted, so that
// an archive made of nothing but AMTA tags costs a bounded amount of memory.
struct ChunkTally {
    std::vector<std::int64_t, ListAllocator<std::int64_t>> bwav;
    std::uint64_t amtaCount = 0;
    KeptNames names;
    // The AMTA tag whose name was the first the budget did not take; -1 when
    // it took them all.
    std::int64_t firstUnnamed = -1;
    // As forEachSegment gives it.
    std::int64_t firstMissing = 0;
};

// Where a run of segments lies and how it is read: [from, to) of the image
// (from a multiple of 64), `segment` bytes at a time, keeping names for at
// most `nameBudget` bytes (see KeptNames::footprint); names longer than
// `longest` are only known to be longer. `beside` tells that other chunks
// are tallied at the same time, on other threads: the lists are then mapped
// blocks (see ListAllocator).
struct ChunkPlan {
    std::int64_t from, to, segment;
    std::size_t nameBudget, longest;
    bool beside = false;
};

// A `stop` ends it before the next segment, with the tally incomplete.
ChunkTally tallyChunk(const ArchiveImage& image, const ChunkPlan& plan, ReadBuffer& buffer, const Stop& stop);

}  // namespace soundpeel
