#include "loaded_archive.h"

#include <new>

#include "archive_loader.h"

namespace soundpeel {

LoadedArchive loadArchiveFile(Platform& platform, const std::string& barsFile, ArchiveBuffer& buffer,
                              WorkerPool* pool) noexcept {
    LoadedArchive loaded;
    std::unique_ptr<ArchiveReader> file;
    if (platform.openArchive(barsFile, file)) {
        loaded.failure = LoadedArchive::Failure::open;
        return loaded;
    }
    loaded.size = file->size();
    const auto bytes = buffer.take(loaded.size, platform);
    if (!bytes) {
        loaded.failure = LoadedArchive::Failure::memory;
        return loaded;
    }
    try {
        // Each piece is tallied right after it was read, while it is still in
        // the cache; after a short read the tallies are of bytes that are no
        // longer there, and the scan makes a pass of its own.
        loaded.tallies = std::make_unique<PieceTallies>(bytes->size());
        loaded.complete = loadArchive(
            *file, *bytes, pool, [&](std::size_t from, std::size_t to) { loaded.tallies->tally(*bytes, from, to); });
        if (!loaded.complete) loaded.tallies.reset();
    } catch (const std::bad_alloc&) {
        loaded = {LoadedArchive::Failure::memory, loaded.size, {}, true, nullptr};
        return loaded;
    }
    loaded.bytes = *bytes;
    return loaded;
}

}  // namespace soundpeel
