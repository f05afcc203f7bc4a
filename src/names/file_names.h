#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "names/entry_name.h"

namespace soundpeel {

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
