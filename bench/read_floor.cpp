// The least a tool that holds each archive in memory must do before any work
// of its own: open, measure and read every file given into the same buffer
// soundpeel uses. The benchmark adds a copy of the bytes (cp) to it for the
// floor of a read-based splitter.
#include <cstdio>
#include <string>

#include "archive_file.h"

int main(int argc, char** argv) {
    soundpeel::ArchiveBuffer buffer;
    for (int i = 1; i < argc; ++i) {
        soundpeel::ArchiveFile file(argv[i]);
        if (!file.opened()) return 1;
        const auto bytes = buffer.take(file.size());
        if (!bytes || file.readInto(*bytes) != bytes->size()) return 1;
    }
    return 0;
}
