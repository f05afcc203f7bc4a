/*
 * Turns reads that may come back short into one full buffer, repeating them until the readable
 * part is in and zeroing whatever is left.
 */
#include "archive/archive_image.h"

#include <algorithm>
#include <cstring>

namespace soundpeel {

std::int64_t readImage(const ArchiveImage& image, std::int64_t offset, std::span<char> into) {
    const auto wanted = static_cast<std::int64_t>(into.size());
    const std::int64_t fromFile = std::clamp<std::int64_t>(image.readable - offset, 0, wanted);
    std::int64_t done = 0;
    while (done < fromFile) {
        std::size_t got = 0;
        const std::span<char> rest =
            into.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(fromFile - done));
        if (image.file.readAt(rest, static_cast<std::uint64_t>(offset + done), got) || got == 0) break;
        done += static_cast<std::int64_t>(got);
    }
    std::memset(into.data() + done, 0, static_cast<std::size_t>(wanted - done));
    // With `readable` 100, offset 90 and 20 bytes wanted, `fromFile` is 10: the result is 110 if
    // all ten arrive, 94 if only four do.
    return done < fromFile ? offset + done : offset + wanted;
}

}  // namespace soundpeel
