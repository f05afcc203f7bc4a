#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "entry_name.h"
#include "tag_tally.h"

namespace soundpeel {

// One slice: from the "BWAV" tag at `offset` up to the next slice or the end
// of the archive, with the name its file is to be given.
struct Slice {
    std::int64_t offset;
    EntryName name;
};

struct ScanResult {
    // One per "BWAV" tag, in ascending order of offset; each offset is a
    // multiple of 4 and at most size - 5. Slice i is named after the i-th
    // "AMTA" tag; names behind the last slice are never paired with one, and
    // a name's numbering depends only on the names before it, so those are
    // not built. The names are views into the scanned bytes.
    std::vector<Slice> slices;
    // The archive holds fewer names than slices: the slices left over were
    // given the made-up names "extra_1", "extra_2", ...
    bool namesPadded = false;
};

// Told of every tag, in the order of the positions, with the final name of
// each AMTA tag.
class ScanProgress {
public:
    virtual ~ScanProgress() = default;
    virtual void foundBwav(std::int64_t offset) = 0;
    virtual void foundAmta(std::int64_t offset, const EntryName& name) = 0;
};

// Scans one archive on 4-byte boundaries for the two tags. Reads no byte
// outside the archive and never fails. Names longer than kLongestUsableName
// are left unsettled (see EntryName).
//
// `tallies` are those taken while the archive was loaded, of its segments in
// order, covering it whole; without them the scan makes a pass of its own.
// With `progress`, every tag is reported and every name is settled in full
// however long it is (a debugging aid: that can cost time quadratic in the
// size of a hostile archive).
ScanResult scanArchive(std::span<const char> archive, std::vector<TagTally> tallies = {},
                       ScanProgress* progress = nullptr);

// Gives slices[named] onward the names "extra_1", "extra_2", ...; true when
// there were any such slices.
bool padAudioNames(std::span<Slice> slices, std::size_t named);

}  // namespace soundpeel
