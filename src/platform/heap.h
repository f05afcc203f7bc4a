#pragma once

#include <cstddef>

namespace soundpeel {

// Blocks of this many bytes or more the C library maps on their own (main
// sets it so), and gives back whole when they are freed; smaller ones come
// from the heap.
inline constexpr std::size_t kMappedBlocksFrom = std::size_t{128} << 10;

}  // namespace soundpeel
