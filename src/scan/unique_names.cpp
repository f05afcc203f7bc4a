#include "unique_names.h"

#include <charconv>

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

std::size_t UniqueNames::KeyHash::operator()(const Key& k) const {
    // The counter is mixed in by a bijection, so one stem with different
    // counters never collides.
    std::uint64_t n = k.number * 0x9e3779b97f4a7c15ULL;
    return stemHash(k.stem) ^ (n ^ (n >> 29));
}

UniqueNames::Key UniqueNames::canonical(std::string_view name) {
    const auto dash = name.rfind('-');
    if (dash == std::string_view::npos) return {name, 0};
    const std::string_view digits = name.substr(dash + 1);
    if (digits.empty() || digits.front() == '0') return {name, 0};
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return {name, 0};
    return {name.substr(0, dash), value};
}

EntryName UniqueNames::add(std::string_view raw) {
    if (raw.size() > longestSettled_) return {raw, '-', 0, true};
    if (taken_.insert(canonical(raw)).second) return {raw};

    const auto hint = lastCounter_.try_emplace(raw, 0).first;
    for (std::uint64_t counter = hint->second + 1;; ++counter) {
        if (raw.size() + 1 + decimalDigits(counter) > longestSettled_) return {raw, '-', 0, true};
        // Every counter up to the hint is taken already: names are only ever
        // added, so a counter once taken stays taken.
        if (taken_.insert(Key{raw, counter}).second) {
            hint->second = counter;
            return {raw, '-', counter, false};
        }
    }
}

}  // namespace soundpeel
