/*
 * Turns entry names into text and makes the generated ones.
 */
#include "entry_name.h"

namespace soundpeel {

std::string EntryName::text() const {
    std::string out(stem);
    // Zero leaves the bare stem; generatedName(3) gives "extra_3".
    if (number != 0) {
        out += joiner;
        out += std::to_string(number);
    }
    return out;
}

EntryName generatedName(std::uint64_t number) { return {"extra", '_', number, false}; }

}  // namespace soundpeel
