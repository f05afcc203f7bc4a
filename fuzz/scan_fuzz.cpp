// Fuzz target for the tag scan: any bytes are an archive. Checks on every
// input what the writer relies on, that the quiet scan (which settles only
// the names slices use, and those only up to the longest usable length)
// agrees with the plain one-pass scan that shows progress, and that both give
// the offsets and names of the plain rules the tests hold the program to.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bytes_archive.h"
#include "plain_rules.h"
#include "slice_file_name.h"
#include "tag_scan.h"

namespace {

using soundpeel::kLongestUsableName;

void require(bool ok) {
    if (!ok) std::abort();
}

// The plain rules compare every name with every one before it, so they take
// time cubic in the number of names: only inputs this small get them.
constexpr std::size_t kLargestPlainInput = 2048;

// Both scans give the plain offsets, and the plain name of every slice that
// has one, as far as they settled it.
void checkAgainstPlainRules(std::string_view archive, const soundpeel::ScanResult& r) {
    const std::vector<std::int64_t> offsets = soundpeel::fixture::plainOffsets(archive);
    const std::vector<std::string> names = soundpeel::fixture::plainEntryNames(archive);
    require(r.slices.size() == offsets.size() && r.namesPadded == (names.size() < offsets.size()));
    for (std::size_t i = 0; i < r.slices.size(); ++i) {
        require(r.slices[i].offset == offsets[i]);
        if (i < names.size() && !r.slices[i].name.unsettled) require(r.slices[i].name.text() == names[i]);
    }
}

void checkInvariants(std::span<const char> archive, const soundpeel::ScanResult& r) {
    const auto size = static_cast<std::int64_t>(archive.size());
    for (std::size_t i = 0; i < r.slices.size(); ++i) {
        const std::int64_t offset = r.slices[i].offset;
        require(offset >= 0 && offset % 4 == 0 && offset <= size - 5);
        require(archive.subspan(static_cast<std::size_t>(offset), 4).size() == 4);
        require(std::string_view(archive.data() + offset, 4) == "BWAV");
        if (i > 0) require(offset - r.slices[i - 1].offset >= 4);
    }
    // Made-up names, when there are any, fill the slices after the last one
    // that the archive names.
    require(r.namesPadded == (!r.slices.empty() && r.slices.back().name.joiner == '_'));
    std::set<std::string> seen;
    for (const soundpeel::Slice& slice : r.slices) {
        const soundpeel::EntryName& name = slice.name;
        if (name.joiner == '_') continue;  // made up; it may meet a name from the archive
        if (name.unsettled) {
            require(name.stem.size() > kLongestUsableName || name.number == 0);
            continue;
        }
        const std::string text = name.text();
        require(text.find('\0') == std::string::npos);
        require(seen.insert(text).second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const char> archive(reinterpret_cast<const char*>(data), size);
    const soundpeel::fixture::BytesArchive file(std::string_view(archive.data(), archive.size()));
    const soundpeel::ArchiveImage image(file);
    static soundpeel::ReadBuffers buffers(0);
    const soundpeel::Stop never;
    const soundpeel::ScanResult quiet = soundpeel::scanArchive(image, buffers, never);
    checkInvariants(archive, quiet);
    require(quiet.readable == static_cast<std::int64_t>(size));

    const soundpeel::ScanResult shown = soundpeel::scanArchive(image, buffers, never, true);
    checkInvariants(archive, shown);
    require(quiet.slices.size() == shown.slices.size() && quiet.namesPadded == shown.namesPadded);
    for (std::size_t i = 0; i < quiet.slices.size(); ++i) {
        require(quiet.slices[i].offset == shown.slices[i].offset);
        if (!quiet.slices[i].name.unsettled) require(quiet.slices[i].name.text() == shown.slices[i].name.text());
    }
    if (size <= kLargestPlainInput) checkAgainstPlainRules({archive.data(), archive.size()}, quiet);
    return 0;
}
