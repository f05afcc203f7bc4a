#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "names/numbering.h"
#include "scan/list_allocator.h"

namespace soundpeel {

// The names a scan keeps of an archive's AMTA tags, in the order of the
// tags, and what they take, for the budget they are kept within.
class KeptNames {
public:
    using Allocator = ListAllocator<NameRecord>;
    KeptNames() = default;
    explicit KeptNames(const Allocator& blocks) : names_(blocks) {}

    std::size_t size() const { return names_.size(); }
    // What the names take.
    std::size_t footprint() const { return names_.size() * sizeof(NameRecord); }
    static constexpr std::size_t kFootprintOfOne = sizeof(NameRecord);

    const NameRecord& operator[](std::size_t k) const { return names_[k]; }

    // Room is never made for more than `count` names in all: a list that
    // doubles would otherwise take up to twice its budget, and three times
    // while it moves.
    void keepAtMost(std::size_t count) { most_ = count; }
    std::size_t room() const { return names_.capacity(); }
    void reserve(std::size_t count) { names_.reserve(std::min(count, most_)); }
    void push(const NameRecord& name) {
        if (names_.size() == names_.capacity()) reserve(std::max<std::size_t>(2 * names_.capacity(), 16));
        names_.push_back(name);
    }
    // Takes the names of `more` after these; they are moved when these are
    // none, so that the names of one chunk are never held twice.
    void append(KeptNames&& more) {
        if (names_.empty())
            names_ = std::move(more.names_);
        else
            names_.insert(names_.end(), more.names_.begin(), more.names_.end());
        more.names_ = {};
    }

private:
    std::vector<NameRecord, Allocator> names_;
    std::size_t most_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace soundpeel
