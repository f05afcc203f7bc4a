/*
 * Flattens an entry name into a single path element; distinct names may coincide.
 */
#include "file_names.h"

namespace soundpeel {

std::string sliceFileStem(const EntryName& name) {
    std::string stem = name.text();
    for (char& c : stem)
        if (c == '/' || c == '\\') c = '_';
    return stem;
}

}  // namespace soundpeel
