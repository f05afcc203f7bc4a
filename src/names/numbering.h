#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "names/entry_name.h"
#include "names/keyed_identity.h"

namespace soundpeel {

// How a name with a counter fared.
enum class CounterTry {
    taken,  // something has that name: the next counter is tried
    took,   // the name now belongs to this one
    failed  // no counter is tried further; this one stays free
};

// Numbered variants: a stem that is taken gets the smallest counter from 1
// upward whose name is free. Each stem remembers the last counter it took:
// what is taken stays taken (nothing is ever given back), so the counters
// below it need not be tried again, and m copies of a stem cost O(m) tries,
// not O(m^2).
template <class Stem, class Hash>
class CounterMemory {
public:
    // Tries counters for `stem` from the one after the last it took until
    // `attempt(counter)` answers took or failed; returns that counter.
    template <class Attempt>
    std::uint64_t next(const Stem& stem, Attempt&& attempt) {
        std::uint64_t& last = last_.try_emplace(stem, 0).first->second;
        for (std::uint64_t counter = last + 1;; ++counter) {
            const CounterTry outcome = attempt(counter);
            if (outcome == CounterTry::taken) continue;
            if (outcome == CounterTry::took) last = counter;
            return counter;
        }
    }

private:
    std::unordered_map<Stem, std::uint64_t, Hash> last_;
};

// What the scan keeps of the name behind one AMTA tag: where it lies, how
// long it is and who it is, never its bytes, so that every name costs the
// same, however long it is.
struct NameRecord {
    std::int64_t at;
    // More than the longest usable name's length: longer than any file name
    // can be (and only known to be), with no identity worked out.
    std::uint16_t length;
    NameIdentity identity;
};

// The record of the name `bytes` found at `at` of the archive, as NameFields
// gives it for `longest`: longer names are only known to be longer.
inline NameRecord recordName(std::string_view bytes, std::int64_t at, std::size_t longest) {
    NameRecord record{at, static_cast<std::uint16_t>(bytes.size()), {}};
    if (bytes.size() <= longest) record.identity = nameIdentity(bytes);
    return record;
}

// Keeps the entry names of one archive unique: a name already taken gets "-"
// and the smallest counter from 1 upward whose result is not taken either.
// Names are compared by their wide keyed hashes, never by their bytes, so
// the answers are those of comparing each candidate with every name found so
// far with overwhelming probability (see KeyedHash::Wide). Every lookup is a
// hash probe, and repeated names resume counting where the last copy stopped
// (see CounterMemory).
class UniqueNames {
public:
    // Names longer than `longestSettled` (with their counter) are left
    // unsettled: they cannot equal any shorter name, so settling them could
    // never change the numbering of a name that a file can bear.
    explicit UniqueNames(std::size_t longestSettled) : longestSettled_(longestSettled) {}

    void reserve(std::size_t names) { taken_.reserve(names); }

    EntryName add(const NameRecord& name);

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
