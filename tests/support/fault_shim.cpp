// Preloaded into the program under test to make the file system misbehave on
// cue, for failures that cannot be staged for real in a test:
//   SOUNDPEEL_FAULT_DISK_BYTES=N  regular files take N bytes in all, then
//                                 every write fails with ENOSPC (a full disk);
//   SOUNDPEEL_FAULT_READ_BYTES=N  reads of archives (files named *.bars) end
//                                 after N bytes in all (an archive that shrank
//                                 after it was measured).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long long budgetFrom(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::atoll(value) : -1;
}

bool isRegularFile(int fd) {
    struct stat st {};
    return fd > 2 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool isArchive(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target);
    return n >= 5 && std::memcmp(target + n - 5, ".bars", 5) == 0;
}

long long diskLeft = budgetFrom("SOUNDPEEL_FAULT_DISK_BYTES");
long long readLeft = budgetFrom("SOUNDPEEL_FAULT_READ_BYTES");

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::size_t clamp(std::size_t n, long long& left) {
    if (left < 0 || static_cast<long long>(n) <= left) {
        if (left >= 0) left -= static_cast<long long>(n);
        return n;
    }
    const auto allowed = static_cast<std::size_t>(left);
    left = 0;
    return allowed;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, std::size_t n) {
    static auto realWrite = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    if (diskLeft >= 0 && n > 0 && isRegularFile(fd)) {
        n = clamp(n, diskLeft);
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
    }
    return realWrite(fd, buf, n);
}

extern "C" ssize_t read(int fd, void* buf, std::size_t n) {
    static auto realRead = next<ssize_t (*)(int, void*, std::size_t)>("read");
    if (readLeft >= 0 && isRegularFile(fd) && isArchive(fd)) n = clamp(n, readLeft);
    return n == 0 ? 0 : realRead(fd, buf, n);
}

extern "C" ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) {
    static auto realPread = next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
    if (readLeft >= 0 && isRegularFile(fd) && isArchive(fd)) n = clamp(n, readLeft);
    return n == 0 ? 0 : realPread(fd, buf, n, offset);
}
