#pragma once

#include <cstdint>
#include <unordered_map>

namespace soundpeel {

// How a name with a counter fared.
enum class CounterTry {
    taken,  // something has that name: the next counter is tried
    took,   // the name is had now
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

}  // namespace soundpeel
