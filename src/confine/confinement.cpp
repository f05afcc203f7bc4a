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
    pathless_ = std::make_unique<Ruleset>(handled);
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
            // Handles every right and allows none. Should the kernel refuse,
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
