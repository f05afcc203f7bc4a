#pragma once

#include <cstdint>

#include "archive/archive_image.h"
#include "archive/read_buffers.h"

namespace soundpeel::fixture {

// Whether `buffer` holds any byte of `image`: what tells which thread's
// buffers a piece of work read through.
inline bool holdsAnyByteOf(const ReadBuffer& buffer, const ArchiveImage& image) {
    for (std::int64_t k = 0; k < image.size; ++k)
        if (buffer.held(image, k, 1)) return true;
    return false;
}

}  // namespace soundpeel::fixture
