#include "exclusive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace soundpeel {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code writeAll(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

OutputFolder::OutputFolder(const std::string& path, Link link) {
    // O_PATH needs no read permission: a folder that may be searched and
    // written but not listed still takes files.
    const int noFollow = link == Link::refuse ? O_NOFOLLOW : 0;
    fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | noFollow);
    if (fd_ < 0) openError_ = lastError();
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::error_code OutputFolder::createAndWrite(const std::string& name, std::span<const char> bytes) const {
    if (fd_ < 0) return openError_;
    int fd;
    do {
        fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return lastError();

    std::error_code written = writeAll(fd, bytes);
    // Data reaches the kernel straight from the buffer, but the close can
    // still report a late failure (on network file systems, say): a slice
    // only counts when both went well.
    if (::close(fd) != 0 && !written && errno != EINTR) written = lastError();
    return written;
}

}  // namespace soundpeel
