/*
 * Cuts an archive at its BWAV tags and pairs the slices, in order, with the names found behind its
 * AMTA tags. plainSplit() drives the helpers: offsets and unique names first, then a free file
 * name for each slice. The folder map is read and extended, so later slices see the files stored
 * earlier.
 */
#include "plain_rules.h"

#include <algorithm>
#include <utility>

namespace soundpeel::fixture {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool tagAt(std::string_view archive, std::int64_t i, std::string_view tag) {
    return archive.substr(static_cast<std::size_t>(i), 4) == tag;
}

std::string nameBehindTag(std::string_view archive, std::int64_t tag) {
    const auto size = static_cast<std::int64_t>(archive.size());
    const auto at = [&](std::int64_t i) { return archive[static_cast<std::size_t>(i)]; };
    // The name starts 72 bytes after the tag, or 80 when the byte at 72 is 1. A start past the end
    // gives an empty name.
    std::int64_t start = tag + 72;
    if (start < size && at(start) == 1) start += 8;
    std::string name;
    for (std::int64_t j = start; j < size && at(j) != 0; ++j) name += at(j);
    return name;
}

// Different names can become equal here: a/b and a_b both give a_b, so the second is stored as
// a_b-1.bwav.
std::string fileStem(std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

// The first of stem.bwav, stem-1.bwav, stem-2.bwav and so on that nothing in
// `folder` bears; empty when the name tried is too long for a file.
std::string freeFileName(const std::string& stem, const Folder& folder) {
    std::string file = stem + ".bwav";
    // Stops at the first name over the limit: a taken name of 255 bytes grows to 257 with -1 and
    // is given up.
    for (int n = 1; folder.contains(file) && file.size() <= kNameMax; ++n)
        file = stem + "-" + std::to_string(n) + ".bwav";
    return file.size() <= kNameMax ? file : "";
}

}  // namespace

std::vector<std::string> plainUniqueNames(const std::vector<std::string>& raw) {
    std::vector<std::string> names;
    for (const std::string& name : raw) {
        if (!contains(names, name)) {
            names.push_back(name);
            continue;
        }
        // The input a, a, a-1 gives a, a-1, a-1-1.
        int counter = 1;
        while (contains(names, name + "-" + std::to_string(counter))) ++counter;
        names.push_back(name + "-" + std::to_string(counter));
    }
    return names;
}

std::vector<std::int64_t> plainOffsets(std::string_view archive) {
    std::vector<std::int64_t> offsets;
    // The signed size makes the bound negative for archives under four bytes, where an unsigned
    // one would wrap.
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(archive.size()) - 4; i += 4)
        if (tagAt(archive, i, "BWAV")) offsets.push_back(i);
    return offsets;
}

std::vector<std::string> plainEntryNames(std::string_view archive) {
    std::vector<std::string> raw;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(archive.size()) - 4; i += 4)
        if (tagAt(archive, i, "AMTA")) raw.push_back(nameBehindTag(archive, i));
    return plainUniqueNames(raw);
}

std::size_t PlainSplit::written() const {
    return static_cast<std::size_t>(
        std::count_if(slices.begin(), slices.end(), [](const PlainSlice& s) { return s.written; }));
}

PlainSplit plainSplit(std::string_view archive, Folder& folder) {
    const std::vector<std::int64_t> offsets = plainOffsets(archive);
    std::vector<std::string> names = plainEntryNames(archive);
    PlainSplit split;
    // Must be taken before the loop below evens out the counts.
    split.namesPadded = names.size() < offsets.size();
    for (std::size_t n = 1; names.size() < offsets.size(); ++n) names.push_back("extra_" + std::to_string(n));
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto from = static_cast<std::size_t>(offsets[i]);
        const std::size_t to = i + 1 < offsets.size() ? static_cast<std::size_t>(offsets[i + 1]) : archive.size();
        std::string bytes(archive.substr(from, to - from));
        std::string file = freeFileName(fileStem(names[i]), folder);
        const bool written = !file.empty();
        // Stores a copy, since bytes is moved into the slice next.
        if (written) folder[file] = bytes;
        split.slices.push_back({offsets[i], std::move(bytes), std::move(file), written});
    }
    return split;
}

}  // namespace soundpeel::fixture
