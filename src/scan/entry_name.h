#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace soundpeel {

// An entry name as a slice will carry it: `stem`, then, when `number` is not
// zero, `joiner` and `number` in decimal. Names from an archive are views into
// the archive buffer with joiner "-" (the numbered variant that keeps names
// unique); generated names are "extra" "_" n. Nothing is copied, so a name is
// only valid while the buffer it points into is.
struct EntryName {
    std::string_view stem;
    char joiner = '-';
    std::uint64_t number = 0;
    // The name is longer than any file name the kernel accepts, so no slice
    // can ever be written under it; its numbering was never worked out and
    // `stem` holds only its first bytes.
    bool unsettled = false;

    std::string text() const;
    friend bool operator==(const EntryName&, const EntryName&) = default;
};

EntryName generatedName(std::uint64_t number);

}  // namespace soundpeel
