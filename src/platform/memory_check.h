#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "memory_limits.h"

namespace soundpeel {

// The soft limits RLIMIT_AS and RLIMIT_DATA of this process, in bytes.
struct AddressLimits {
    std::uint64_t addressSpace = memory::kNoLimit;
    std::uint64_t data = memory::kNoLimit;
};
std::error_code addressLimitsNow(AddressLimits& limits);

// The bytes that can be had now without anything running out: the least of
// MemAvailable, the room under the memory limit of the process's cgroup and
// of each ancestor (cgroup v2 and v1), and the room `limits` leave beside
// what the process already maps. A cgroup's file cache that the kernel would
// drop before it ran out (inactive_file of memory.stat) counts as room.
//
// Files are read below `root`, which stands for "/" (the empty string is the
// real "/"), one at a time and closed right after:
//   /proc/meminfo
//   /proc/self/status      only when `limits` hold a limit
//   /proc/self/cgroup
//   /proc/self/mountinfo   only when the process is in a v2 or a v1 memory cgroup
//   in the folder of the cgroup and of each ancestor, as mountinfo shows them:
//     v2  memory.max, and memory.current and memory.stat where it is a number
//     v1  memory.limit_in_bytes, and memory.usage_in_bytes and memory.stat
//         where it is not the value that means "no limit"
//
// A file that cannot be read, or does not hold what it should, is an error,
// never "no limit". A missing file counts as no limit only where the kernel
// leaves it out when there is none: /proc/self/cgroup on a kernel without
// cgroups, a limit file in a cgroup whose memory is not controlled, and a
// hierarchy that is not mounted where this process could see it.
std::error_code measureAvailableMemory(const std::string& root, const AddressLimits& limits, std::uint64_t& bytes);

// What measureAvailableMemory reads, for a confinement to allow: the file
// /proc/meminfo, the folder /proc/self, and the mount point of every cgroup
// hierarchy it may read limits below (from /proc/self/mountinfo; none when
// that cannot be read, in which case the check fails anyway). Paths as on
// the real "/".
std::vector<std::string> memoryCheckReads();

}  // namespace soundpeel
