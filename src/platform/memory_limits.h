#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts the kernel tells the memory left in, read as values: each
// function takes a file's text and returns nothing when the text is not what
// that file holds, so that a garbled file is never taken for "no limit".
namespace soundpeel::memory {

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// A "Key:   <number> kB" line of /proc/meminfo or /proc/self/status, in bytes.
std::optional<std::uint64_t> kibibytesIn(std::string_view text, std::string_view key);

// A "key <number>" line of a cgroup's memory.stat.
std::optional<std::uint64_t> statIn(std::string_view text, std::string_view key);

// A cgroup limit or usage file: one number, or "max" (kNoLimit) in the
// files of cgroup v2 that may hold it.
std::optional<std::uint64_t> cgroupValueIn(std::string_view text);

// Where /proc/self/cgroup puts this process: the path in the unified (v2)
// hierarchy, and the path in the v1 hierarchy that holds the memory
// controller; either may be missing.
struct CgroupPaths {
    std::optional<std::string> unified;
    std::optional<std::string> memory;
};
std::optional<CgroupPaths> cgroupPathsIn(std::string_view procSelfCgroup);

// A mount of a cgroup hierarchy: `root` is the cgroup shown at `mountPoint`.
struct CgroupMount {
    std::string root;
    std::string mountPoint;
};
struct CgroupMounts {
    std::vector<CgroupMount> unified;  // cgroup2
    std::vector<CgroupMount> memory;   // cgroup (v1) with the memory controller
};
std::optional<CgroupMounts> cgroupMountsIn(std::string_view mountinfo);

// The folders of the cgroup at `path` and of each ancestor that one of
// `mounts` shows, from the cgroup itself up; none when no mount shows it.
std::vector<std::string> cgroupFolders(const std::vector<CgroupMount>& mounts, const std::string& path);

inline std::uint64_t roomUnder(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

}  // namespace soundpeel::memory
