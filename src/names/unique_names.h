#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "names/counter_memory.h"
#include "names/entry_name.h"
#include "names/name_identity.h"

namespace soundpeel {

// Keeps the entry names of one archive unique: a name already taken gets "-"
// and the smallest counter from 1 upward whose result is not taken either.
// The answers equal those of comparing each candidate with every name found
// so far, but names are compared by their wide keyed hashes, every lookup is
// a hash probe and repeated names resume counting where the last copy
// stopped (see CounterMemory), and no name's bytes are needed.
class UniqueNames {
public:
    // Names longer than `longestSettled` (with their counter) are left
    // unsettled: they cannot equal any shorter name, so settling them could
    // never change the numbering of a name that a file can bear.
    explicit UniqueNames(std::size_t longestSettled) : longestSettled_(longestSettled) {}

    void reserve(std::size_t names) { taken_.reserve(names); }

    EntryName add(const ScannedName& name);

private:
    // A full name in one canonical spelling: a stem and a counter, 0 for none.
    struct Key {
        KeyedHash::Wide stem;
        std::uint64_t number;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // The hashes are keyed already: their bits serve as they are.
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            // The counter is mixed in by a bijection, so one stem with
            // different counters never collides.
            const std::uint64_t n = k.number * 0x9e3779b97f4a7c15ULL;
            return k.stem.low ^ (n ^ (n >> 29));
        }
    };
    struct WideHash {
        std::size_t operator()(const KeyedHash::Wide& w) const { return w.low; }
    };

    std::size_t longestSettled_;
    std::unordered_set<Key, KeyHash> taken_;
    CounterMemory<KeyedHash::Wide, WideHash> counters_;
};

}  // namespace soundpeel
