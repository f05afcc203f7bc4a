#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "entry_name.h"

namespace soundpeel {

inline constexpr std::string_view kSliceExtension = ".bwav";

// Longest entry name that can still become a file name: with ".bwav" added
// it must stay below PATH_MAX (4096 bytes with its terminating zero), or no
// path holding it can be opened at all. Longer names need not be settled.
inline constexpr std::size_t kLongestUsableName = 4096 - 1 - kSliceExtension.size();

// The file name a slice is first tried under: the entry name with every '/'
// and '\' turned into '_', without the extension.
std::string sliceFileStem(const EntryName& name);

}  // namespace soundpeel
