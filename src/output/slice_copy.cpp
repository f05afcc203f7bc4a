#include "output/slice_copy.h"

#include <algorithm>

namespace soundpeel {
namespace {

// A small slice is read in a read of at least this much: its neighbours,
// which the same thread is likely to write next, then come from it.
constexpr std::size_t kReadAhead = std::size_t{64} << 10;

}  // namespace

std::error_code SliceCopy::writeTo(Platform& platform, NewFile file, ReadBuffer& buffer) const {
    std::int64_t offset = offset_;
    const std::int64_t end = offset_ + length_;
    while (offset < end) {
        const auto length = static_cast<std::size_t>(
            std::min<std::int64_t>(end - offset, static_cast<std::int64_t>(buffer.capacity())));
        const ReadBuffer::Bytes read = buffer.read(*archive_, offset, length, kReadAhead);
        const auto good = static_cast<std::size_t>(read.firstMissing - offset);
        if (good > 0)
            if (const std::error_code ec = platform.writeFile(file, read.bytes.first(good))) return ec;
        if (good < length) return std::make_error_code(std::errc::io_error);
        offset += static_cast<std::int64_t>(length);
    }
    return {};
}

}  // namespace soundpeel
