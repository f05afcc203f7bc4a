#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "keyed_hash.h"

namespace soundpeel {

// What the numbering needs of a name, without its bytes: the wide keyed hash
// of the whole name, and that of its stem with a trailing "-N" split off (N
// plain decimal, without sign or leading zero), so that "a-1" read from an
// archive and "a" numbered 1 are known to be the same.
struct NameIdentity {
    KeyedHash::Wide whole;
    KeyedHash::Wide stem;
    std::uint64_t number = 0;
};

// What the scan keeps of the name behind one AMTA tag: where it lies, how
// long it is and who it is, never its bytes, so that every name costs the
// same, however long it is.
struct ScannedName {
    std::int64_t at;
    // More than the longest usable name's length: longer than any file name
    // can be (and only known to be), with no identity worked out.
    std::uint16_t length;
    NameIdentity identity;
};

// The name `bytes` found at `at` of the archive, as NameFields gives it for
// `longest`: longer names are only known to be longer.
ScannedName scannedName(std::string_view bytes, std::int64_t at, std::size_t longest);

// The names of an archive's AMTA tags, in the order of the tags.
class ScannedNames {
public:
    std::size_t size() const { return names_.size(); }
    // What the names take.
    std::size_t footprint() const { return names_.size() * sizeof(ScannedName); }
    static constexpr std::size_t kFootprintOfOne = sizeof(ScannedName);

    const ScannedName& operator[](std::size_t k) const { return names_[k]; }

    void push(std::string_view bytes, std::int64_t at, std::size_t longest) {
        names_.push_back(scannedName(bytes, at, longest));
    }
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
