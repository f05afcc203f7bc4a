#include "output/slice_copy.h"

#include <algorithm>
#include <array>
#include <span>

#include "parallel/worker_pool.h"

namespace soundpeel {
namespace {

// A small slice is read in a read of at least this much: its neighbours,
// which the same thread is likely to write next, then come from it.
constexpr std::size_t kReadAhead = std::size_t{64} << 10;

// A slice at least this long that the buffer does not hold is copied within
// the kernel, which reads its bytes once instead of into the buffer and out
// again; a shorter one is read with its neighbours.
constexpr auto kCopiedInKernelFrom = static_cast<std::int64_t>(kReadAhead);

}  // namespace

// The bytes from the image's readable end on are zeros, as everywhere.
std::error_code SliceCopy::copyInKernel(Platform& platform, NewFile file) const {
    const std::int64_t fromFile = std::clamp(archive_->readable - offset_, std::int64_t{0}, length_);
    std::size_t copied = 0;
    const std::error_code ec =
        archive_->file.copyInto(file, static_cast<std::uint64_t>(offset_), static_cast<std::size_t>(fromFile), copied);
    if (ec) return ec;
    if (copied < static_cast<std::size_t>(fromFile)) return std::make_error_code(std::errc::io_error);
    static constexpr std::array<char, 4096> kZeros{};
    for (std::int64_t left = length_ - fromFile; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kZeros.size()));
        if (const std::error_code written = platform.writeFile(file, std::span(kZeros).first(n))) return written;
        left -= static_cast<std::int64_t>(n);
    }
    return {};
}

std::error_code SliceCopy::writeTo(Platform& platform, NewFile file) const {
    ReadBuffer& buffer = buffers_->forThread(WorkerPool::threadIndex());
    if (length_ >= kCopiedInKernelFrom && !buffer.held(*archive_, offset_, static_cast<std::size_t>(length_))) {
        const std::error_code copied = copyInKernel(platform, file);
        if (copied != std::errc::not_supported) return copied;
    }
    std::int64_t offset = offset_;
    const std::int64_t end = offset_ + length_;
    while (offset < end) {
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(end - offset, ReadBuffer::kCapacity));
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
