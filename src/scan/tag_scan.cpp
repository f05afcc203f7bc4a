#include "scan/tag_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "names/numbering.h"
#include "scan/chunk_tally.h"
#include "scan/name_field.h"
#include "scan/segment_scan.h"

namespace soundpeel {
namespace {

// A file that keeps shrinking while it is read is taken as it was at the
// last of this many readings.
constexpr int kReadings = 3;

// What the tallies of an archive's chunks, taken in order, add up to.
struct Tallied {
    std::vector<Slice> slices;
    std::uint64_t amtaCount = 0;
    KeptNames names;             // of the first AMTA tags, without a gap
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
            all.names.append(std::move(chunk.names));
            all.resumeAt = chunk.firstUnnamed;
        }
        chunk = {};
    }
    return all;
}

// The chunks: of a small archive, or with a pool of no threads, the whole
// archive on this thread, through the buffer of `thread`; else one run of
// whole segments for each thread, through its own.
std::vector<ChunkTally> tallyChunks(const ArchiveImage& image, ReadBuffers& buffers, std::size_t thread,
                                    const Stop& stop, WorkerPool& pool, const ScanOptions& options) {
    const std::int64_t segment = options.segment;
    const std::int64_t segments = (image.size + segment - 1) / segment;
    const std::int64_t threads =
        image.size >= options.scannedInChunksFrom() ? static_cast<std::int64_t>(pool.size()) + 1 : 1;
    const std::int64_t perChunk = (segments + threads - 1) / threads;
    const std::int64_t chunks = perChunk == 0 ? 1 : (segments + perChunk - 1) / perChunk;
    const std::size_t budget = options.nameBudget / static_cast<std::size_t>(chunks);
    std::vector<ChunkTally> tallies(static_cast<std::size_t>(chunks));
    const auto tally = [&](std::size_t k, std::size_t runsOn) {
        const std::int64_t from = static_cast<std::int64_t>(k) * perChunk * segment;
        const std::int64_t to = std::min(image.size, from + perChunk * segment);
        tallies[k] = tallyChunk(image, {from, to, segment, budget, options.longestName, chunks > 1},
                                buffers.forThread(runsOn), stop);
    };
    if (chunks == 1)
        tally(0, thread);
    else
        pool.runAll(tallies.size(), tally);
    return tallies;
}

// Calls onName(name) for the names of the AMTA tags from `from` on, in
// order, until it returns false; returns the first byte missing, as
// forEachSegment does.
template <class OnName>
std::int64_t readMoreNames(const ArchiveImage& image, std::int64_t from, ReadBuffer& buffer, const Stop& stop,
                           const ScanOptions& options, OnName&& onName) {
    return forEachSegment(image, from, image.size, options.segment, buffer, stop, [&](const Segment& segment) {
        NameFields fields(segment.bytes, segment.start, options.longestName);
        return segment.forEachTag([&](std::int64_t position, Tag tag) {
            if (tag == Tag::bwav) return true;
            return onName(fields.recordBehind(position));
        });
    });
}

// What a scan that was asked to stop gives: nothing to tell.
ScanResult stoppedScan() {
    ScanResult result;
    result.stopped = true;
    return result;
}

// One reading of the archive; its `readable` tells where the file gave out.
// The first `wanted` slices are named in order (each one's number depends on
// all before it): first after the names the chunks kept, then after those
// read again, each settled as it is read, so that what is kept of a name is
// its entry name alone. The rest get made-up names.
ScanResult scanOnce(const ArchiveImage& image, ReadBuffers& buffers, std::size_t thread, const Stop& stop,
                    WorkerPool& pool, const ScanOptions& options) {
    std::vector<ChunkTally> chunks = tallyChunks(image, buffers, thread, stop, pool, options);
    if (stop.requested()) return stoppedScan();
    Tallied all = addUp(chunks, image.size);
    ScanResult result;
    result.slices = std::move(all.slices);
    result.readable = all.firstMissing;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(all.amtaCount, result.slices.size()));
    UniqueNames unique(options.longestName);
    const std::size_t kept = std::min(all.names.size(), wanted);
    unique.reserve(kept);
    std::size_t named = 0;
    for (; named < kept; ++named) result.slices[named].name = unique.add(all.names[named]);
    all.names = {};
    if (named < wanted) {
        const std::int64_t firstMissing =
            readMoreNames(image, all.resumeAt, buffers.forThread(thread), stop, options, [&](const NameRecord& name) {
                result.slices[named++].name = unique.add(name);
                return named < wanted;
            });
        result.readable = std::min(result.readable, firstMissing);
        if (stop.requested()) return stoppedScan();
    }
    result.namesPadded = padAudioNames(result.slices, named);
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

// Every tag in order, each AMTA tag with its name as the numbering settles
// it: a pass of its own for the progress lines of a verbose run, which the
// slices do not need.
std::vector<TagSeen> listEveryTag(const ArchiveImage& image, ReadBuffer& buffer, const Stop& stop,
                                  const ScanOptions& options) {
    std::vector<TagSeen> tags;
    UniqueNames unique(options.longestName);
    forEachSegment(image, 0, image.size, options.segment, buffer, stop, [&](const Segment& segment) {
        NameFields fields(segment.bytes, segment.start, options.longestName);
        return segment.forEachTag([&](std::int64_t position, Tag tag) {
            const bool amta = tag == Tag::amta;
            tags.push_back({position, amta, amta ? unique.add(fields.recordBehind(position)) : EntryName{}});
            return true;
        });
    });
    return tags;
}

}  // namespace

ScanResult scanArchive(const ArchiveImage& archive, ReadBuffers& buffers, std::size_t thread, const Stop& stop,
                       WorkerPool& readers, ScanOptions options) {
    options.segment = std::min(options.segment, buffers.segment());
    ScanResult result = scanUntilSteady(
        archive, [&](const ArchiveImage& image) { return scanOnce(image, buffers, thread, stop, readers, options); });
    if (!options.everyTag || result.stopped) return result;
    ArchiveImage seen = archive;
    seen.readable = std::min(seen.readable, result.readable);
    result.tagsSeen = listEveryTag(seen, buffers.forThread(thread), stop, options);
    return stop.requested() ? stoppedScan() : result;
}

bool padAudioNames(std::span<Slice> slices, std::size_t named) {
    for (std::size_t k = named; k < slices.size(); ++k) slices[k].name = generatedName(k - named + 1);
    return named < slices.size();
}

}  // namespace soundpeel
