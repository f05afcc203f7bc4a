// The least a tool that holds each archive in memory must do before any work
// of its own: open, measure and read every file given into the same buffer
// soundpeel uses. The benchmark adds a copy of the bytes (cp) to it for the
// floor of a read-based splitter.
#include <memory>

#include "archive_buffer.h"
#include "archive_loader.h"
#include "posix_platform.h"

int main(int argc, char** argv) {
    soundpeel::PosixPlatform platform;
    soundpeel::ArchiveBuffer buffer;
    for (int i = 1; i < argc; ++i) {
        std::unique_ptr<soundpeel::ArchiveReader> file;
        if (platform.openArchive(argv[i], file)) return 1;
        const auto bytes = buffer.take(file->size(), platform);
        if (!bytes || !soundpeel::loadArchive(*file, *bytes)) return 1;
    }
    return 0;
}
