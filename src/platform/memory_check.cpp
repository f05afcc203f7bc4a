/*
 * Measures the memory that can still be had by starting at kNoLimit and letting three sources in
 * turn lower one running minimum: MemAvailable, the address limits and the cgroups. The helpers
 * share that minimum by reference, fetch their files with readText and leave the parsing to the
 * functions of soundpeel::memory. A source that sets no limit leaves the minimum alone, while the
 * first error ends the measurement and leaves the result at 0.
 */
#include "memory_check.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace soundpeel {
namespace {

using memory::kNoLimit;

std::error_code lastError() { return {errno, std::generic_category()}; }
// Stands for a file that was read but does not parse, as opposed to the errno of a failed read.
std::error_code garbled() { return std::make_error_code(std::errc::bad_message); }
bool missing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// The whole of a small file. The files of /proc and of cgroups tell no size
// beforehand, so it is read until the end.
std::error_code readText(const std::string& path, std::string& text) {
    // Clearing first lets a caller use one string for several files in a row, as lowerToCgroup
    // does.
    text.clear();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return lastError();
    std::error_code failure;
    char chunk[8192];
    for (;;) {
        // A read may return less than the file holds, so only 0 means the end. A read broken off
        // by a signal (EINTR) is simply tried again.
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // errno is saved here because the close below may overwrite it.
            if (n < 0) failure = lastError();
            break;
        }
    }
    ::close(fd);
    return failure;
}

void lower(std::uint64_t& least, std::uint64_t room) { least = std::min(least, room); }

std::error_code lowerToMemAvailable(const std::string& root, std::uint64_t& least) {
    std::string text;
    if (const std::error_code ec = readText(root + "/proc/meminfo", text)) return ec;
    const std::optional<std::uint64_t> available = memory::kibibytesIn(text, "MemAvailable");
    if (!available) return garbled();
    lower(least, *available);
    return {};
}

// Without a limit the status file is not even opened. Otherwise VmSize is held against the address
// space limit and VmData against the data limit: 207 MiB of address space with 200 MiB mapped
// leaves 7 MiB.
std::error_code lowerToAddressLimits(const std::string& root, const AddressLimits& limits, std::uint64_t& least) {
    if (limits.addressSpace == kNoLimit && limits.data == kNoLimit) return {};
    std::string text;
    if (const std::error_code ec = readText(root + "/proc/self/status", text)) return ec;
    const std::optional<std::uint64_t> mapped = memory::kibibytesIn(text, "VmSize");
    const std::optional<std::uint64_t> data = memory::kibibytesIn(text, "VmData");
    if (!mapped || !data) return garbled();
    lower(least, memory::roomUnder(limits.addressSpace, *mapped));
    lower(least, memory::roomUnder(limits.data, *data));
    return {};
}

// The names that differ between the two cgroup versions. The file names begin with a slash because
// they are appended directly to a folder.
struct Hierarchy {
    const char* limit;
    const char* usage;
    const char* inactiveFile;  // the key of memory.stat
};
constexpr Hierarchy kUnified{"/memory.max", "/memory.current", "inactive_file"};
// In v1 the plain inactive_file covers the cgroup by itself; the total_ key includes its
// descendants, as the limit does.
constexpr Hierarchy kVersion1{"/memory.limit_in_bytes", "/memory.usage_in_bytes", "total_inactive_file"};
// v1 says "no limit" with the largest page count times the page size; no
// machine has a limit anywhere near it.
constexpr std::uint64_t kVersion1NoLimit = std::uint64_t{1} << 62;

std::error_code lowerToCgroup(const std::string& folder, const Hierarchy& files, std::uint64_t& least) {
    std::string text;
    // Only the limit file may be missing. Once it has given a real limit, a missing usage or stat
    // file is an error.
    if (const std::error_code ec = readText(folder + files.limit, text)) return missing(ec) ? std::error_code() : ec;
    const std::optional<std::uint64_t> limit = memory::cgroupValueIn(text);
    if (!limit) return garbled();
    // This also catches the kNoLimit that "max" is parsed to, so usage and memory.stat are read
    // only under a real limit.
    if (*limit >= kVersion1NoLimit) return {};
    if (const std::error_code ec = readText(folder + files.usage, text)) return ec;
    const std::optional<std::uint64_t> usage = memory::cgroupValueIn(text);
    if (const std::error_code ec = readText(folder + "/memory.stat", text)) return ec;
    const std::optional<std::uint64_t> inactiveFile = memory::statIn(text, files.inactiveFile);
    if (!usage || *usage == kNoLimit || !inactiveFile) return garbled();
    // The inner min keeps the unsigned subtraction from wrapping when the cache figure, read
    // later, exceeds the usage. With a limit of 100 MiB, usage of 30 and inactive cache of 10, 20
    // MiB count as used and 80 are left.
    lower(least, memory::roomUnder(*limit, *usage - std::min(*usage, *inactiveFile)));
    return {};
}

std::error_code lowerToCgroups(const std::string& root, std::uint64_t& least) {
    std::string text;
    if (const std::error_code ec = readText(root + "/proc/self/cgroup", text))
        return missing(ec) ? std::error_code() : ec;
    const std::optional<memory::CgroupPaths> paths = memory::cgroupPathsIn(text);
    if (!paths) return garbled();
    if (!paths->unified && !paths->memory) return {};
    // `paths` holds strings of its own, so `text` can be overwritten here.
    if (const std::error_code ec = readText(root + "/proc/self/mountinfo", text)) return ec;
    const std::optional<memory::CgroupMounts> mounts = memory::cgroupMountsIn(text);
    if (!mounts) return garbled();
    // The members are references into `paths` and `mounts`, which must outlive this table. Both
    // hierarchies are gone through, since a process can be in a v2 cgroup while its memory is
    // controlled by v1.
    const struct {
        const std::optional<std::string>& path;
        const std::vector<memory::CgroupMount>& mounts;
        const Hierarchy& files;
    } hierarchies[] = {{paths->unified, mounts->unified, kUnified}, {paths->memory, mounts->memory, kVersion1}};
    for (const auto& hierarchy : hierarchies) {
        if (!hierarchy.path) continue;
        // The list is empty when no mount shows the cgroup; the hierarchy then lowers nothing.
        for (const std::string& folder : memory::cgroupFolders(hierarchy.mounts, *hierarchy.path))
            if (const std::error_code ec = lowerToCgroup(root + folder, hierarchy.files, least)) return ec;
    }
    return {};
}

std::uint64_t bytesOf(rlim_t limit) { return limit == RLIM_INFINITY ? kNoLimit : static_cast<std::uint64_t>(limit); }

}  // namespace

// `limits` is assigned only after both calls succeed, so a failure leaves the caller's values as
// they were.
std::error_code addressLimitsNow(AddressLimits& limits) {
    struct rlimit addressSpace {};
    struct rlimit data {};
    if (::getrlimit(RLIMIT_AS, &addressSpace) != 0 || ::getrlimit(RLIMIT_DATA, &data) != 0) return lastError();
    limits = {bytesOf(addressSpace.rlim_cur), bytesOf(data.rlim_cur)};
    return {};
}

std::error_code measureAvailableMemory(const std::string& root, const AddressLimits& limits, std::uint64_t& bytes) {
    bytes = 0;
    // Kept apart from `bytes` so that an error halfway never hands out a minimum that lacks some
    // sources.
    std::uint64_t least = kNoLimit;
    if (const std::error_code ec = lowerToMemAvailable(root, least)) return ec;
    if (const std::error_code ec = lowerToAddressLimits(root, limits, least)) return ec;
    if (const std::error_code ec = lowerToCgroups(root, least)) return ec;
    bytes = least;
    return {};
}

std::vector<std::string> memoryCheckReads() {
    std::vector<std::string> paths = {"/proc/meminfo", "/proc/self"};
    std::string text;
    if (readText("/proc/self/mountinfo", text)) return paths;
    const std::optional<memory::CgroupMounts> mounts = memory::cgroupMountsIn(text);
    if (!mounts) return paths;
    // Takes in all the mounts found, though cgroupFolders later picks just one for each hierarchy.
    for (const auto* hierarchy : {&mounts->unified, &mounts->memory})
        for (const memory::CgroupMount& mount : *hierarchy) paths.push_back(mount.mountPoint);
    return paths;
}

}  // namespace soundpeel
