#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace soundpeel {

// SipHash-1-3 under a key drawn anew for each instance, usable as the hasher
// of unordered containers of strings. Entry names come from archives of
// unknown origin; a keyed hash keeps anyone from crafting names that all fall
// into one bucket of an index.
class KeyedHash {
public:
    KeyedHash();
    std::uint64_t operator()(std::string_view bytes) const;

private:
    std::array<std::uint64_t, 2> key_;
};

}  // namespace soundpeel
