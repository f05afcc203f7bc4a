/*
 * Gives each name that can be settled a text of its own, by claiming pairs of stem hash and number
 * in one set.
 */
#include "names/numbering.h"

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

EntryName UniqueNames::add(const NameRecord& name) {
    EntryName entry;
    entry.at = name.at;
    entry.length = static_cast<std::uint16_t>(name.length);
    // seenOf the name's bytes, worked out by the scan already.
    entry.seen = name.identity.whole.low;
    entry.unsettled = name.length > longestSettled_;
    // "a-1" is claimed as "a" with 1, though its entry keeps number 0.
    if (entry.unsettled || taken_.insert(Key{name.identity.stem, name.identity.number}).second) return entry;

    const std::uint64_t counter = counters_.next(name.identity.whole, [&](std::uint64_t n) {
        if (name.length + 1 + decimalDigits(n) > longestSettled_) return CounterTry::failed;
        return taken_.insert(Key{name.identity.whole, n}).second ? CounterTry::took : CounterTry::taken;
    });
    // next() returns the counter whether it was took or failed, so the length decides again: at a
    // limit of 7, "abcdef-1" is too long.
    if (name.length + 1 + decimalDigits(counter) > longestSettled_)
        entry.unsettled = true;
    else
        entry.number = counter;
    return entry;
}

}  // namespace soundpeel
