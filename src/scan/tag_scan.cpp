#include "tag_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tag_finder.h"
#include "tag_tally.h"
#include "unique_names.h"

namespace soundpeel {
namespace {

constexpr std::int64_t kNameOffset = 72;
constexpr std::int64_t kFlaggedNameOffset = 80;
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The name behind the AMTA tag at `tag`: from offset 72, or 80 when the byte at
// 72 is 1, up to the first zero byte or the end of the archive. At most
// `longest` + 1 bytes are looked at; a longer view means "longer than that".
std::string_view nameField(std::span<const char> archive, std::int64_t tag, std::size_t longest) {
    const auto size = static_cast<std::int64_t>(archive.size());
    std::int64_t start = tag + kNameOffset;
    if (start < size && archive[static_cast<std::size_t>(start)] == 1) start = tag + kFlaggedNameOffset;
    if (start >= size) return {};
    const char* first = archive.data() + start;
    const auto available = static_cast<std::size_t>(size - start);
    const std::size_t look = longest < available ? longest + 1 : available;
    const void* zero = std::memchr(first, 0, look);
    return {first, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - first) : look};
}

ScanResult scanShowingProgress(std::span<const char> archive, ScanProgress& progress) {
    ScanResult result;
    UniqueNames names(kNoLimit);
    forEachTag(archive, 0, [&](std::int64_t i, Tag tag) {
        if (tag == Tag::bwav) {
            result.startOffsets.push_back(i);
            progress.foundBwav(i);
        } else {
            result.audioNames.push_back(names.add(nameField(archive, i, kNoLimit)));
            progress.foundAmta(i, result.audioNames.back());
        }
        return true;
    });
    if (result.audioNames.size() > result.startOffsets.size()) result.audioNames.resize(result.startOffsets.size());
    return result;
}

}  // namespace

ScanResult scanArchive(std::span<const char> archive, const ScanSettings& settings) {
    if (settings.progress) return scanShowingProgress(archive, *settings.progress);

    ScanResult result;
    std::vector<std::int64_t> namePositions;
    std::uint64_t nameCount = 0;
    std::vector<TagTally> tallies;
    if (settings.tallied) {
        if (auto taken = settings.tallied->takeInOrder()) tallies = std::move(*taken);
    }
    if (tallies.empty()) tallies.push_back(tallyRange(archive, 0, INT64_MAX));
    std::size_t slices = 0;
    for (const TagTally& tally : tallies) slices += tally.bwav.size();
    result.startOffsets.reserve(slices);
    // The AMTA positions run without a gap up to the first range that kept
    // only some of its own; a second pass finds any more that are wanted.
    bool positionsComplete = true;
    for (TagTally& tally : tallies) {
        result.startOffsets.insert(result.startOffsets.end(), tally.bwav.begin(), tally.bwav.end());
        nameCount += tally.amtaCount;
        if (positionsComplete) namePositions.insert(namePositions.end(), tally.amta.begin(), tally.amta.end());
        positionsComplete = positionsComplete && tally.allAmtaKept();
        tally = {};
    }

    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(nameCount, result.startOffsets.size()));
    if (namePositions.size() < wanted) {
        forEachTag(archive, namePositions.back() + 4, [&](std::int64_t i, Tag tag) {
            if (tag == Tag::amta) namePositions.push_back(i);
            return namePositions.size() < wanted;
        });
    }
    namePositions.resize(std::min(namePositions.size(), wanted));

    // The names are settled in order: each one's number depends on all
    // before it.
    UniqueNames names(settings.longestUsableName);
    names.reserve(wanted);
    result.audioNames.reserve(wanted);
    for (std::size_t k = 0; k < wanted; ++k)
        result.audioNames.push_back(names.add(nameField(archive, namePositions[k], settings.longestUsableName)));
    return result;
}

}  // namespace soundpeel
