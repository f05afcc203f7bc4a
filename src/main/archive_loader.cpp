#include "archive_loader.h"

#include <cstring>

namespace soundpeel {

bool loadArchive(const ArchiveReader& archive, std::span<char> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        std::size_t got = 0;
        if (archive.readAt(into.subspan(done), done, got) || got == 0) break;
        done += got;
    }
    if (done == into.size()) return true;
    std::memset(into.data() + done, 0, into.size() - done);
    return false;
}

}  // namespace soundpeel
