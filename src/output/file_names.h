#pragma once

#include <string>

#include "entry_name.h"
#include "slice_file_name.h"

namespace soundpeel {

// The file name a slice is first tried under: the entry name (its stem's
// bytes are `stem`) with every '/' and '\' turned into '_', without the
// extension.
std::string sliceFileStem(const EntryName& name, std::string_view stem);

}  // namespace soundpeel
