#include "confinement.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "confinement_plan.h"
#include "landlock.h"

#ifdef SOUNDPEEL_SANITIZED
#include <link.h>
#endif

namespace soundpeel {
namespace {

// What the memory check reads, for reading only. A rule is attached to an
// inode, and the kernel makes a new inode for a /proc entry it looks up again
// after dropping it from its cache; the descriptors of these stay open while
// the run lasts, which keeps the entries, and their rules, in place.
constexpr const char* kMemoryCheckPaths[] = {"/proc/meminfo", "/proc/self/status", "/proc/self/cgroup",
                                             "/proc/self/mountinfo", "/sys/fs/cgroup"};

// Opens `path` as typed, following links, only to name it in a rule: an
// archive that is a link to one elsewhere gets its rule on the file it
// reaches. -1, with errno set, when it cannot be opened.
int openPath(const std::string& path, int flags) { return ::open(path.c_str(), O_PATH | O_CLOEXEC | flags); }

#ifdef SOUNDPEEL_SANITIZED
// A sanitizer lists the process's threads and maps from /proc/self when it
// checks for leaks at exit, and reads the program and its libraries to name
// the functions of a report: allowed, for reading only, in sanitized builds
// alone, so that what they find after the run is confined is still told in
// full.
template <class Allow>
void allowSanitizerReads(Allow&& allow, std::vector<int>& held) {
    if (const int fd = openPath("/proc/self", O_DIRECTORY); fd >= 0) {
        allow(fd, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR);
        held.push_back(fd);
    }
    std::vector<std::string> modules = {"/proc/self/exe"};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* names) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
            return 0;
        },
        &modules);
    for (const std::string& module : modules) {
        const int fd = openPath(module, 0);
        if (fd < 0) continue;
        allow(fd, LANDLOCK_ACCESS_FS_READ_FILE);
        ::close(fd);
    }
}
#endif

void closeAll(std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
    fds.clear();
}

}  // namespace

Confinement::Confinement() = default;

Confinement::~Confinement() { closeAll(held_); }

void Confinement::enter(const std::vector<std::string>& archives, const std::string& baseOutputDir) {
    const int abi = landlockAbi();
    // Landlock asks for it, and the run never needs to gain privileges.
    if (abi < 1 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
    const LandlockRights handled = handledRights(abi);

    const std::string holder = subfolderHolder(baseOutputDir);
    const int holderFd = openPath(holder, O_DIRECTORY);
    const WriteSteps steps = planWriteSteps(holder, holderFd >= 0 || errno != ENOENT);
    Ruleset now(handled);
    std::unique_ptr<Ruleset> later;
    if (!steps.then.empty()) later = std::make_unique<Ruleset>(handled);
    auto pathless = std::make_unique<Ruleset>(handled);
    const auto allowBoth = [&](int fd, std::uint64_t access) {
        now.allow(fd, access);
        if (later) later->allow(fd, access);
    };

    // What cannot be opened now gets no rule: the run cannot open it either.
    for (const std::string& archive : archives) {
        const int fd = openPath(archive, 0);
        if (fd < 0) continue;
        allowBoth(fd, kReadRights);
        ::close(fd);
    }
    for (const char* path : kMemoryCheckPaths) {
        const int fd = openPath(path, 0);
        if (fd < 0) continue;
        allowBoth(fd, kReadRights);
        held_.push_back(fd);
    }
#ifdef SOUNDPEEL_SANITIZED
    allowSanitizerReads(
        [&](int fd, std::uint64_t access) {
            allowBoth(fd, access);
            pathless->allow(fd, access);
        },
        held_);
#endif
    const int writeRoot = steps.then.empty() ? holderFd : openPath(steps.first, O_DIRECTORY);
    if (writeRoot >= 0) now.allow(writeRoot, kWriteRights);
    if (writeRoot >= 0) ::close(writeRoot);
    if (holderFd >= 0 && holderFd != writeRoot) ::close(holderFd);

    if (!now.restrictSelf()) {
        closeAll(held_);
        return;
    }
    if (later && !later->failed()) {
        narrowed_ = std::move(later);
        narrowedRoot_ = steps.then;
    }
    if (!pathless->failed()) pathless_ = std::move(pathless);
}

void Confinement::outputFolderReady() {
    if (!narrowed_) return;
    const std::unique_ptr<Ruleset> ruleset = std::move(narrowed_);
    // Made a moment ago; when it is gone again, writing stays where it was.
    const int root = openPath(narrowedRoot_, O_DIRECTORY);
    if (root < 0) return;
    ruleset->allow(root, kWriteRights);
    ::close(root);
    ruleset->restrictSelf();
}

void Confinement::startThreads(const std::function<void()>& start) {
    if (!pathless_) return start();
    const std::unique_ptr<Ruleset> ruleset = std::move(pathless_);
    std::exception_ptr thrown;
    std::optional<std::thread> starter;
    try {
        starter.emplace([&] {
            // Handles every right and allows none (but what a sanitizer
            // reads, in sanitized builds). Should the kernel refuse,
            // the threads hold what this one does, which is the run's.
            ruleset->restrictSelf();
            try {
                start();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        start();
        return;
    }
    starter->join();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace soundpeel
