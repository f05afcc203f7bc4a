#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive_image.h"
#include "archive/read_buffers.h"
#include "interrupts/stop.h"
#include "names/entry_name.h"
#include "parallel/worker_pool.h"

namespace soundpeel {

// One slice: from the "BWAV" tag at `offset` up to the next slice or the end
// of the archive, with the name its file is to be given.
struct Slice {
    std::int64_t offset;
    EntryName name;
};

// A tag as the scan met it, for the progress lines: an AMTA tag with its
// final name.
struct TagSeen {
    std::int64_t offset;
    bool amta;
    EntryName name;
};

struct ScanResult {
    // One per "BWAV" tag, in ascending order of offset; each offset is a
    // multiple of 4 and at most size - 5. Slice i is named after the i-th
    // "AMTA" tag; names behind the last slice are never paired with one, and
    // a name's numbering depends only on the names before it, so those are
    // not built.
    std::vector<Slice> slices;
    // The archive holds fewer names than slices: the slices left over were
    // given the made-up names "extra_1", "extra_2", ...
    bool namesPadded = false;
    // The first byte the file did not give when it was read (it ended early,
    // or a read failed); the archive was scanned with zeros from there on.
    // The size when every byte was read.
    std::int64_t readable = 0;
    // Every tag in order of position; only when asked for.
    std::vector<TagSeen> tagsSeen;
    // The scan was asked to stop before it read every segment: nothing
    // above is to be told or used.
    bool stopped = false;
};

// How an archive is read: `segment` bytes at a time (a multiple of 64; no
// more than the buffers read at a time, ReadBuffers::segment), and names
// kept for at most `nameBudget` bytes before the slices are counted; those
// past it are read again, as many as slices take. Tests make both small, to
// reach their edges with small archives.
//
// With `everyTag`, every tag is also listed in tagsSeen, each AMTA tag with
// its settled name, by one more reading on the calling thread (a debugging
// aid: the list grows with every tag of the archive, not only with those
// that slices use).
//
// Names longer than `longestName` are left unsettled (see EntryName): only
// their first longestName + 1 bytes are looked at, which the overlap of a
// segment must hold (see below).
struct ScanOptions {
    std::int64_t segment = static_cast<std::int64_t>(ReadBuffer::kSegment);
    std::size_t nameBudget = std::size_t{8} << 20;
    bool everyTag = false;
    std::size_t longestName = kLongestUsableName;

    // Archives smaller than this are scanned on the calling thread alone,
    // with a pool or without: handing their chunks to other threads costs
    // more than it saves.
    std::int64_t scannedInChunksFrom() const { return 4 * segment; }
};

// As ScanOptions{}.scannedInChunksFrom().
inline constexpr std::int64_t kScannedInChunksFrom = 4 * static_cast<std::int64_t>(ReadBuffer::kSegment);

// A segment's overlap holds the name field of its last tag: the name begins
// at most 80 bytes behind the tag, and the scan looks at longestName + 1 of
// its bytes.
static_assert(80 + kLongestUsableName + 1 <= ReadBuffer::kOverlap);

// Scans one archive on 4-byte boundaries for the two tags, reading it through
// the buffer of the calling thread, whose index is `thread`, and one of
// scannedInChunksFrom() or more through the buffers of the pool's threads
// too, if it has any; the result is the same. A chunk is read through the
// buffer of the index the pool hands its task, so `buffers` must have one for
// every such thread, and `thread` must be the index the pool gives the
// calling thread (see WorkerPool::kCallerThread). Never fails, but for want
// of memory (std::bad_alloc). What it keeps is a small fixed amount per tag,
// whatever the names' lengths.
//
// `stop` is asked before every segment is read, on every thread: once it is,
// the scan reads no more and its result is only `stopped`.
ScanResult scanArchive(const ArchiveImage& archive, ReadBuffers& buffers, std::size_t thread, const Stop& stop,
                       WorkerPool& readers, ScanOptions options = {});

// Gives slices[named] onward the names "extra_1", "extra_2", ...; true when
// there were any such slices.
bool padAudioNames(std::span<Slice> slices, std::size_t named);

}  // namespace soundpeel
