#pragma once

#include <cstdint>
#include <system_error>

#include "archive/archive_image.h"
#include "archive/read_buffers.h"
#include "platform/platform.h"

namespace soundpeel {

// The bytes of one slice, [offset, offset + length) of the archive, copied
// into its file from the buffer of the thread that writes it where that holds
// them, else by the kernel, or read through the buffer where it cannot.
class SliceCopy {
public:
    SliceCopy(const ArchiveImage& archive, std::int64_t offset, std::int64_t length)
        : archive_(&archive), offset_(offset), length_(length) {}

    // With `buffer`, the writing thread's own. Fails with io_error where
    // the file no longer gives every byte it gave the scan (it shrank, or a
    // read failed, in between); whatever reached the file by then stays.
    std::error_code writeTo(Platform& platform, NewFile file, ReadBuffer& buffer) const;

    std::int64_t length() const { return length_; }

private:
    std::error_code copyInKernel(Platform& platform, NewFile file, std::int64_t& offset) const;
    // Copies from `offset` on through the buffer.
    std::error_code copyThrough(ReadBuffer& buffer, Platform& platform, NewFile file, std::int64_t offset) const;

    const ArchiveImage* archive_;
    std::int64_t offset_;
    std::int64_t length_;
};

}  // namespace soundpeel
