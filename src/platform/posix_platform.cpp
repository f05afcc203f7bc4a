#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>

namespace soundpeel {
namespace fs = boost::filesystem;

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Boost reports POSIX errors as errno values; from here on they travel as
// std::error_code like every other failure.
std::error_code fromBoost(const boost::system::error_code& ec) {
    if (!ec) return {};
    return {ec.value(), std::generic_category()};
}

// What is at `path`, following links; nothing there is file_not_found, not
// an error.
std::error_code typeOf(const std::string& path, fs::file_type& type) {
    boost::system::error_code ec;
    type = fs::status(fs::path(path), ec).type();
    if (type != fs::status_error) return {};
    return ec ? fromBoost(ec) : std::make_error_code(std::errc::io_error);
}

bool cannotClaim(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

// Claims `length` bytes for a new file while keeping its size at 0, so that
// its size never counts bytes that were not written. A claim that fails
// gives back whatever part of it was had: the file then holds nothing.
std::error_code claimSpace(int fd, std::int64_t length) {
    if (length <= 0) return {};
    int result;
    do {
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result == 0 || cannotClaim(errno)) return {};
    const std::error_code failed = lastError();
    while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
    }
    return failed;
}

// Every object below is made before its descriptor is opened and takes it
// afterwards: memory that cannot be had then fails the call before anything
// is opened or created, so no empty file is left under a piece's name and no
// descriptor goes astray.

class PosixArchive final : public ArchiveReader {
public:
    PosixArchive() = default;
    ~PosixArchive() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixArchive(const PosixArchive&) = delete;
    PosixArchive& operator=(const PosixArchive&) = delete;

    void take(int fd, std::int64_t size) {
        fd_ = fd;
        size_ = size;
    }

    std::int64_t size() const override { return size_; }
    int fd() const { return fd_; }

    std::error_code readAt(std::span<char> into, std::uint64_t offset, std::size_t& got) const override {
        got = 0;
        for (;;) {
            const ssize_t n = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return {};
            }
            if (errno != EINTR) return lastError();
        }
    }

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

class PosixFolder final : public OpenFolder {
public:
    PosixFolder() = default;
    ~PosixFolder() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixFolder(const PosixFolder&) = delete;
    PosixFolder& operator=(const PosixFolder&) = delete;

    void take(int fd) { fd_ = fd; }

    std::error_code createFile(const std::string& name, std::int64_t length, NewFile& file) const override {
        return create(name, length, file.id);
    }

    bool roomFor(std::int64_t bytes) const override {
        struct statvfs disk {};
        if (::fstatvfs(fd_, &disk) != 0) return false;
        // In blocks, so that nothing overflows: the bytes asked for, twice,
        // rounded up.
        const std::uint64_t wanted = static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
        const std::uint64_t block = disk.f_frsize > 0 ? disk.f_frsize : 1;
        return disk.f_bavail / 2 >= wanted / block + 1;
    }

private:
    std::error_code create(const std::string& name, std::int64_t length, int& fd) const {
        do {
            fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return lastError();
        const std::error_code claimed = claimSpace(fd, length);
        if (!claimed) return {};
        ::close(fd);
        fd = -1;
        return claimed;
    }

    int fd_ = -1;
};

}  // namespace

bool PosixPlatform::isFolder(const std::string& path) {
    boost::system::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

std::error_code PosixPlatform::isRegularFile(const std::string& path, bool& regular) {
    fs::file_type type = fs::status_error;
    const std::error_code ec = typeOf(path, type);
    regular = type == fs::regular_file;
    return ec;
}

// Read straight from the kernel's listing, which gives each entry's type
// with its name: a folder of thousands of archives is listed without a call
// or an allocation beyond the name for each.
std::error_code PosixPlatform::listFolder(const std::string& path, std::vector<ListedEntry>& entries) {
    DIR* const folder = ::opendir(path.c_str());
    if (!folder) return lastError();
    std::error_code failure;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            if (errno != 0) failure = lastError();
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Without a type from the listing, the entry is left to be examined.
        entries.push_back({std::string(name), entry->d_type == DT_REG});
    }
    ::closedir(folder);
    return failure;
}

std::error_code PosixPlatform::exists(const std::string& path, bool& found) {
    fs::file_type type = fs::status_error;
    const std::error_code ec = typeOf(path, type);
    found = !ec && type != fs::file_not_found;
    return ec;
}

std::error_code PosixPlatform::makeFolder(const std::string& path) {
    // Without an error, create_directory made the folder or found that
    // another process had just made it: either way the folder is there.
    boost::system::error_code ec;
    fs::create_directory(fs::path(path), ec);
    return fromBoost(ec);
}

std::error_code PosixPlatform::openFolder(const std::string& path, bool refuseLink,
                                          std::unique_ptr<OpenFolder>& folder) {
    // O_PATH needs no read permission: a folder that may be searched and
    // written but not listed still takes files.
    const int noFollow = refuseLink ? O_NOFOLLOW : 0;
    auto made = std::make_unique<PosixFolder>();
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | noFollow);
    if (fd < 0) return lastError();
    made->take(fd);
    folder = std::move(made);
    return {};
}

std::error_code PosixPlatform::openArchive(const std::string& path, std::unique_ptr<ArchiveReader>& archive) {
    auto made = std::make_unique<PosixArchive>();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it has
    // no effect on reading a regular file, whose size is known from its
    // status. Anything else keeps it only if it can seek, without the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return lastError();
    struct stat st {};
    std::error_code failure;
    if (::fstat(fd, &st) != 0)
        failure = lastError();
    else if (S_ISDIR(st.st_mode))
        failure = std::make_error_code(std::errc::is_a_directory);
    off_t end = -1;
    if (!failure && S_ISREG(st.st_mode)) {
        end = st.st_size;
    } else if (!failure) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) failure = lastError();
    }
    if (failure) {
        ::close(fd);
        return failure;
    }
    made->take(fd, end);
    archive = std::move(made);
    return {};
}

std::error_code PosixPlatform::writeFile(NewFile file, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.id, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        // A write that takes nothing and tells no error would be asked
        // again and again: the file takes no more, as on a full disk.
        if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

// Where these come from copy_file_range, the kernel or a file system (or a
// sandbox's filter) cannot copy between the two files; any real failure of
// the destination shows again when the bytes are written instead.
bool cannotCopyInKernel(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM ||
           error == EBADF;
}

}  // namespace

std::error_code PosixPlatform::copyIntoFile(const ArchiveReader& archive, std::uint64_t offset, std::size_t length,
                                            NewFile file, std::size_t& copied) {
    copied = 0;
    if (!kernelCopies_.load(std::memory_order_relaxed)) return std::make_error_code(std::errc::not_supported);
    const int from = static_cast<const PosixArchive&>(archive).fd();
    while (copied < length) {
        auto at = static_cast<off64_t>(offset + copied);
        const ssize_t n = ::copy_file_range(from, &at, file.id, nullptr, length - copied, 0);
        // Some files give nothing to a copy that a read would give bytes:
        // whether this one ended is for a read to tell.
        if (n == 0) return std::make_error_code(std::errc::not_supported);
        if (n > 0) {
            copied += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (!cannotCopyInKernel(errno)) return lastError();
        kernelCopies_.store(false, std::memory_order_relaxed);
        return std::make_error_code(std::errc::not_supported);
    }
    return {};
}

std::error_code PosixPlatform::closeFile(NewFile file) {
    // After EINTR the descriptor is gone all the same on Linux.
    if (::close(file.id) != 0 && errno != EINTR) return lastError();
    return {};
}

std::size_t PosixPlatform::spareDescriptors() {
    // Beyond this the descriptors are not counted: a run needs a few dozen.
    constexpr rlim_t kCounted = 4096;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kCounted)
        return SIZE_MAX;
    std::size_t open = 0;
    for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    return static_cast<std::size_t>(limit.rlim_cur) - open;
}

}  // namespace soundpeel
