/*
 * Maps both separators to underscores, so entries a/b and a_b share one file stem.
 */
#include "names/file_names.h"

namespace soundpeel {

std::string sliceFileStem(const EntryName& name, std::string_view stem) {
    std::string fileStem = name.text(stem);
    for (char& c : fileStem)
        if (c == '/' || c == '\\') c = '_';
    return fileStem;
}

}  // namespace soundpeel
