#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/platform.h"

namespace soundpeel {

// An archive as the scan and the writer see it: `size` bytes, as measured
// when the file was opened, of which those from `readable` on are zeros. The
// scan sets `readable` where the file ended early or failed; everything read
// afterwards is held to the bytes the scan saw, as one read into a
// zero-filled buffer of the measured size would have left them.
struct ArchiveImage {
    explicit ArchiveImage(const ArchiveReader& archive) : file(archive), size(archive.size()), readable(size) {}

    const ArchiveReader& file;
    std::int64_t size;
    std::int64_t readable;
    // Tells the images apart, so that bytes a buffer holds of one archive
    // are never taken for those of another opened later at the same address.
    std::uint64_t id = nextId();

private:
    static std::uint64_t nextId() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }
};

// Reads the image's bytes [offset, offset + into.size()) into `into`, which
// must lie within the image. Those from `readable` on are zeros without
// the file being asked. Returns the position of the first byte the file did
// not give (it ended early or a read failed), from which on `into` holds
// zeros; offset + into.size() when the file gave every byte it was asked for.
std::int64_t readImage(const ArchiveImage& image, std::int64_t offset, std::span<char> into);

}  // namespace soundpeel
