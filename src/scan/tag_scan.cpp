#include "tag_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "chunk_tally.h"
#include "name_field.h"
#include "segment_scan.h"
#include "slice_file_name.h"
#include "unique_names.h"

namespace soundpeel {
namespace {

// What the names kept before it is known whether their slices come may take
// in all, over the chunks of one archive. Names past it are read again once
// the slices are counted, and only as many as are paired with one.
constexpr std::size_t kNameBudget = std::size_t{8} << 20;
// A file that keeps shrinking while it is read is taken as it was at the
// last of this many readings.
constexpr int kReadings = 3;

// What the tallies of an archive's chunks, taken in order, add up to.
struct Tallied {
    std::vector<Slice> slices;
    std::uint64_t amtaCount = 0;
    NameList names;              // of the first AMTA tags, without a gap
    std::int64_t resumeAt = -1;  // the tag of the first name missing after them
    std::int64_t firstMissing = 0;
};

Tallied addUp(std::vector<ChunkTally>& chunks, std::int64_t size) {
    Tallied all;
    all.firstMissing = size;
    std::size_t count = 0;
    for (const ChunkTally& chunk : chunks) count += chunk.bwav.size();
    all.slices.reserve(count);
    for (ChunkTally& chunk : chunks) {
        for (const std::int64_t offset : chunk.bwav) all.slices.push_back({offset, {}});
        all.amtaCount += chunk.amtaCount;
        all.firstMissing = std::min(all.firstMissing, chunk.firstMissing);
        if (all.resumeAt < 0) {
            all.names.append(chunk.names);
            all.resumeAt = chunk.firstUnnamed;
        }
        chunk = {};
    }
    return all;
}

// The chunks: on one thread the whole archive; with a pool, one run of whole
// segments for each of its threads.
std::vector<ChunkTally> tallyChunks(const ArchiveImage& image, ReadBuffers& buffers, const Stop& stop,
                                    WorkerPool* pool) {
    const std::int64_t segment = ReadBuffer::kSegment;
    const std::int64_t segments = (image.size + segment - 1) / segment;
    const std::int64_t threads =
        pool && image.size >= kScannedInChunksFrom ? static_cast<std::int64_t>(pool->size()) + 1 : 1;
    const std::int64_t perChunk = (segments + threads - 1) / threads;
    const std::int64_t chunks = perChunk == 0 ? 1 : (segments + perChunk - 1) / perChunk;
    const std::size_t budget = kNameBudget / static_cast<std::size_t>(chunks);
    std::vector<ChunkTally> tallies(static_cast<std::size_t>(chunks));
    const auto tally = [&](std::size_t k) {
        const std::int64_t from = static_cast<std::int64_t>(k) * perChunk * segment;
        const std::int64_t to = std::min(image.size, from + perChunk * segment);
        tallies[k] = tallyChunk(image, from, to, buffers.mine(), stop, budget, kLongestUsableName);
    };
    if (chunks == 1)
        tally(0);
    else
        pool->runAll(tallies.size(), tally);
    return tallies;
}

// Reads the names of the AMTA tags from `from` on until `names` holds
// `wanted`; returns the first byte missing, as forEachSegment does.
std::int64_t readMoreNames(const ArchiveImage& image, std::int64_t from, std::size_t wanted, NameList& names,
                           ReadBuffer& buffer, const Stop& stop) {
    return forEachSegment(image, from, image.size, buffer, stop, [&](const Segment& segment) {
        return segment.forEachTag([&](std::int64_t position, Tag tag) {
            if (tag == Tag::amta) names.push(nameField(segment.bytes, position - segment.start, kLongestUsableName));
            return names.size() < wanted;
        });
    });
}

// Gives the first `named` slices the names, made unique in order (each
// one's number depends on all before it), and the rest made-up ones.
void settleNames(ScanResult& result, std::size_t named) {
    UniqueNames unique(kLongestUsableName);
    unique.reserve(named);
    for (std::size_t k = 0; k < named; ++k) result.slices[k].name = unique.add(result.names[k]);
    result.namesPadded = padAudioNames(result.slices, named);
}

// What a scan that was asked to stop gives: nothing to tell.
ScanResult stoppedScan() {
    ScanResult result;
    result.stopped = true;
    return result;
}

// One reading of the archive; its `readable` tells where the file gave out.
ScanResult scanOnce(const ArchiveImage& image, ReadBuffers& buffers, const Stop& stop, WorkerPool* pool) {
    std::vector<ChunkTally> chunks = tallyChunks(image, buffers, stop, pool);
    if (stop.requested()) return stoppedScan();
    Tallied all = addUp(chunks, image.size);
    ScanResult result;
    result.slices = std::move(all.slices);
    result.readable = all.firstMissing;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(all.amtaCount, result.slices.size()));
    all.names.keepFirst(wanted);
    if (all.names.size() < wanted)
        result.readable =
            std::min(result.readable, readMoreNames(image, all.resumeAt, wanted, all.names, buffers.mine(), stop));
    if (stop.requested()) return stoppedScan();
    result.names = std::move(all.names);
    settleNames(result, wanted);
    return result;
}

// Reads until the file gives every byte it gave the reading before: the
// bytes it no longer gives are zeros from then on.
// `scan(image)` is one reading.
template <class Scan>
ScanResult scanUntilSteady(const ArchiveImage& archive, Scan&& scan) {
    ArchiveImage image = archive;
    ScanResult result = scan(image);
    for (int reading = 1; reading < kReadings && result.readable < image.readable && !result.stopped; ++reading) {
        image.readable = result.readable;
        result = scan(image);
    }
    result.readable = std::min(result.readable, image.readable);
    return result;
}

ScanResult scanShowingEveryTag(const ArchiveImage& image, ReadBuffers& buffers, const Stop& stop) {
    ScanResult result;
    std::vector<std::size_t> amtaAt;  // the index in tagsSeen of each AMTA tag
    result.readable = forEachSegment(image, 0, image.size, buffers.mine(), stop, [&](const Segment& segment) {
        return segment.forEachTag([&](std::int64_t position, Tag tag) {
            if (tag == Tag::bwav) {
                result.slices.push_back({position, {}});
            } else {
                amtaAt.push_back(result.tagsSeen.size());
                result.names.push(nameField(segment.bytes, position - segment.start, kLongestUsableName));
            }
            result.tagsSeen.push_back({position, tag == Tag::amta, {}});
            return true;
        });
    });
    if (stop.requested()) return stoppedScan();
    UniqueNames unique(kLongestUsableName);
    for (std::size_t k = 0; k < amtaAt.size(); ++k) result.tagsSeen[amtaAt[k]].name = unique.add(result.names[k]);
    const std::size_t named = std::min(amtaAt.size(), result.slices.size());
    for (std::size_t k = 0; k < named; ++k) result.slices[k].name = result.tagsSeen[amtaAt[k]].name;
    result.namesPadded = padAudioNames(result.slices, named);
    return result;
}

}  // namespace

ScanResult scanArchive(const ArchiveImage& archive, ReadBuffers& buffers, const Stop& stop, bool everyTag) {
    if (everyTag)
        return scanUntilSteady(archive,
                               [&](const ArchiveImage& image) { return scanShowingEveryTag(image, buffers, stop); });
    return scanUntilSteady(archive, [&](const ArchiveImage& image) { return scanOnce(image, buffers, stop, nullptr); });
}

ScanResult scanArchive(const ArchiveImage& archive, ReadBuffers& buffers, const Stop& stop, WorkerPool& readers) {
    return scanUntilSteady(archive,
                           [&](const ArchiveImage& image) { return scanOnce(image, buffers, stop, &readers); });
}

bool padAudioNames(std::span<Slice> slices, std::size_t named) {
    for (std::size_t k = named; k < slices.size(); ++k) slices[k].name = generatedName(k - named + 1);
    return named < slices.size();
}

}  // namespace soundpeel
