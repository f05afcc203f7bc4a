#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace soundpeel {

enum class Tag { bwav, amta };

namespace detail {

inline std::uint32_t tagWord(const char (&text)[5]) {
    std::uint32_t w;
    std::memcpy(&w, text, 4);
    return w;
}

}  // namespace detail

// Calls onTag(position, tag) for every tag at a position that is a multiple of
// 4, at least `from` and less than size - 4, in ascending order; stops early
// when onTag returns false. The last four bytes of an archive whose size is a
// multiple of 4 are never examined: that is the format's loop bound.
//
// Blocks of 64 bytes are tested with vector compares and only a block that
// holds a tag is looked at word by word, so sparse tags cost a few cycles per
// block. `from` must be a multiple of 4.
template <class OnTag>
void forEachTag(std::span<const char> archive, std::int64_t from, OnTag&& onTag) {
    using Words = std::uint32_t __attribute__((vector_size(16)));
    const std::uint32_t bwav = detail::tagWord("BWAV");
    const std::uint32_t amta = detail::tagWord("AMTA");
    const char* data = archive.data();
    const std::int64_t end = static_cast<std::int64_t>(archive.size()) - 4;

    auto visitWord = [&](std::int64_t i) {
        std::uint32_t w;
        std::memcpy(&w, data + i, 4);
        if (w == bwav) return onTag(i, Tag::bwav);
        if (w == amta) return onTag(i, Tag::amta);
        return true;
    };

    std::int64_t i = from;
    for (; i + 60 < end; i += 64) {
        Words w[4];
        std::memcpy(w, data + i, 64);
        Words hit = (w[0] == bwav) | (w[0] == amta) | (w[1] == bwav) | (w[1] == amta) | (w[2] == bwav) |
                    (w[2] == amta) | (w[3] == bwav) | (w[3] == amta);
        if ((hit[0] | hit[1] | hit[2] | hit[3]) == 0) continue;
        for (std::int64_t k = i; k < i + 64; k += 4)
            if (!visitWord(k)) return;
    }
    for (; i < end; i += 4)
        if (!visitWord(i)) return;
}

}  // namespace soundpeel
