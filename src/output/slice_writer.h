#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "entry_name.h"

namespace soundpeel {

// Gives every slice a name: when there are fewer names than slices, prints
// "BWAV names count is not the same as BWAV counts!" and appends "extra_1",
// "extra_2", ... up to the number of slices.
void padAudioNames(const std::vector<std::int64_t>& startOffsets, std::vector<EntryName>& audioNames,
                   std::ostream& report);

// Writes slice i (from startOffsets[i] up to the next offset or the end of the
// archive) as a new file in baseOutputDir + outputDir, named after
// audioNames[i] with '/' and '\' turned into '_' and ".bwav" added, or after
// the first numbered variant "<name>-N.bwav" at which nothing exists yet. No
// existing entry is ever opened. Each file written in full adds 1 to
// totalBWAVCount; a slice that cannot be written gets
// "Write bwav failed. Count: <i> Offset: 0x<offset>" and the rest go on.
// Needs at least as many names as offsets. With `progress`, one in-place
// progress line per slice.
void writeBWAVFiles(std::span<const char> archive, const std::vector<std::int64_t>& startOffsets,
                    const std::vector<EntryName>& audioNames, const std::string& baseOutputDir,
                    const std::string& outputDir, std::int32_t& totalBWAVCount, std::ostream& report,
                    std::ostream* progress = nullptr);

}  // namespace soundpeel
