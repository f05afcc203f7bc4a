#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "names/name_identity.h"

namespace soundpeel {

// The names of an archive's AMTA tags, in the order of the tags.
class ScannedNames {
public:
    std::size_t size() const { return names_.size(); }
    // What the names take.
    std::size_t footprint() const { return names_.size() * sizeof(ScannedName); }
    static constexpr std::size_t kFootprintOfOne = sizeof(ScannedName);

    const ScannedName& operator[](std::size_t k) const { return names_[k]; }

    void push(const ScannedName& name) { names_.push_back(name); }
    // Takes the names of `more` after these; they are moved when these are
    // none, so that the names of one chunk are never held twice.
    void append(ScannedNames&& more) {
        if (names_.empty())
            names_ = std::move(more.names_);
        else
            names_.insert(names_.end(), more.names_.begin(), more.names_.end());
        more.names_ = {};
    }

private:
    std::vector<ScannedName> names_;
};

}  // namespace soundpeel
