/*
 * Checks descriptorsLeft against a second count, taken from /proc/self/fd, under a soft limit
 * lowered to 64. The comparison is made with the descriptors the process already has, then with
 * four more open, and once again after one of them is closed.
 */
#include "descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace soundpeel {
namespace {

// The descriptors open below `bound`, as the kernel lists them.
std::size_t openBelow(std::size_t bound) {
    std::vector<std::size_t> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.push_back(std::stoul(entry.path().filename().string()));
    // The listing's own descriptor is gone again.
    std::size_t open = 0;
    for (const std::size_t fd : fds) open += fd < bound && ::fcntl(static_cast<int>(fd), F_GETFD) >= 0;
    return open;
}

TEST(DescriptorsLeft, AreTheFreeNumbersBelowTheSoftLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The hard limit is passed on unchanged, so the soft one can go back up to its saved value at
    // the end.
    const rlimit lowered{64, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(descriptorsLeft(), 64 - openBelow(64));

    std::vector<int> opened;
    for (int k = 0; k < 3; ++k) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // F_DUPFD_CLOEXEC takes the lowest free number from 60 up, so this leaves a gap of free
    // numbers that must still count.
    opened.push_back(::fcntl(opened[0], F_DUPFD_CLOEXEC, 60));  // far up, but below the limit
    EXPECT_EQ(opened.back(), 60);
    EXPECT_EQ(descriptorsLeft(), 64 - openBelow(64));
    const std::size_t left = descriptorsLeft();
    ::close(opened.back());
    opened.pop_back();
    EXPECT_EQ(descriptorsLeft(), left + 1);

    for (const int fd : opened) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace soundpeel
