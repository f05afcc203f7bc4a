#include "descriptors.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace soundpeel {
namespace {

constexpr std::size_t kCounted = 1024;

}  // namespace

std::size_t descriptorsLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    // One call tells which of the descriptors are open: poll marks the
    // others POLLNVAL, and with a timeout of 0 it waits for nothing.
    std::array<pollfd, kCounted> fds{};
    const std::size_t counted = std::min(soft, kCounted);
    for (std::size_t fd = 0; fd < counted; ++fd) fds[fd].fd = static_cast<int>(fd);
    int ready;
    do {
        ready = ::poll(fds.data(), counted, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return 0;
    const auto open =
        static_cast<std::size_t>(std::count_if(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(counted),
                                               [](const pollfd& p) { return (p.revents & POLLNVAL) == 0; }));
    return soft - open;
}

}  // namespace soundpeel
