#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace soundpeel {

// Archives on their way, in all, for each of them whose files are still to
// be made.
inline constexpr std::size_t kWaitingPerArchive = 4;

// How much of a batch may be on its way at once: each archive is scanned and
// its files are made on a worker, while the archives before it are still to
// be told.
struct InFlightBounds {
    // Archives opened whose files are still to be made: each holds its
    // archive open, and its lists.
    std::size_t archives = 1;
    // Archives opened and not yet told, those done with their files among
    // them, which hold only a few lines and where their failed slices start:
    // a large archive whose lines come next holds them back, and meanwhile
    // the workers go on with those after them.
    std::size_t waiting = kWaitingPerArchive;
    // The sizes of those still making files added up, less the largest:
    // what their lists of slices and names hold grows with their bytes at
    // most, so this bounds what they hold beyond the one archive that one CPU
    // holds. An archive of this
    // many bytes or more runs alone instead, scanned and written by every
    // worker: on one worker it would keep that one busy long after the rest
    // ran out of work.
    std::int64_t bytes = 0;
};

// Each archive on its way holds its own file, its subfolder, and the file
// being written in it.
inline constexpr std::size_t kDescriptorsPerArchive = 3;
// What the run may open besides, once, on whichever thread makes the output
// folder: that folder, for the confinement.
inline constexpr std::size_t kDriverDescriptors = 1;
// Archives on their way for each worker, their files still to be made. An
// archive of several MiB on one worker takes as long as dozens of small
// ones: on a game's folder of 2,000 archives, 14 of them of 4 to 10 MiB,
// 8 workers were fastest with sixteen a worker (0.15 s, against 0.18 s with
// eight and 0.16 s with thirty-two).
inline constexpr std::size_t kArchivesPerWorker = 16;
// And no more in all than those 128: 14 workers were as fast with them as
// with 224, which held 0.5 MiB more.
inline constexpr std::size_t kMostArchivesInFlight = 8 * kArchivesPerWorker;

// What the lists of an archive's scan may hold, at most, for each byte of
// the archive. An archive of n bytes has at most n / 4 tags, one to a word,
// and the most a tag costs at any one moment is:
// - in a plain scan of nothing but AMTA tags, its name kept (56 bytes) in a
//   list that moves to twice its room, the old list and the new held at
//   once: 3 * 56 = 168 bytes, 42 for each byte. Slices cost less: 40 bytes
//   each, their positions 8 while they are counted, their numbering some
//   108 (a set entry of 48 bytes and 24 of buckets that double, and a
//   counter for at most every other name), beside the names of no more
//   AMTA tags than there are BWAV tags;
// - in a verbose scan, its line (48 bytes) in the list of every tag, moving
//   likewise (144), and its name's numbering (108), beside the slices:
//   252 bytes, 63 for each byte.
// An archive's files take less again: their slices' 40 bytes and 16 for
// each outcome.
inline constexpr std::uint64_t kListBytesPerArchiveByte = 64;

// The room under a limit for each byte on its way: what the archives on their
// way hold beyond the largest, kListBytesPerArchiveByte for each of those
// bytes at most, takes half of it, and the largest, smaller than the bytes
// bound, the other half.
inline constexpr std::uint64_t kRoomPerByteInFlight = 2 * kListBytesPerArchiveByte;

// The bounds for `workers` workers, `spareDescriptors` descriptors that the
// process may still open, and the room its limits on address space and data
// leave it (see memoryRoom), if it has any. The one-CPU run holds one archive
// at a time: with no workers, or with descriptors for no more than one, the
// bound is one archive.
InFlightBounds inFlightBounds(std::size_t workers, std::size_t spareDescriptors,
                              std::optional<std::uint64_t> memoryRoom);

// The limits on the process's address space and data, where it has them.
struct MemoryLimits {
    std::optional<std::uint64_t> addressSpace;
    std::optional<std::uint64_t> data;
};

// What the process uses of each now: its address space, and its data and
// stack, as /proc/self/statm counts them.
struct MemoryUse {
    std::uint64_t addressSpace = 0;
    std::uint64_t data = 0;
};

// What the limits leave of the use, the smaller of the two where both are
// set, nothing where neither is: a use that could not be read leaves no
// room under any limit.
std::optional<std::uint64_t> roomUnder(const MemoryLimits& limits, const std::optional<MemoryUse>& use);

// The room the process's own limits leave it now. Asked before the run is
// confined, which keeps /proc from being read: after, a limit leaves no room.
std::optional<std::uint64_t> memoryRoom();

}  // namespace soundpeel
