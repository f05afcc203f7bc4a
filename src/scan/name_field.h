#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace soundpeel {

// The name behind the AMTA tag at `tag` of `bytes`: from offset 72, or 80
// when the byte at 72 is 1, up to the first zero byte or the end of `bytes`.
// At most `longest` + 1 bytes are looked at; a longer view means "longer
// than that". `bytes` reaches the end of the archive, or far enough beyond
// the tag for the longest name.
inline std::string_view nameField(std::span<const char> bytes, std::int64_t tag, std::size_t longest) {
    constexpr std::int64_t kNameOffset = 72;
    constexpr std::int64_t kFlaggedNameOffset = 80;
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::int64_t start = tag + kNameOffset;
    if (start < size && bytes[static_cast<std::size_t>(start)] == 1) start = tag + kFlaggedNameOffset;
    if (start >= size) return {};
    const char* first = bytes.data() + start;
    const auto available = static_cast<std::size_t>(size - start);
    const std::size_t look = longest < available ? longest + 1 : available;
    const void* zero = std::memchr(first, 0, look);
    return {first, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - first) : look};
}

}  // namespace soundpeel
