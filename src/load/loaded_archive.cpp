#include "loaded_archive.h"

#include <memory>
#include <new>

#include "archive_loader.h"

namespace soundpeel {
namespace {

// `read(reader, bytes, onSegment)` reads the opened archive into its bytes.
// Running out of memory anywhere on the way (the archive's object, the
// memory check, the tallies) is a failure like the buffer not being had.
template <class Read>
LoadedArchive load(Platform& platform, const std::string& barsFile, ArchiveBuffer& buffer, Read&& read) noexcept {
    LoadedArchive loaded;
    try {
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
        // Each segment is tallied right after it was read, while it is still
        // in the cache.
        SegmentTallies tallies(bytes->size());
        loaded.complete =
            read(*file, *bytes, [&](std::size_t from, std::size_t to) { tallies.tally(*bytes, from, to); });
        if (loaded.complete) loaded.tallies = tallies.takeInOrder().value_or(std::vector<TagTally>{});
        loaded.bytes = *bytes;
    } catch (const std::bad_alloc&) {
        return {LoadedArchive::Failure::memory, loaded.size, {}, true, {}};
    }
    return loaded;
}

}  // namespace

LoadedArchive loadArchiveFile(Platform& platform, const std::string& barsFile, ArchiveBuffer& buffer) noexcept {
    return load(platform, barsFile, buffer, [](const ArchiveReader& file, std::span<char> into, const auto& onSegment) {
        return loadArchive(file, into, onSegment);
    });
}

LoadedArchive loadArchiveFile(Platform& platform, const std::string& barsFile, ArchiveBuffer& buffer,
                              WorkerPool& readers) noexcept {
    return load(platform, barsFile, buffer,
                [&](const ArchiveReader& file, std::span<char> into, const auto& onSegment) {
                    return loadArchive(file, into, readers, onSegment);
                });
}

}  // namespace soundpeel
