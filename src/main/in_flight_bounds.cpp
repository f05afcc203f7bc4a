#include "main/in_flight_bounds.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "parallel/worker_pool.h"
#include "scan/tag_scan.h"

namespace soundpeel {
namespace {

constexpr auto kFewestBytesInFlight = static_cast<std::uint64_t>(kScannedInChunksFrom);
constexpr auto kMostBytesInFlight = 16 * kFewestBytesInFlight;

// Without a limit, sixteen large archives' worth, so that a folder of
// archives of a few MiB keeps every worker busy, each on an archive of its
// own. Under one, as much as the room holds (see kRoomPerByteInFlight), but
// never less than what one large archive's scan may hold beside the rest:
// archives of that size then run alone, as on one CPU.
std::int64_t bytesBound(std::optional<std::uint64_t> memoryRoom) {
    if (!memoryRoom) return static_cast<std::int64_t>(kMostBytesInFlight);
    const std::uint64_t fits = *memoryRoom / kRoomPerByteInFlight;
    return static_cast<std::int64_t>(std::clamp(fits, kFewestBytesInFlight, kMostBytesInFlight));
}

std::optional<std::uint64_t> limitOn(int resource) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return limit.rlim_cur;
}

// The first `count` numbers of /proc/self/statm, read without an allocation:
// this is asked when memory may be short.
template <std::size_t count>
std::optional<std::array<std::uint64_t, count>> statmFields() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 256> text{};
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got <= 0) return std::nullopt;
    std::array<std::uint64_t, count> fields{};
    const char* at = text.data();
    const char* end = text.data() + got;
    for (std::uint64_t& field : fields) {
        while (at < end && *at == ' ') ++at;
        const auto [next, error] = std::from_chars(at, end, field);
        if (error != std::errc()) return std::nullopt;
        at = next;
    }
    return fields;
}

// Fields 1 and 6 of /proc/self/statm, in pages: the address space, and the
// data and stack.
std::optional<MemoryUse> currentUse() {
    const auto fields = statmFields<6>();
    const long page = ::sysconf(_SC_PAGESIZE);
    if (!fields || page <= 0) return std::nullopt;
    const auto bytes = static_cast<std::uint64_t>(page);
    return MemoryUse{.addressSpace = (*fields)[0] * bytes, .data = (*fields)[5] * bytes};
}

std::uint64_t roomLeft(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

}  // namespace

InFlightBounds inFlightBounds(std::size_t workers, std::size_t spareDescriptors,
                              std::optional<std::uint64_t> memoryRoom) {
    const std::size_t byDescriptors =
        spareDescriptors > kDriverDescriptors ? (spareDescriptors - kDriverDescriptors) / kDescriptorsPerArchive : 0;
    InFlightBounds bounds;
    // The pool's ring holds a job of every archive on its way at once, so
    // that handing one never waits.
    static_assert(kWaitingPerArchive * kMostArchivesInFlight <= WorkerPool::kRing);
    const std::size_t byThreads = std::min(kArchivesPerWorker * workers, kMostArchivesInFlight);
    bounds.archives = std::max<std::size_t>(1, std::min(byThreads, byDescriptors));
    bounds.waiting = kWaitingPerArchive * bounds.archives;
    bounds.bytes = bytesBound(memoryRoom);
    return bounds;
}

std::optional<std::uint64_t> roomUnder(const MemoryLimits& limits, const std::optional<MemoryUse>& use) {
    std::optional<std::uint64_t> room;
    const auto take = [&](const std::optional<std::uint64_t>& limit, std::uint64_t MemoryUse::*used) {
        if (!limit) return;
        const std::uint64_t left = use ? roomLeft(*limit, (*use).*used) : 0;
        room = std::min(room.value_or(left), left);
    };
    take(limits.addressSpace, &MemoryUse::addressSpace);
    take(limits.data, &MemoryUse::data);
    return room;
}

std::optional<std::uint64_t> memoryRoom() {
    const MemoryLimits limits{.addressSpace = limitOn(RLIMIT_AS), .data = limitOn(RLIMIT_DATA)};
    if (!limits.addressSpace && !limits.data) return std::nullopt;
    return roomUnder(limits, currentUse());
}

}  // namespace soundpeel
