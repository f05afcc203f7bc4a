#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "names/numbering.h"

namespace soundpeel {

// The names a scan keeps of an archive's AMTA tags, in the order of the
// tags, and what they take, for the budget they are kept within.
class KeptNames {
public:
    std::size_t size() const { return names_.size(); }
    // What the names take.
    std::size_t footprint() const { return names_.size() * sizeof(NameRecord); }
    static constexpr std::size_t kFootprintOfOne = sizeof(NameRecord);

    const NameRecord& operator[](std::size_t k) const { return names_[k]; }

    void push(const NameRecord& name) { names_.push_back(name); }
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
    std::vector<NameRecord> names_;
};

}  // namespace soundpeel
