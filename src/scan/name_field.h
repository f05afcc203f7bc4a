#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "names/numbering.h"

namespace soundpeel {

// The names behind the AMTA tags of one stretch of bytes: from offset 72 of
// a tag, or 80 when the byte at 72 is 1, up to the first zero byte or the end
// of the bytes. At most `longest` + 1 bytes of a name are given; a longer
// view means "longer than that". The bytes reach the end of the archive, or
// far enough beyond the tags asked about for the longest name.
//
// Name fields may overlap (a tag every few bytes, no zero byte for
// thousands): the end found for one name is kept for the next, so each byte
// is searched about once, however many names run over it. Tags are asked
// about in ascending order.
class NameFields {
public:
    // `bytes` begin at `origin` of the archive.
    NameFields(std::span<const char> bytes, std::int64_t origin, std::size_t longest)
        : bytes_(bytes), origin_(origin), longest_(longest) {}

    // The record of the name behind the AMTA tag at `tag` of the archive.
    NameRecord recordBehind(std::int64_t tag) {
        const Field field = at(tag - origin_);
        return recordName(field.name, origin_ + field.start, longest_);
    }

    struct Field {
        std::int64_t start;  // where the name begins in the bytes, at most their end
        std::string_view name;
    };

    Field at(std::int64_t tag) {
        constexpr std::int64_t kNameOffset = 72;
        constexpr std::int64_t kFlaggedNameOffset = 80;
        const auto size = static_cast<std::int64_t>(bytes_.size());
        std::int64_t start = tag + kNameOffset;
        if (start < size && bytes_[static_cast<std::size_t>(start)] == 1) start = tag + kFlaggedNameOffset;
        if (start >= size) return {size, {}};
        const auto length = static_cast<std::size_t>(firstZeroFrom(start) - start);
        return {start, {bytes_.data() + start, length <= longest_ ? length : longest_ + 1}};
    }

private:
    // The first zero byte at or after `from`, or the end of the bytes.
    std::int64_t firstZeroFrom(std::int64_t from) {
        // A name begins at most 8 bytes before the one asked about last.
        if (zero_ >= 0 && from < searchedFrom_) {
            if (const std::int64_t zero = search(from, searchedFrom_); zero < searchedFrom_) return zero;
            return zero_;
        }
        if (zero_ < 0 || from > zero_) {
            searchedFrom_ = from;
            zero_ = search(from, static_cast<std::int64_t>(bytes_.size()));
        }
        return zero_;
    }

    std::int64_t search(std::int64_t from, std::int64_t to) const {
        const void* zero = std::memchr(bytes_.data() + from, 0, static_cast<std::size_t>(to - from));
        return zero ? static_cast<const char*>(zero) - bytes_.data() : to;
    }

    std::span<const char> bytes_;
    std::int64_t origin_;
    std::size_t longest_;
    // No zero byte lies in [searchedFrom_, zero_); zero_ is one, or the end.
    std::int64_t searchedFrom_ = 0;
    std::int64_t zero_ = -1;
};

}  // namespace soundpeel
