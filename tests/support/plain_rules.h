#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace soundpeel::fixture {

// How an archive is split and its pieces named, written out as plainly as
// possible to hold the program against: every name is compared with every
// name before it, and every number is tried in turn.

// Makes each name unique among those before it: a name already there gets
// "-" and the smallest number from 1 up whose result is not there either.
std::vector<std::string> plainUniqueNames(const std::vector<std::string>& raw);

// Positions of the BWAV tags: on the 4-byte grid, before the last four bytes.
std::vector<std::int64_t> plainOffsets(std::string_view archive);

// The names behind the AMTA tags, in order, made unique.
std::vector<std::string> plainEntryNames(std::string_view archive);

// The longest file name the file systems of the tests take.
inline constexpr std::size_t kNameMax = 255;

// The entries of one folder by file name, as readTree() gives them (a file's
// bytes, "<dir>", "-> target"). Whatever is there makes its name taken.
using Folder = std::map<std::string, std::string>;

struct PlainSlice {
    std::int64_t offset = 0;
    std::string bytes;
    std::string file;      // the name it got in the folder; empty when it got none
    bool written = false;  // it is in the folder in full
};

struct PlainSplit {
    bool namesPadded = false;  // fewer entry names than slices: generated ones were added
    std::vector<PlainSlice> slices;
    std::size_t written() const;
};

// Splits `archive` into `folder` as one run of the program does: slice by
// slice, each under its entry name with slashes and backslashes made
// underscores, or under the first free numbered variant of it.
PlainSplit plainSplit(std::string_view archive, Folder& folder);

}  // namespace soundpeel::fixture
