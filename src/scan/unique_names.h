#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "entry_name.h"
#include "keyed_hash.h"

namespace soundpeel {

// Keeps the entry names of one archive unique: a name already taken gets "-"
// and the smallest counter from 1 upward whose result is not taken either.
// The answers equal those of comparing each candidate with every name found
// so far, but every lookup is a hash probe and repeated names resume counting
// where the last copy stopped, so m copies of a name cost O(m), not O(m^2).
class UniqueNames {
public:
    // Names longer than `longestSettled` (with their counter) are left
    // unsettled: they cannot equal any shorter name, so settling them could
    // never change the numbering of a name that a file can bear.
    explicit UniqueNames(std::size_t longestSettled) : longestSettled_(longestSettled) {}

    void reserve(std::size_t names) { taken_.reserve(names); }

    // `raw` is the name as read from the archive; a view longer than
    // `longestSettled` stands for a name too long to settle.
    EntryName add(std::string_view raw);

private:
    // A full name in one canonical spelling: any trailing "-N" with N a plain
    // decimal without sign or leading zero is split off, so "a-1" read from
    // an archive and "a" numbered 1 are the same key.
    struct Key {
        std::string_view stem;
        std::uint64_t number;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        KeyedHash stemHash;
        std::size_t operator()(const Key& k) const;
    };

    static Key canonical(std::string_view name);

    std::size_t longestSettled_;
    std::unordered_set<Key, KeyHash> taken_;
    std::unordered_map<std::string_view, std::uint64_t, KeyedHash> lastCounter_;
};

}  // namespace soundpeel
