#pragma once

#include <span>

#include "platform.h"

namespace soundpeel {

// Reads the archive from its start until `into` is full, as one read would:
// when the file ends early or a read fails, everything from the first byte
// missing on is zero (never what an earlier archive left in the buffer).
// False in that case.
bool loadArchive(const ArchiveReader& archive, std::span<char> into);

}  // namespace soundpeel
