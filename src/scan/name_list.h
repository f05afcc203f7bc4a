#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace soundpeel {

// Entry names as the archive holds them, in the order of their tags, kept
// end to end in one block of bytes that the list owns: a name costs its
// bytes and one index, and views of it stay valid while the list lives and
// is not added to.
class NameList {
public:
    std::size_t size() const { return ends_.size(); }
    // What the names take, their indexes included.
    std::size_t footprint() const { return bytes_.size() + ends_.size() * sizeof(std::size_t); }
    static std::size_t footprintOf(std::string_view name) { return name.size() + sizeof(std::size_t); }

    std::string_view operator[](std::size_t k) const {
        const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
        return {bytes_.data() + begin, ends_[k] - begin};
    }

    void push(std::string_view name) {
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        ends_.push_back(bytes_.size());
    }
    void append(const NameList& more) {
        const std::size_t base = bytes_.size();
        bytes_.insert(bytes_.end(), more.bytes_.begin(), more.bytes_.end());
        for (const std::size_t end : more.ends_) ends_.push_back(base + end);
    }
    // Keeps the first `count` names.
    void keepFirst(std::size_t count) {
        if (count >= size()) return;
        ends_.resize(count);
        bytes_.resize(count == 0 ? 0 : ends_.back());
    }

private:
    std::vector<char> bytes_;
    std::vector<std::size_t> ends_;
};

}  // namespace soundpeel
