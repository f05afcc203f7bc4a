#include "thread_count.h"

#include <sched.h>

#include <algorithm>

namespace soundpeel {
namespace {

// Loading and writing a large archive kept gaining up to the 15 CPUs of the
// largest machine measured (a 1 GiB archive: 8 threads 0.13-0.16 s, 15
// threads 0.11 s), and nothing got slower; beyond that nothing was measured,
// and every thread more is one more that watches for work.
constexpr std::size_t kMostUseful = 16;

}  // namespace

std::size_t usableThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const auto allowed = static_cast<std::size_t>(CPU_COUNT(&cpus));
    return std::clamp<std::size_t>(allowed, 1, kMostUseful);
}

}  // namespace soundpeel
