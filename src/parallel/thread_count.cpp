#include "parallel/thread_count.h"

#include <sched.h>

#include <algorithm>

namespace soundpeel {
namespace {

// Measured on 15 CPUs, with archives as the unit of work and the read
// buffers' memory shared out among the threads: a game's folder (2,000
// archives) took 0.105 s with 8 workers, 0.090 s with 11 and 0.088 s with 14
// on a tmpfs, and 0.146, 0.123 and 0.119 s on ext4; a 1 GiB archive 0.122,
// 0.107 and 0.101 s. A worker for every CPU but the main thread's.
constexpr std::size_t kMostUseful = 14;

}  // namespace

std::size_t usableThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const auto allowed = static_cast<std::size_t>(CPU_COUNT(&cpus));
    return std::clamp<std::size_t>(allowed, 1, kMostUseful);
}

}  // namespace soundpeel
