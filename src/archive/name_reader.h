#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/archive_image.h"
#include "archive/read_buffers.h"
#include "names/entry_name.h"

namespace soundpeel {

// Reads the stems of an archive's entry names again, where the scan found
// them, through a buffer of its own: neighbouring names come from one read.
class NameReader {
public:
    // `scanned` is a buffer the scan may have read the archive through, whose
    // bytes serve where it still holds them.
    NameReader(const ArchiveImage& archive, ReadBuffer& buffer, const ReadBuffer& scanned)
        : archive_(archive), buffer_(buffer), scanned_(scanned) {}
    // Through the buffers of the thread with index `thread` (see
    // ReadBuffers::forThread), the one that reads again: its scan buffer
    // serves where it holds this archive's names, as when that thread
    // scanned it.
    NameReader(const ArchiveImage& archive, ReadBuffers& buffers, std::size_t thread)
        : NameReader(archive, buffers.namesForThread(thread), buffers.forThread(thread)) {}

    // The stem of `name`: its bytes in the archive, or the made-up stem,
    // valid until the next call. Fails with io_error where the file no longer gives them
    // as the scan saw them: it shrank, a read failed, or other bytes are
    // there now (a zero byte among them would cut the file name short).
    std::error_code stemOf(const EntryName& name, std::string_view& stem);

    // The name's text for a progress line; what cannot be read again shows
    // as an empty stem.
    std::string textOf(const EntryName& name);

private:
    // Names are read this much at a time, so that the next ones are there
    // too.
    static constexpr std::size_t kAhead = std::size_t{64} << 10;

    const ArchiveImage& archive_;
    ReadBuffer& buffer_;
    const ReadBuffer& scanned_;
};

}  // namespace soundpeel
