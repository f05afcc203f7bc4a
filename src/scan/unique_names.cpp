#include "unique_names.h"

namespace soundpeel {
namespace {

std::size_t decimalDigits(std::uint64_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

EntryName UniqueNames::add(const ScannedName& name) {
    EntryName entry;
    entry.at = name.at;
    entry.length = static_cast<std::uint16_t>(name.length);
    entry.unsettled = name.length > longestSettled_;
    if (entry.unsettled || taken_.insert(Key{name.identity.stem, name.identity.number}).second) return entry;

    const auto hint = lastCounter_.try_emplace(name.identity.whole, 0).first;
    for (std::uint64_t counter = hint->second + 1;; ++counter) {
        if (name.length + 1 + decimalDigits(counter) > longestSettled_) {
            entry.unsettled = true;
            return entry;
        }
        // Every counter up to the hint is taken already: names are only ever
        // added, so a counter once taken stays taken.
        if (taken_.insert(Key{name.identity.whole, counter}).second) {
            hint->second = counter;
            entry.number = counter;
            return entry;
        }
    }
}

}  // namespace soundpeel
