#include "thread_count.h"

#include <sched.h>

#include <algorithm>

namespace soundpeel {
namespace {

// Beyond this many threads loading and writing gained nothing measurable.
constexpr std::size_t kMostUseful = 8;

}  // namespace

std::size_t usableThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const auto allowed = static_cast<std::size_t>(CPU_COUNT(&cpus));
    return std::clamp<std::size_t>(allowed, 1, kMostUseful);
}

}  // namespace soundpeel
