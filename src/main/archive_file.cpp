#include "archive_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <string>

namespace soundpeel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Memory the kernel could hand out now without swapping (MemAvailable), or
// no limit when that cannot be read. Linux grants far more than it can back,
// and touching memory it cannot back ends the process; asking first turns
// that into an answer.
std::uint64_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024;
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

ArchiveFile::ArchiveFile(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it has
    // no effect on reading a regular file, and is dropped right after.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) return;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return;
    size_ = end;
}

ArchiveFile::~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t ArchiveFile::readInto(std::span<char> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::read(fd_, into.data() + done, into.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

ArchiveBuffer::~ArchiveBuffer() { release(); }

void ArchiveBuffer::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

std::optional<std::span<char>> ArchiveBuffer::take(std::int64_t size) {
    if (size == 0) return std::span<char>();
    const auto wanted = static_cast<std::uint64_t>(size);
    if (wanted <= capacity_) return std::span<char>(data_, wanted);

    release();
    if (wanted > SIZE_MAX / 2 || wanted > availableMemory()) return std::nullopt;
    const std::size_t capacity = (wanted + kHugePage - 1) / kHugePage * kHugePage;
    // Huge pages only back whole, aligned 2 MiB ranges: map one page more
    // and trim the ends so the buffer starts on such a boundary.
    void* map = ::mmap(nullptr, capacity + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return std::nullopt;
    char* const base = static_cast<char*>(map);
    const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    if (head > 0) ::munmap(base, head);
    ::munmap(base + head + capacity, kHugePage - head);
    data_ = base + head;
    capacity_ = capacity;
    ::madvise(data_, capacity_, MADV_HUGEPAGE);
    return std::span<char>(data_, wanted);
}

}  // namespace soundpeel
