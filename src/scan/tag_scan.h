#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "entry_name.h"

namespace soundpeel {

struct ScanResult {
    // Position of every "BWAV" tag, ascending, each a multiple of 4 and at
    // most size - 5.
    std::vector<std::int64_t> startOffsets;
    // The unique names of the first min(N, S) "AMTA" tags, N being the number
    // of AMTA tags and S that of BWAV tags: a name behind the S-th is never
    // paired with a slice, and a name's numbering depends only on the names
    // before it, so those are not built. Hence audioNames.size() <
    // startOffsets.size() exactly when the archive holds fewer names than
    // slices. The names are views into the scanned bytes.
    std::vector<EntryName> audioNames;
};

// Scans one archive on 4-byte boundaries for the two tags. Reads no byte
// outside `archive` and never fails. With `progress`, every tag is shown as
// an in-place progress line in the order of the positions, and every name is
// settled in full however long it is (a debugging aid: that can cost time
// quadratic in the size of a hostile archive).
ScanResult scanArchive(std::span<const char> archive, std::ostream* progress = nullptr);

}  // namespace soundpeel
