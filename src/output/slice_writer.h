#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "entry_name.h"
#include "platform.h"
#include "worker_pool.h"

namespace soundpeel {

// One archive's bytes and what the scan found in them.
struct ArchiveSlices {
    std::span<const char> archive;
    const std::vector<std::int64_t>& startOffsets;
    const std::vector<EntryName>& audioNames;  // at least one per offset
};

// Gives every slice a name: when there are fewer names than slices, appends
// "extra_1", "extra_2", ... up to the number of slices and returns true.
bool padAudioNames(const std::vector<std::int64_t>& startOffsets, std::vector<EntryName>& audioNames);

// Writes slice i (from startOffsets[i] up to the next offset or the end of the
// archive) as a new file in baseOutputDir + outputDir, named after
// audioNames[i] (see sliceFileStem) with ".bwav" added, or after the first
// numbered variant "<stem>-N.bwav" at which nothing exists yet. No existing
// entry is ever opened. Returns one outcome per slice, in slice order: no
// error when the file was written in full and closed; a failure leaves what
// reached the file in place.
//
// The files are created one after the other in slice order on the calling
// thread, so the names are exactly those of writing the slices one by one,
// whatever else writes into the folder. With a pool, the bytes are written
// and the files closed by its threads, with at most about twice as many
// files open as it has threads, and `meanwhile` is called once every file is
// made, while the last writes go on; all is done when this returns.
std::vector<std::error_code> writeBWAVFiles(Platform& platform, const ArchiveSlices& slices,
                                            const std::string& baseOutputDir, const std::string& outputDir,
                                            WorkerPool* pool = nullptr, const std::function<void()>& meanwhile = {});

}  // namespace soundpeel
