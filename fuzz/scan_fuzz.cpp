// Fuzz target for the tag scan: any bytes are an archive. Checks on every
// input what the writer relies on, that the quiet scan (which settles only
// the names slices use, and those only up to the longest usable length)
// agrees with the plain one-pass scan that shows progress, also when read in
// tiny segments with room for few names and on several threads, that both
// give the offsets and names of the plain rules the tests hold the program
// to, and that what a scan holds is a small amount per tag, whatever its
// names' lengths.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bytes_archive.h"
#include "counting_allocator.h"
#include "names/entry_name.h"
#include "names/numbering.h"
#include "parallel/worker_pool.h"
#include "plain_rules.h"
#include "scan/tag_scan.h"

namespace {

using soundpeel::kLongestUsableName;

// What a scan may hold at its peak: a small amount for each tag, whatever its
// names' lengths, beside a fixed amount.
constexpr std::size_t kHeldPerTag = 512;
constexpr std::size_t kHeldBeside = 16 << 10;

void require(bool ok) {
    if (!ok) std::abort();
}

// The plain rules compare every name with every one before it, so they take
// time cubic in the number of names: only inputs this small get them.
constexpr std::size_t kLargestPlainInput = 2048;

// Both scans give the plain offsets, and the plain name of every slice that
// has one, as far as they settled it.
std::string textOf(std::string_view archive, const soundpeel::EntryName& name) {
    if (!name.inArchive()) return name.text(soundpeel::EntryName::kMadeUpStem);
    return name.text(archive.substr(static_cast<std::size_t>(name.at), name.length));
}

std::size_t tagsIn(std::string_view archive) {
    std::size_t tags = 0;
    for (std::size_t i = 0; i + 4 < archive.size(); i += 4)
        tags += archive.substr(i, 4) == "BWAV" || archive.substr(i, 4) == "AMTA";
    return tags;
}

void checkAgainstPlainRules(std::string_view archive, const soundpeel::ScanResult& r) {
    const std::vector<std::int64_t> offsets = soundpeel::fixture::plainOffsets(archive);
    const std::vector<std::string> names = soundpeel::fixture::plainEntryNames(archive);
    require(r.slices.size() == offsets.size() && r.namesPadded == (names.size() < offsets.size()));
    for (std::size_t i = 0; i < r.slices.size(); ++i) {
        require(r.slices[i].offset == offsets[i]);
        if (i < names.size() && !r.slices[i].name.unsettled) require(textOf(archive, r.slices[i].name) == names[i]);
    }
}

void checkInvariants(std::string_view archive, const soundpeel::ScanResult& r) {
    const auto size = static_cast<std::int64_t>(archive.size());
    for (std::size_t i = 0; i < r.slices.size(); ++i) {
        const std::int64_t offset = r.slices[i].offset;
        require(offset >= 0 && offset % 4 == 0 && offset <= size - 5);
        require(archive.substr(static_cast<std::size_t>(offset), 4) == "BWAV");
        if (i > 0) require(offset - r.slices[i - 1].offset >= 4);
    }
    // Made-up names, when there are any, fill the slices after the last one
    // that the archive names.
    require(r.namesPadded == (!r.slices.empty() && r.slices.back().name.joiner == '_'));
    std::set<std::string> seen;
    for (const soundpeel::Slice& slice : r.slices) {
        const soundpeel::EntryName& name = slice.name;
        if (name.joiner == '_') continue;  // made up; it may meet a name from the archive
        require(name.inArchive() && name.at + name.length <= size);
        if (name.unsettled) {
            require(name.length > kLongestUsableName || name.number == 0);
            continue;
        }
        const std::string text = textOf(archive, name);
        require(text.find('\0') == std::string::npos);
        require(seen.insert(text).second);
    }
}

// The same slices, and the same names where both settled them.
void requireSame(std::string_view archive, const soundpeel::ScanResult& a, const soundpeel::ScanResult& b) {
    require(a.slices.size() == b.slices.size() && a.namesPadded == b.namesPadded);
    for (std::size_t i = 0; i < a.slices.size(); ++i) {
        require(a.slices[i].offset == b.slices[i].offset);
        require(a.slices[i].name.unsettled == b.slices[i].name.unsettled);
        if (!a.slices[i].name.unsettled)
            require(textOf(archive, a.slices[i].name) == textOf(archive, b.slices[i].name));
    }
}

// Scans as `scan` does, and holds what the scan held at its peak to the bound.
template <class Scan>
soundpeel::ScanResult scanWithinBound(std::string_view archive, Scan&& scan) {
    soundpeel::fuzz::resetPeak();
    soundpeel::ScanResult result = scan();
    require(soundpeel::fuzz::peakSinceReset() <= kHeldPerTag * tagsIn(archive) + kHeldBeside);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    const soundpeel::fixture::BytesArchive file(archive);
    const soundpeel::ArchiveImage image(file);
    static soundpeel::ReadBuffers buffers(2);
    static soundpeel::WorkerPool readers(2);
    static soundpeel::WorkerPool noThreads(0);
    const soundpeel::Stop never;
    constexpr std::size_t caller = soundpeel::WorkerPool::kCallerThread;
    const soundpeel::ScanResult quiet =
        scanWithinBound(archive, [&] { return scanArchive(image, buffers, caller, never, noThreads); });
    checkInvariants(archive, quiet);
    require(quiet.readable == static_cast<std::int64_t>(size));

    const soundpeel::ScanResult shown = scanWithinBound(
        archive, [&] { return scanArchive(image, buffers, caller, never, noThreads, {.everyTag = true}); });
    checkInvariants(archive, shown);
    requireSame(archive, quiet, shown);

    // Inputs this small reach no segment's or chunk's edge, nor the budget
    // of names, unless the segments and the budget are tiny too.
    const soundpeel::ScanOptions tiny{.segment = 64, .nameBudget = 3 * sizeof(soundpeel::NameRecord)};
    requireSame(archive, quiet,
                scanWithinBound(archive, [&] { return scanArchive(image, buffers, caller, never, noThreads, tiny); }));
    requireSame(archive, quiet,
                scanWithinBound(archive, [&] { return scanArchive(image, buffers, caller, never, readers, tiny); }));
    if (size <= kLargestPlainInput) checkAgainstPlainRules(archive, quiet);
    return 0;
}
