#include "parallel/thread_count.h"

#include <sched.h>

#include <algorithm>

namespace soundpeel {
namespace {

// Measured on 15 CPUs: one 1 GiB archive kept gaining up to 15 threads
// (0.13-0.16 s with 8, 0.11-0.13 s with 15), but a folder of 1 MiB archives
// got slower beyond 8, on a tmpfs and more so on ext4 (0.11-0.14 s with 8,
// 0.15-0.17 s with 15 there), and many small slices gained nothing. 8 serves
// both.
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
