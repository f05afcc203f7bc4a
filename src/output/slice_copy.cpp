#include "output/slice_copy.h"

#include <algorithm>

namespace soundpeel {
namespace {

// A small slice is read in a read of at least this much: its neighbours,
// which the same thread is likely to write next, then come from it.
constexpr std::size_t kReadAhead = std::size_t{64} << 10;

// From this length on, a slice the buffer does not hold is copied by the
// kernel: its bytes are then copied once, not into the buffer and out again.
// Below it the call of its own costs more than that saves, and the slice
// comes from a read ahead instead.
constexpr std::int64_t kKernelCopyFrom = std::int64_t{16} << 10;

}  // namespace

std::error_code SliceCopy::writeTo(Platform& platform, NewFile file, ReadBuffer& buffer) const {
    std::int64_t offset = offset_;
    if (length_ >= kKernelCopyFrom && !buffer.held(*archive_, offset_, static_cast<std::size_t>(length_))) {
        const std::error_code ec = copyInKernel(platform, file, offset);
        if (ec && ec != std::errc::not_supported) return ec;
    }
    // What the kernel did not copy, and the zeros past what the scan could
    // read, come through the buffer.
    return copyThrough(buffer, platform, file, offset);
}

// The bytes the scan could read; `offset` is left past those that reached
// the file.
std::error_code SliceCopy::copyInKernel(Platform& platform, NewFile file, std::int64_t& offset) const {
    const std::int64_t readableEnd = std::clamp(archive_->readable, offset_, offset_ + length_);
    if (offset >= readableEnd) return {};
    std::size_t copied = 0;
    const std::error_code ec = platform.copyIntoFile(archive_->file, static_cast<std::uint64_t>(offset),
                                                     static_cast<std::size_t>(readableEnd - offset), file, copied);
    offset += static_cast<std::int64_t>(copied);
    return ec;
}

std::error_code SliceCopy::copyThrough(ReadBuffer& buffer, Platform& platform, NewFile file,
                                       std::int64_t offset) const {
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
