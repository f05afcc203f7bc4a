/*
 * Joins an entry name's stem and number into text, and makes that text fit to be a single file
 * name.
 */
#include "names/entry_name.h"

#include "names/keyed_identity.h"

namespace soundpeel {

std::string EntryName::text(std::string_view stemBytes) const {
    std::string out(stemBytes);
    if (number != 0) {
        out += joiner;
        out += std::to_string(number);
    }
    return out;
}

std::uint64_t EntryName::seenOf(std::string_view stemBytes) {
    static const KeyedHash hash;
    return hash.wide(stemBytes).low;
}

EntryName generatedName(std::uint64_t number) {
    EntryName name;
    name.joiner = '_';
    name.number = number;
    return name;
}

std::string sliceFileStem(const EntryName& name, std::string_view stem) {
    std::string fileStem = name.text(stem);
    // Different names can meet here: "a/b" and "a_b" both give "a_b", and FileNamer then numbers
    // the later one.
    for (char& c : fileStem)
        if (c == '/' || c == '\\') c = '_';
    return fileStem;
}

}  // namespace soundpeel
