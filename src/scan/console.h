#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace soundpeel {

// Byte offsets are shown as "0x" and lowercase hex without leading zeros;
// every other number is decimal. Each helper formats its own number, so no
// stream base is ever left behind for the next line to trip over.
struct Hex {
    std::uint64_t value;
};

inline std::ostream& operator<<(std::ostream& out, Hex h) {
    const auto flags = out.flags();
    out << std::hex << h.value;
    out.flags(flags);
    return out;
}

// Progress lines overwrite each other on a terminal: 40 spaces clear what a
// longer predecessor left, the carriage return goes back, and nothing is
// flushed, so a scan of millions of tags does not pay a write per tag.
inline constexpr std::string_view kProgressEnd = "                                        \r";

}  // namespace soundpeel
