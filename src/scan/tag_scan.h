#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "entry_name.h"
#include "tag_tally.h"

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

// Told of every tag, in the order of the positions, with the final name of
// each AMTA tag.
class ScanProgress {
public:
    virtual ~ScanProgress() = default;
    virtual void foundBwav(std::int64_t offset) = 0;
    virtual void foundAmta(std::int64_t offset, const EntryName& name) = 0;
};

struct ScanSettings {
    // Names longer than this can never become a file name: they are left
    // unsettled (see EntryName).
    std::size_t longestUsableName;
    // With progress, every tag is reported and every name is settled in full
    // however long it is (a debugging aid: that can cost time quadratic in
    // the size of a hostile archive).
    ScanProgress* progress = nullptr;
    // Tallies taken while the archive was loaded, over its final bytes, on
    // the threads that loaded it; used when they cover the whole archive,
    // instead of a pass of the scan's own.
    PieceTallies* tallied = nullptr;
};

// Scans one archive on 4-byte boundaries for the two tags. Reads no byte
// outside `archive` and never fails.
ScanResult scanArchive(std::span<const char> archive, const ScanSettings& settings);

}  // namespace soundpeel
