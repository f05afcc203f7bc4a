// Preloaded into the program under test to make the file system misbehave on
// cue, for failures that cannot be staged for real in a test:
//   SOUNDPEEL_FAULT_READ_BYTES=N     an archive (a file named *.bars) reads as
//                                    if it ended at byte N (it shrank after it
//                                    was measured);
//   SOUNDPEEL_FAULT_READ_ERROR_AT=K  an archive has a bad sector at byte K: a
//                                    read from K on fails with EIO, a read
//                                    across K returns the bytes before K;
//   SOUNDPEEL_FAULT_READ_FILE=NAME   the two above hit only the archive whose
//                                    file name (last path element) is NAME;
//   SOUNDPEEL_FAULT_DISK_BYTES=N     regular files take N bytes in all, then
//                                    every write fails with ENOSPC (a full
//                                    disk);
//   SOUNDPEEL_FAULT_DISK_TAKES_NOTHING=1  with the above, a write that finds
//                                    the disk full returns 0 instead (a
//                                    device that takes nothing and tells no
//                                    error).
//   SOUNDPEEL_FAULT_CLOSE=NAME       closing a regular file whose name (last
//                                    path element) is NAME fails with EIO
//                                    after the file was closed (a late write
//                                    failure that only the close reports, as
//                                    on a network file system).
//   SOUNDPEEL_FAULT_THREADS=N        N threads can be started, then every
//                                    start fails with EAGAIN (a limit on the
//                                    number of processes or tasks); each
//                                    start is logged as "thread 0" or
//                                    "thread 11" (see SOUNDPEEL_FAULT_LOG);
//   SOUNDPEEL_FAULT_ALLOC_AFTER_CREATES=N  once N files have been created
//                                    exclusively (O_CREAT | O_EXCL, as every
//                                    piece is), the next allocation through
//                                    operator new fails, once (memory that
//                                    ran short for a moment); N >= 1;
//   SOUNDPEEL_FAULT_ALLOC_AFTER_LISTING=1  once a folder has been listed to
//                                    its end (readdir), the next allocation
//                                    through operator new fails, once (memory
//                                    that ran short right after the input
//                                    folder was listed);
//   SOUNDPEEL_FAULT_SLOW_WRITE_US=U  a write to a regular file writes half of
//                                    its bytes, waits U microseconds, then
//                                    writes the rest (a slow disk, with a
//                                    piece half written for a while);
//   SOUNDPEEL_FAULT_SLOW_READ_US=U   a read of an archive waits U
//                                    microseconds first (a slow disk); each
//                                    such read is logged as "read 0" (see
//                                    SOUNDPEEL_FAULT_LOG);
//   SOUNDPEEL_FAULT_NO_KERNEL_COPY=1 copy_file_range fails with EXDEV (files
//                                    on two file systems, or a kernel that
//                                    cannot copy between them); without it,
//                                    a copy meets the faults above as a read
//                                    of the archive and a write would;
//   SOUNDPEEL_FAULT_RAISE=SIG:EVENT:N  the Nth (from 1) read of an archive
//                                    (EVENT "read"), exclusive create of a
//                                    file ("create") or mkdir ("mkdir")
//                                    first sends signal number SIG to the
//                                    process, then, when the calling thread
//                                    holds SIG off and another thread is to
//                                    take it, waits until one has, and goes
//                                    on (a stop that comes at just that
//                                    point, on whichever thread the event is);
// and plants the bugs that the program's confinement must stop:
//   SOUNDPEEL_FAULT_CREATE_FILE=NAME the creation of the file NAME in a folder
//   SOUNDPEEL_FAULT_CREATE_AS=PATH   creates PATH instead, relative to the
//                                    same folder (a name that climbed out);
//   SOUNDPEEL_FAULT_OPEN_FILE=NAME   the opening for reading of a file whose
//   SOUNDPEEL_FAULT_OPEN_AS=PATH     last path element is NAME opens PATH;
//   SOUNDPEEL_FAULT_CONNECT_PORT=N   at the first file creation, a TCP connect
//                                    to 127.0.0.1:N;
//   SOUNDPEEL_FAULT_SIGNAL_PID=P     at the first file creation, SIGURG sent
//                                    to process P;
//   SOUNDPEEL_FAULT_WORKER_CREATE=PATH
//                                    each thread other than the main one, at
//                                    its first write to a file, first tries
//                                    to create PATH;
//   SOUNDPEEL_FAULT_UNLINK=PATH      at the first file creation, PATH removed;
//   SOUNDPEEL_FAULT_RMDIR=PATH       at the first file creation, the folder
//                                    PATH removed;
//   SOUNDPEEL_FAULT_RENAME=FROM:TO   at the first file creation, FROM renamed
//                                    to TO;
//   SOUNDPEEL_FAULT_LINK=FROM:TO     at the first file creation, FROM linked
//                                    as TO (a hard link);
//   SOUNDPEEL_FAULT_TRUNCATE=PATH    at the first file creation, PATH
//                                    truncated to 0 bytes;
//   SOUNDPEEL_FAULT_LOG=PATH         where those tell how they went, one line
//                                    each: "connect 0", "kill 1",
//                                    "worker-create 13", "unlink 13", "rmdir
//                                    13", "rename 18", "link 18", "truncate
//                                    13" (0, or the errno). It is opened as
//                                    the shim is loaded, before the program
//                                    confines itself, and appended to;
// and stands for a limit met at the worst moment:
//   SOUNDPEEL_FAULT_PATH_EMFILE=PATH naming exactly PATH without opening it
//                                    (O_PATH, as the confinement does) fails
//                                    with EMFILE, as if the open files had
//                                    reached their limit just then.
// Reads are cut by file position, not by how much was read before, so one
// read of a whole archive and many reads of its parts, in any order and from
// any thread, meet the fault at the same byte. The disk budget is one atomic
// count that all writing threads draw from.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <utility>

namespace {

long long numberFrom(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::atoll(value) : -1;
}

// Read once, on first use, so that a call that comes before the shim's own
// initialisers ran still sees the settings.
struct Settings {
    long long readEnd = numberFrom("SOUNDPEEL_FAULT_READ_BYTES");
    long long badByte = numberFrom("SOUNDPEEL_FAULT_READ_ERROR_AT");
    const char* onlyFile = std::getenv("SOUNDPEEL_FAULT_READ_FILE");
    long long diskBytes = numberFrom("SOUNDPEEL_FAULT_DISK_BYTES");
    bool diskTakesNothing = numberFrom("SOUNDPEEL_FAULT_DISK_TAKES_NOTHING") > 0;
    const char* closeFails = std::getenv("SOUNDPEEL_FAULT_CLOSE");
    long long threads = numberFrom("SOUNDPEEL_FAULT_THREADS");
    long long allocAfterCreates = numberFrom("SOUNDPEEL_FAULT_ALLOC_AFTER_CREATES");
    long long allocAfterListing = numberFrom("SOUNDPEEL_FAULT_ALLOC_AFTER_LISTING");
    long long slowWriteUs = numberFrom("SOUNDPEEL_FAULT_SLOW_WRITE_US");
    long long slowReadUs = numberFrom("SOUNDPEEL_FAULT_SLOW_READ_US");
    bool noKernelCopy = numberFrom("SOUNDPEEL_FAULT_NO_KERNEL_COPY") > 0;
    const char* raise = std::getenv("SOUNDPEEL_FAULT_RAISE");
    const char* createFile = std::getenv("SOUNDPEEL_FAULT_CREATE_FILE");
    const char* createAs = std::getenv("SOUNDPEEL_FAULT_CREATE_AS");
    const char* openFile = std::getenv("SOUNDPEEL_FAULT_OPEN_FILE");
    const char* openAs = std::getenv("SOUNDPEEL_FAULT_OPEN_AS");
    long long connectPort = numberFrom("SOUNDPEEL_FAULT_CONNECT_PORT");
    long long signalPid = numberFrom("SOUNDPEEL_FAULT_SIGNAL_PID");
    const char* workerCreate = std::getenv("SOUNDPEEL_FAULT_WORKER_CREATE");
    const char* unlinkPath = std::getenv("SOUNDPEEL_FAULT_UNLINK");
    const char* rmdirPath = std::getenv("SOUNDPEEL_FAULT_RMDIR");
    const char* renamePaths = std::getenv("SOUNDPEEL_FAULT_RENAME");
    const char* linkPaths = std::getenv("SOUNDPEEL_FAULT_LINK");
    const char* truncatePath = std::getenv("SOUNDPEEL_FAULT_TRUNCATE");
    const char* pathEmfile = std::getenv("SOUNDPEEL_FAULT_PATH_EMFILE");
    const char* logPath = std::getenv("SOUNDPEEL_FAULT_LOG");
};

const Settings& settings() {
    static const Settings loaded;
    return loaded;
}

std::atomic<long long>& diskLeft() {
    static std::atomic<long long> left{settings().diskBytes};
    return left;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Opened while the shim is loaded, before the program can confine itself:
// a descriptor already open may still be written to.
int logFd() {
    static const int fd = [] {
        const char* path = settings().logPath;
        using Open = int (*)(const char*, int, ...);
        return path ? next<Open>("open")(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

__attribute__((constructor)) void openLog() { logFd(); }

// Logs "what error": 0, or the error number.
void logError(const char* what, int error) {
    static const auto realWrite = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s %d\n", what, error);
    if (logFd() >= 0 && n > 0) (void)!realWrite(logFd(), line, static_cast<std::size_t>(n));
}

// Logs how a call went that returned `result`, -1 with errno set on failure.
void logOutcome(const char* what, int result) { logError(what, result < 0 ? errno : 0); }

// "FROM:TO" as two paths; false when there is no colon or a path is too long.
struct PathPair {
    char from[PATH_MAX] = "";
    const char* to = "";
};

bool splitPair(const char* value, PathPair& pair) {
    const char* colon = std::strchr(value, ':');
    const auto length = colon ? static_cast<std::size_t>(colon - value) : 0;
    if (!colon || length >= sizeof pair.from) return false;
    std::memcpy(pair.from, value, length);
    pair.from[length] = '\0';
    pair.to = colon + 1;
    return true;
}

// What a steered bug would do to the files it may not change: remove,
// rename, link or truncate them.
void probePaths() {
    const Settings& s = settings();
    if (s.unlinkPath) logOutcome("unlink", ::unlink(s.unlinkPath));
    if (s.rmdirPath) logOutcome("rmdir", ::rmdir(s.rmdirPath));
    PathPair pair;
    if (s.renamePaths && splitPair(s.renamePaths, pair)) logOutcome("rename", ::rename(pair.from, pair.to));
    if (s.linkPaths && splitPair(s.linkPaths, pair)) logOutcome("link", ::link(pair.from, pair.to));
    if (s.truncatePath) logOutcome("truncate", ::truncate(s.truncatePath, 0));
}

// What a steered bug in the program would try once it runs: reach a port on
// this machine, signal a process outside the run, change files.
void probeOnce() {
    static std::atomic<bool> done{false};
    const Settings& s = settings();
    const bool pathProbes = s.unlinkPath || s.rmdirPath || s.renamePaths || s.linkPaths || s.truncatePath;
    if ((s.connectPort < 0 && s.signalPid < 0 && !pathProbes) || done.exchange(true)) return;
    probePaths();
    if (s.connectPort >= 0) {
        const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(s.connectPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        logOutcome("connect", ::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to));
        ::close(sock);
    }
    if (s.signalPid >= 0) logOutcome("kill", ::kill(static_cast<pid_t>(s.signalPid), SIGURG));
}

void probeFromWorker() {
    const char* path = settings().workerCreate;
    if (!path || ::gettid() == ::getpid()) return;
    thread_local bool done = false;
    if (std::exchange(done, true)) return;
    using Open = int (*)(const char*, int, ...);
    const int fd = next<Open>("open")(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    logOutcome("worker-create", fd);
    if (fd >= 0) ::close(fd);
}

const char* lastElement(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool isRegularFile(int fd) {
    struct stat st {};
    return fd > 2 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The path of an open file, empty when it cannot be read.
struct OpenPath {
    char text[PATH_MAX] = "";
    std::size_t size = 0;
    const char* lastElement() const {
        const char* slash = std::strrchr(text, '/');
        return slash ? slash + 1 : text;
    }
};

OpenPath pathOf(int fd) {
    OpenPath path;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path.text, sizeof path.text - 1);
    path.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    path.text[path.size] = '\0';
    return path;
}

void sleepFor(long long microseconds) {
    timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000 * 1000)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool isArchive(const OpenPath& path) {
    return path.size >= 5 && std::memcmp(path.text + path.size - 5, ".bars", 5) == 0;
}

bool isFaultyArchive(int fd) {
    const Settings& s = settings();
    if ((s.readEnd < 0 && s.badByte < 0) || !isRegularFile(fd)) return false;
    const OpenPath path = pathOf(fd);
    if (!isArchive(path)) return false;
    return !s.onlyFile || std::strcmp(path.lastElement(), s.onlyFile) == 0;
}

// The events SOUNDPEEL_FAULT_RAISE counts.
enum class Event { read, create, mkdir };

// Sends the signal of SOUNDPEEL_FAULT_RAISE when this is its Nth event.
void raiseAt(Event event) {
    struct Raise {
        int signal = 0;
        Event event = Event::read;
        long long nth = -1;
    };
    static const Raise planned = [] {
        Raise r;
        const char* value = settings().raise;
        char name[16] = "";
        long long signal = 0;
        if (!value || std::sscanf(value, "%lld:%15[a-z]:%lld", &signal, name, &r.nth) != 3) return Raise{};
        r.signal = static_cast<int>(signal);
        r.event = std::strcmp(name, "create") == 0  ? Event::create
                  : std::strcmp(name, "mkdir") == 0 ? Event::mkdir
                                                    : Event::read;
        return r;
    }();
    static std::atomic<long long> seen{0};
    if (planned.signal == 0 || event != planned.event) return;
    if (seen.fetch_add(1) + 1 != planned.nth) return;
    ::kill(::getpid(), planned.signal);
    // A thread that does not hold the signal off has it handled before kill
    // returns. One that does (a worker) would otherwise go on at once, while
    // the thread that takes the signal may not run its handler until later:
    // the stop would come at no fixed point. A signal pending for the process
    // shows here until a thread takes it; the yields only bound the wait,
    // should every thread hold it off.
    sigset_t pending;
    for (int yields = 0; yields < (1 << 24); ++yields) {
        if (::sigpending(&pending) != 0 || !::sigismember(&pending, planned.signal)) return;
        ::sched_yield();
    }
}

// A read of an archive: slowed, logged and counted, as the settings say.
void readingArchive(int fd) {
    const Settings& s = settings();
    if ((s.slowReadUs < 0 && !s.raise) || !isRegularFile(fd) || !isArchive(pathOf(fd))) return;
    raiseAt(Event::read);
    if (s.slowReadUs < 0) return;
    logOutcome("read", 0);
    sleepFor(s.slowReadUs);
}

bool closeFails(int fd) {
    const char* name = settings().closeFails;
    return name && isRegularFile(fd) && std::strcmp(pathOf(fd).lastElement(), name) == 0;
}

// How many of `n` bytes read at `offset` the fault lets through: all of them
// before the fault, those before it for a read across it, none for a read
// past the end, and nullopt (EIO) for a read from the bad byte on.
std::optional<std::size_t> allowedRead(long long offset, std::size_t n) {
    const Settings& s = settings();
    if (s.readEnd >= 0 && offset >= s.readEnd) return 0;
    if (s.badByte >= 0 && offset >= s.badByte) return std::nullopt;
    long long stop = std::numeric_limits<long long>::max();
    if (s.readEnd >= 0) stop = std::min(stop, s.readEnd);
    if (s.badByte >= 0) stop = std::min(stop, s.badByte);
    return std::min<unsigned long long>(n, static_cast<unsigned long long>(stop - offset));
}

// Runs `real` on as many of the `n` bytes asked for at position `offset()` as
// the fault lets through (the position is only looked up for faulty archives).
template <class Offset, class Read>
ssize_t readAt(int fd, Offset offset, std::size_t n, Read real) {
    if (!isFaultyArchive(fd)) return real(n);
    const long long at = offset();
    if (at < 0) return real(n);
    const std::optional<std::size_t> allowed = allowedRead(at, n);
    if (!allowed) {
        errno = EIO;
        return -1;
    }
    return *allowed == 0 ? 0 : real(*allowed);
}

// Takes up to `n` bytes from what is left of the disk: all of them while
// enough is left, then the rest, then none.
std::size_t takeDisk(std::size_t n) {
    std::atomic<long long>& left = diskLeft();
    long long now = left.load();
    long long take = 0;
    do {
        take = std::min(now, static_cast<long long>(n));
    } while (!left.compare_exchange_weak(now, now - take));
    return static_cast<std::size_t>(take);
}

// Runs `real` with the byte count that the disk has room for; what the real
// write did not use goes back to the budget.
template <class Write>
ssize_t writeWithin(int fd, std::size_t n, Write real) {
    probeFromWorker();
    if (settings().diskBytes < 0 || n == 0 || !isRegularFile(fd)) return real(n);
    const std::size_t granted = takeDisk(n);
    if (granted == 0) {
        if (settings().diskTakesNothing) return 0;
        errno = ENOSPC;
        return -1;
    }
    const ssize_t done = real(granted);
    const std::size_t used = done > 0 ? static_cast<std::size_t>(done) : 0;
    if (used < granted) diskLeft() += static_cast<long long>(granted - used);
    return done;
}

// Counts the exclusive creates that succeeded; the one that reaches the
// setting arms the failure of the next allocation.
std::atomic<long long> createsMade{0};
std::atomic<bool> allocationFails{false};

void countCreate(int fd, int flags) {
    if (fd < 0 || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) return;
    const long long after = settings().allocAfterCreates;
    if (after > 0 && createsMade.fetch_add(1) + 1 == after) allocationFails.store(true);
}

void listingEnded() {
    if (settings().allocAfterListing > 0) allocationFails.store(true);
}

bool allocationFailsNow() { return allocationFails.load(std::memory_order_relaxed) && allocationFails.exchange(false); }

// Writes the first half, waits, then the rest; a failure of the second part
// leaves the first as a short write, as the kernel would. real(done, m)
// writes m bytes, from byte `done` of those asked for.
template <class Write>
ssize_t writeSlowly(int fd, std::size_t n, Write real) {
    if (settings().slowWriteUs <= 0 || n < 2 || !isRegularFile(fd)) return real(0, n);
    const ssize_t first = real(0, n / 2);
    if (first <= 0) return first;
    const int saved = errno;
    sleepFor(settings().slowWriteUs);
    errno = saved;
    const auto done = static_cast<std::size_t>(first);
    const ssize_t rest = real(done, n - done);
    return rest < 0 ? first : first + rest;
}

using New = void* (*)(std::size_t);
using NewNoThrow = void* (*)(std::size_t, const std::nothrow_t&);
using NewAligned = void* (*)(std::size_t, std::align_val_t);

void* allocate(New real, std::size_t n) {
    if (allocationFailsNow()) throw std::bad_alloc();
    return real(n);
}

// The mode is there only when the flags create a file.
mode_t modeOf(int flags, std::va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The path an open of `path` opens instead, or nullptr (errno set) when it
// fails. O_PATH only names a file (to the confinement, say) without reading
// it.
const char* steeredOpen(const char* path, int flags) {
    const Settings& s = settings();
    if ((flags & O_PATH) && s.pathEmfile && std::strcmp(path, s.pathEmfile) == 0) {
        errno = EMFILE;
        return nullptr;
    }
    if (s.openFile && s.openAs && !(flags & (O_PATH | O_CREAT)) && std::strcmp(lastElement(path), s.openFile) == 0)
        return s.openAs;
    return path;
}

}  // namespace

// Every form of operator new; the program's containers, strings and objects
// all come through these (malloc itself is left alone, so that the
// dynamic loader and the sanitizers' own start-up are untouched).
void* operator new(std::size_t n) {
    static const auto real = next<New>("_Znwm");
    return allocate(real, n);
}

void* operator new[](std::size_t n) {
    static const auto real = next<New>("_Znam");
    return allocate(real, n);
}

void* operator new(std::size_t n, const std::nothrow_t& tag) noexcept {
    static const auto real = next<NewNoThrow>("_ZnwmRKSt9nothrow_t");
    return allocationFailsNow() ? nullptr : real(n, tag);
}

void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
    static const auto real = next<NewNoThrow>("_ZnamRKSt9nothrow_t");
    return allocationFailsNow() ? nullptr : real(n, tag);
}

void* operator new(std::size_t n, std::align_val_t alignment) {
    static const auto real = next<NewAligned>("_ZnwmSt11align_val_t");
    if (allocationFailsNow()) throw std::bad_alloc();
    return real(n, alignment);
}

void* operator new[](std::size_t n, std::align_val_t alignment) {
    static const auto real = next<NewAligned>("_ZnamSt11align_val_t");
    if (allocationFailsNow()) throw std::bad_alloc();
    return real(n, alignment);
}

// Exclusive creates are also counted, for the allocation that fails after
// them.
template <class Real>
int openAt(Real real, int dirFd, const char* path, int flags, mode_t mode) {
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) raiseAt(Event::create);
    if (flags & O_CREAT) {
        probeOnce();
        const Settings& s = settings();
        if (s.createFile && s.createAs && std::strcmp(path, s.createFile) == 0) path = s.createAs;
    }
    const int fd = real(dirFd, path, flags, mode);
    countCreate(fd, flags);
    return fd;
}

extern "C" {

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    path = steeredOpen(path, flags);
    return path ? real(path, flags, mode) : -1;
}

// What a fortified build calls for an open whose flags it cannot see.
int __open_2(const char* path, int flags) {
    static const auto real = next<int (*)(const char*, int)>("__open_2");
    path = steeredOpen(path, flags);
    return path ? real(path, flags) : -1;
}

int openat(int dirFd, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAt(real, dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAt(real, dirFd, path, flags, mode);
}

ssize_t read(int fd, void* buf, std::size_t n) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    return readAt(
        fd, [&] { return ::lseek(fd, 0, SEEK_CUR); }, n, [&](std::size_t k) { return real(fd, buf, k); });
}

dirent* readdir(DIR* dir) {
    static const auto real = next<dirent* (*)(DIR*)>("readdir");
    dirent* entry = real(dir);
    if (!entry) listingEnded();
    return entry;
}

dirent64* readdir64(DIR* dir) {
    static const auto real = next<dirent64* (*)(DIR*)>("readdir64");
    dirent64* entry = real(dir);
    if (!entry) listingEnded();
    return entry;
}

int mkdir(const char* path, mode_t mode) {
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    raiseAt(Event::mkdir);
    return real(path, mode);
}

ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
    readingArchive(fd);
    return readAt(
        fd, [&] { return offset; }, n, [&](std::size_t k) { return real(fd, buf, k, offset); });
}

ssize_t pread64(int fd, void* buf, std::size_t n, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, off64_t)>("pread64");
    readingArchive(fd);
    return readAt(
        fd, [&] { return offset; }, n, [&](std::size_t k) { return real(fd, buf, k, offset); });
}

// What a fortified build calls when it knows the size of the buffer.
ssize_t __read_chk(int fd, void* buf, std::size_t n, std::size_t bufSize) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, std::size_t)>("__read_chk");
    return readAt(
        fd, [&] { return ::lseek(fd, 0, SEEK_CUR); }, n, [&](std::size_t k) { return real(fd, buf, k, bufSize); });
}

ssize_t __pread64_chk(int fd, void* buf, std::size_t n, off64_t offset, std::size_t bufSize) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, off64_t, std::size_t)>("__pread64_chk");
    readingArchive(fd);
    return readAt(
        fd, [&] { return offset; }, n, [&](std::size_t k) { return real(fd, buf, k, offset, bufSize); });
}

ssize_t __pread_chk(int fd, void* buf, std::size_t n, off_t offset, std::size_t bufSize) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, off_t, std::size_t)>("__pread_chk");
    readingArchive(fd);
    return readAt(
        fd, [&] { return offset; }, n, [&](std::size_t k) { return real(fd, buf, k, offset, bufSize); });
}

ssize_t write(int fd, const void* buf, std::size_t n) {
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    return writeWithin(fd, n, [&](std::size_t k) {
        return writeSlowly(
            fd, k, [&](std::size_t done, std::size_t m) { return real(fd, static_cast<const char*>(buf) + done, m); });
    });
}

// A read of the archive and a write of the new file in one: each part of it
// meets the faults that part would. The kernel moves both positions on, so
// each part of a slow write goes on from where the last one ended.
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, std::size_t n, unsigned flags) {
    static const auto real = next<ssize_t (*)(int, off64_t*, int, off64_t*, std::size_t, unsigned)>("copy_file_range");
    if (settings().noKernelCopy) {
        errno = EXDEV;
        return -1;
    }
    readingArchive(in);
    const auto position = [&]() -> long long { return inAt ? *inAt : ::lseek(in, 0, SEEK_CUR); };
    return readAt(in, position, n, [&](std::size_t k) {
        return writeWithin(out, k, [&](std::size_t granted) {
            return writeSlowly(out, granted,
                               [&](std::size_t, std::size_t m) { return real(in, inAt, out, outAt, m, flags); });
        });
    });
}

ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
    return writeWithin(fd, n, [&](std::size_t k) { return real(fd, buf, k, offset); });
}

ssize_t pwrite64(int fd, const void* buf, std::size_t n, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64");
    return writeWithin(fd, n, [&](std::size_t k) { return real(fd, buf, k, offset); });
}

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    const bool fails = closeFails(fd);
    const int closed = real(fd);
    if (closed != 0 || !fails) return closed;
    errno = EIO;
    return -1;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = next<Create>("pthread_create");
    static std::atomic<long long> left{settings().threads};
    if (settings().threads < 0) return real(thread, attr, start, arg);
    const int error = left.fetch_sub(1) <= 0 ? EAGAIN : real(thread, attr, start, arg);
    logError("thread", error);
    return error;
}

}  // extern "C"
