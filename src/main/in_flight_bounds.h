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
    // them, which hold their lines alone: a large archive whose lines come
    // next holds them back, and meanwhile the workers go on with those
    // after them.
    std::size_t waiting = kWaitingPerArchive;
    // Their sizes added up, less the largest: what their lists of slices and
    // names hold grows with their bytes at most, so this bounds what they
    // hold beyond the one archive that one CPU holds. An archive of this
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

// The bounds for `workers` workers, `spareDescriptors` descriptors that the
// process may still open, and a limit on its address space or data, if it
// has one. The one-CPU run holds one archive at a time: with no workers, or
// with descriptors for no more than one, the bound is one archive.
InFlightBounds inFlightBounds(std::size_t workers, std::size_t spareDescriptors,
                              std::optional<std::uint64_t> memoryRoom);

// The room left under the process's limits on its address space and data;
// none without a limit.
std::optional<std::uint64_t> memoryRoom();

}  // namespace soundpeel
