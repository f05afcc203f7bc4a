#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace soundpeel {

// An entry name as a slice will carry it: its stem, then, when `number` is
// not zero, `joiner` and `number` in decimal. A name from an archive keeps
// only where its stem lies there (`at`, `length`), and its bytes are read
// again when a file is made (see NameReader): a name costs the same, however
// long it is. Made-up names are "extra" "_" n.
struct EntryName {
    static constexpr std::string_view kMadeUpStem = "extra";

    // The stem's first byte in the archive, or -1 for kMadeUpStem.
    std::int64_t at = -1;
    std::uint64_t number = 0;
    // What the scan saw of the stem's bytes (seenOf them), so that a name
    // read again when its file is made is known to be the one the scan saw:
    // one rewritten in between, even at the same length, fails its slice
    // instead of naming a file.
    std::uint64_t seen = 0;
    std::uint16_t length = 0;
    char joiner = '-';
    // The name is longer than any file name the kernel accepts, so no slice
    // can ever be written under it; its numbering was never worked out, and
    // `length` counts only the bytes that tell it is too long.
    bool unsettled = false;

    bool inArchive() const { return at >= 0; }
    // Half of the run's wide keyed hash of the bytes: without the run's key
    // nobody can make other bytes give the same.
    static std::uint64_t seenOf(std::string_view stemBytes);
    // The name's text, given the bytes of its stem.
    std::string text(std::string_view stemBytes) const;
    friend bool operator==(const EntryName&, const EntryName&) = default;
};

EntryName generatedName(std::uint64_t number);

// Every slice's file name ends in this.
inline constexpr std::string_view kSliceExtension = ".bwav";

// Longest entry name that can still become a file name: with ".bwav" added
// it must stay below PATH_MAX (4096 bytes with its terminating zero), or no
// path holding it can be opened at all. The scan leaves longer names
// unsettled, and the writer fails their slices without trying a file.
inline constexpr std::size_t kLongestUsableName = 4096 - 1 - kSliceExtension.size();
// A name's length is kept in 16 bits: up to this and one byte more.
static_assert(kLongestUsableName < 0xffff);

// The file name a slice is first tried under: the entry name (its stem's
// bytes are `stem`) with every '/' and '\' turned into '_', without the
// extension.
std::string sliceFileStem(const EntryName& name, std::string_view stem);

}  // namespace soundpeel
