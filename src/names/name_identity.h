#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "names/keyed_hash.h"

namespace soundpeel {

// What the numbering needs of a name, without its bytes: the wide keyed hash
// of the whole name, and that of its stem with a trailing "-N" split off (N
// plain decimal, without sign or leading zero), so that "a-1" read from an
// archive and "a" numbered 1 are known to be the same.
struct NameIdentity {
    KeyedHash::Wide whole;
    KeyedHash::Wide stem;
    std::uint64_t number = 0;
};

// What the scan keeps of the name behind one AMTA tag: where it lies, how
// long it is and who it is, never its bytes, so that every name costs the
// same, however long it is.
struct ScannedName {
    std::int64_t at;
    // More than the longest usable name's length: longer than any file name
    // can be (and only known to be), with no identity worked out.
    std::uint16_t length;
    NameIdentity identity;
};

// The name `bytes` found at `at` of the archive, as NameFields gives it for
// `longest`: longer names are only known to be longer.
ScannedName scannedName(std::string_view bytes, std::int64_t at, std::size_t longest);

}  // namespace soundpeel
