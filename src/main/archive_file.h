#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace soundpeel {

// One archive opened for reading and measured by seeking to its end. Only a
// file that opens and can seek counts as opened: a pipe or a terminal has no
// size to make a buffer of. Folders do not open either.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& path);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    bool opened() const { return size_ >= 0; }
    std::int64_t size() const { return size_; }

    // Reads from the start until `into` is full, the file ends or a read
    // fails; returns the number of bytes read.
    std::size_t readInto(std::span<char> into);

private:
    int fd_ = -1;
    std::int64_t size_ = -1;
};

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
    // memory cannot be had.
    std::optional<std::span<char>> take(std::int64_t size);

private:
    void release();

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace soundpeel
