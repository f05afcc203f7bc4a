#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace soundpeel {

// What one range of an archive holds: every BWAV position, the number of AMTA
// tags, and the first of their positions. Only a small share of the range's
// size is kept, so that an archive made of nothing but AMTA tags costs hardly
// more memory than itself.
struct TagTally {
    std::vector<std::int64_t> bwav;
    std::vector<std::int64_t> amta;
    std::uint64_t amtaCount = 0;

    bool allAmtaKept() const { return amta.size() == amtaCount; }
};

// Tallies [from, to) of `archive`; `from` is a multiple of 64, where the
// block scan starts too, and `to` may lie past the end. Reads no byte
// outside the range.
TagTally tallyRange(std::span<const char> archive, std::int64_t from, std::int64_t to);

// The tallies of an archive's segments (the units it is loaded in), each
// taken right after the segment was read, on the thread that read it, while
// its bytes are still in the cache; this spares the scan a pass of its own
// over the archive.
class SegmentTallies {
public:
    explicit SegmentTallies(std::size_t archiveSize) : size_(archiveSize) {}

    // Tallies the segment [from, to) of `archive` (from a multiple of 64).
    // Safe to call from several threads for segments that do not overlap.
    void tally(std::span<const char> archive, std::size_t from, std::size_t to);

    // The tallies in the order of their segments, when the segments cover
    // the whole archive and nothing else; nothing otherwise.
    std::optional<std::vector<TagTally>> takeInOrder();

private:
    struct Segment {
        std::size_t to;
        TagTally tally;
    };

    std::size_t size_;
    std::mutex mutex_;
    std::map<std::size_t, Segment> segments_;  // by their start
};

}  // namespace soundpeel
