#pragma once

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
    // The made-up names' stem.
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

}  // namespace soundpeel
