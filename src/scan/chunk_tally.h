#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "name_list.h"
#include "read_buffers.h"
#include "stop.h"

namespace soundpeel {

// What one run of an archive's segments holds: every BWAV position, the
// number of AMTA tags, and the names behind the first of them, as many as
// the budget takes. Past the budget the AMTA tags are only counted, so that
// an archive made of nothing but AMTA tags costs a bounded amount of memory.
struct ChunkTally {
    std::vector<std::int64_t> bwav;
    std::uint64_t amtaCount = 0;
    NameList names;
    // The AMTA tag whose name was the first the budget did not take; -1 when
    // it took them all.
    std::int64_t firstUnnamed = -1;
    // As forEachSegment gives it.
    std::int64_t firstMissing = 0;
};

// Tallies [from, to) of the image (from a multiple of 64), read through
// `buffer`, keeping names for at most `nameBudget` (see NameList::footprint).
// Names longer than `longest` are kept with their first `longest` + 1 bytes.
// A `stop` ends it before the next segment, with the tally incomplete.
ChunkTally tallyChunk(const ArchiveImage& image, std::int64_t from, std::int64_t to, ReadBuffer& buffer,
                      const Stop& stop, std::size_t nameBudget, std::size_t longest);

}  // namespace soundpeel
