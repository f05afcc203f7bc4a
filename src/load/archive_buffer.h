#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform.h"

namespace soundpeel {

// The archive buffer, kept from one archive to the next so that a batch pays
// for fresh pages only when an archive is larger than any before it. Its
// memory is page-aligned, which the kernel copies into far faster, and asks
// for huge pages, which cut the cost of first touching it.
class ArchiveBuffer {
public:
    ArchiveBuffer() = default;
    ~ArchiveBuffer();
    ArchiveBuffer(const ArchiveBuffer&) = delete;
    ArchiveBuffer& operator=(const ArchiveBuffer&) = delete;

    // `size` bytes of buffer, their contents unspecified; nothing when the
    // memory cannot be had, or how much can be had cannot be measured.
    // Before mapping more, asks the platform how much memory is available.
    std::optional<std::span<char>> take(std::int64_t size, Platform& platform);
    // Gives the memory back.
    void release();
    // Whether it holds memory.
    bool held() const { return data_ != nullptr; }

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace soundpeel
