#include "names/entry_name.h"

#include "names/keyed_hash.h"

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

}  // namespace soundpeel
