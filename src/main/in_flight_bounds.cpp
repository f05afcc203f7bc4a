#include "main/in_flight_bounds.h"

#include <sys/resource.h>

#include <algorithm>

#include "parallel/worker_pool.h"
#include "scan/tag_scan.h"

namespace soundpeel {

InFlightBounds inFlightBounds(std::size_t workers, std::size_t spareDescriptors,
                              std::optional<std::uint64_t> memoryRoom) {
    const bool memoryLimited = memoryRoom.has_value();
    const std::size_t byDescriptors =
        spareDescriptors > kDriverDescriptors ? (spareDescriptors - kDriverDescriptors) / kDescriptorsPerArchive : 0;
    InFlightBounds bounds;
    // The pool's ring holds every archive handed to it at once, so that
    // handing one never waits.
    static_assert(kMostArchivesInFlight <= WorkerPool::kRing);
    const std::size_t byThreads = std::min(kArchivesPerWorker * workers, kMostArchivesInFlight);
    bounds.archives = std::max<std::size_t>(1, std::min(byThreads, byDescriptors));
    bounds.waiting = kWaitingPerArchive * bounds.archives;
    // Under a limit on memory, what one large archive's scan may hold beside
    // the rest, so that every archive of that size runs alone, as on one
    // CPU; without one, sixteen times that, so that a folder of archives of
    // a few MiB keeps every worker busy, each on an archive of its own.
    bounds.bytes = (memoryLimited ? 1 : 16) * kScannedInChunksFrom;
    return bounds;
}

std::optional<std::uint64_t> memoryRoom() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return 0;
    }
    return std::nullopt;
}

}  // namespace soundpeel
