#include "tag_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "slice_file_name.h"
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
    std::vector<EntryName> audioNames;
    UniqueNames names(kNoLimit);
    forEachTag(archive, 0, [&](std::int64_t i, Tag tag) {
        if (tag == Tag::bwav) {
            result.slices.push_back({i, {}});
            progress.foundBwav(i);
        } else {
            audioNames.push_back(names.add(nameField(archive, i, kNoLimit)));
            progress.foundAmta(i, audioNames.back());
        }
        return true;
    });
    const std::size_t named = std::min(audioNames.size(), result.slices.size());
    for (std::size_t k = 0; k < named; ++k) result.slices[k].name = audioNames[k];
    result.namesPadded = padAudioNames(result.slices, named);
    return result;
}

// The slices' offsets and the positions of the AMTA tags whose names they
// take, from the tallies of the archive's ranges in order.
std::vector<std::int64_t> takeTallies(std::vector<TagTally>& tallies, std::span<const char> archive,
                                      std::vector<Slice>& slices) {
    std::size_t count = 0;
    for (const TagTally& tally : tallies) count += tally.bwav.size();
    slices.reserve(count);
    std::vector<std::int64_t> namePositions;
    std::uint64_t nameCount = 0;
    // The AMTA positions run without a gap up to the first range that kept
    // only some of its own; a second pass finds any more that are wanted.
    bool positionsComplete = true;
    for (TagTally& tally : tallies) {
        for (const std::int64_t offset : tally.bwav) slices.push_back({offset, {}});
        nameCount += tally.amtaCount;
        if (positionsComplete) namePositions.insert(namePositions.end(), tally.amta.begin(), tally.amta.end());
        positionsComplete = positionsComplete && tally.allAmtaKept();
        tally = {};
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(nameCount, slices.size()));
    if (namePositions.size() < wanted) {
        forEachTag(archive, namePositions.back() + 4, [&](std::int64_t i, Tag tag) {
            if (tag == Tag::amta) namePositions.push_back(i);
            return namePositions.size() < wanted;
        });
    }
    namePositions.resize(std::min(namePositions.size(), wanted));
    return namePositions;
}

}  // namespace

ScanResult scanArchive(std::span<const char> archive, std::vector<TagTally> tallies, ScanProgress* progress) {
    if (progress) return scanShowingProgress(archive, *progress);

    if (tallies.empty()) tallies.push_back(tallyRange(archive, 0, INT64_MAX));
    ScanResult result;
    const std::vector<std::int64_t> namePositions = takeTallies(tallies, archive, result.slices);

    // The names are settled in order: each one's number depends on all
    // before it.
    UniqueNames names(kLongestUsableName);
    names.reserve(namePositions.size());
    for (std::size_t k = 0; k < namePositions.size(); ++k)
        result.slices[k].name = names.add(nameField(archive, namePositions[k], kLongestUsableName));
    result.namesPadded = padAudioNames(result.slices, namePositions.size());
    return result;
}

bool padAudioNames(std::span<Slice> slices, std::size_t named) {
    for (std::size_t k = named; k < slices.size(); ++k) slices[k].name = generatedName(k - named + 1);
    return named < slices.size();
}

}  // namespace soundpeel
