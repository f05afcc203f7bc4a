#include "confine/confinement.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "confine/confinement_plan.h"
#include "confine/landlock.h"

#ifdef SOUNDPEEL_SANITIZED
#include <link.h>
#endif

namespace soundpeel {
namespace {

// Opens paths only to name them in rules, as typed and following links: an
// archive that is a link to one elsewhere gets its rule on the file it
// reaches. Remembers whether an open failed for want of descriptors or
// memory, which would leave out a rule the run needs.
class PathOpener {
public:
    // -1 when the path cannot be opened.
    int open(const std::string& path, int flags = 0) {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | flags);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) shortOfResources_ = true;
        return fd;
    }
    bool shortOfResources() const { return shortOfResources_; }

private:
    bool shortOfResources_ = false;
};

#ifdef SOUNDPEEL_SANITIZED
// A sanitizer lists the process's threads and maps from /proc/self when it
// checks for leaks at exit, and reads the program and its libraries to name
// the functions of a report: allowed, for reading only, in sanitized builds
// alone, so that what they find after the run is confined is still told in
// full. A rule is attached to an inode, and for a /proc entry the kernel
// makes a new inode each time it looks the entry up again after dropping it
// from its cache: its descriptor stays open while the run lasts, which keeps
// the entry, and its rule, in place.
template <class Allow>
void allowSanitizerReads(PathOpener& opener, Allow&& allow, std::vector<int>& held) {
    if (const int fd = opener.open("/proc/self", O_DIRECTORY); fd >= 0) {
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
        const int fd = opener.open(module);
        if (fd < 0) continue;
        allow(fd, LANDLOCK_ACCESS_FS_READ_FILE);
        ::close(fd);
    }
}
#endif

// Rules for the archives, each allowed to be read. A rule takes an open and
// two calls to the kernel, some 3 microseconds. The kernel adds the rules of
// a ruleset one at a time: on 15 CPUs, eight threads put the rules of 2,000
// archives together no faster than this one alone (5.3 to 6.7 ms against
// 5.3 to 6.5), so this one does. Whether an open ran short of descriptors or
// memory.
template <class Allow>
bool allowArchives(PathOpener& opener, const std::vector<std::string>& archives, Allow&& allow) {
    for (const std::string& archive : archives) {
        // What cannot be opened now gets no rule: the run cannot open it either.
        const int fd = opener.open(archive);
        if (fd < 0) continue;
        allow(fd, kReadRights);
        ::close(fd);
    }
    return opener.shortOfResources();
}

// The narrowed layer each thread has taken on, so that none takes it twice.
thread_local const Ruleset* tKeptUpWith = nullptr;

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
    handled_ = handledRights(abi);

    PathOpener opener;
    const std::string holder = subfolderHolder(baseOutputDir);
    const int holderFd = opener.open(holder, O_DIRECTORY);
    const WriteSteps steps = planWriteSteps(holder, holderFd >= 0 || errno != ENOENT);
    Ruleset now(*handled_);
    // The layer that narrows writing once the folder is there handles
    // writing alone: what may be read, and the rest, the first layer keeps.
    std::unique_ptr<Ruleset> later;
    if (!steps.then.empty()) later = std::make_unique<Ruleset>(LandlockRights{.fs = handled_->fs & kWriteRights});
    const auto allow = [&](int fd, std::uint64_t access) { now.allow(fd, access); };

    const bool archivesShort = allowArchives(opener, archives, allow);
#ifdef SOUNDPEEL_SANITIZED
    allowSanitizerReads(opener, allow, held_);
#endif
    const int writeRoot = steps.then.empty() ? holderFd : opener.open(steps.first, O_DIRECTORY);
    if (writeRoot >= 0) now.allow(writeRoot, kWriteRights);
    if (writeRoot >= 0) ::close(writeRoot);
    if (holderFd >= 0 && holderFd != writeRoot) ::close(holderFd);

    // A rule left out for want of descriptors or memory would deny the run
    // what it would do unconfined: then it stays as it is.
    if (archivesShort || opener.shortOfResources() || !now.restrictSelf()) {
        closeAll(held_);
        handled_.reset();
        return;
    }
    if (later && !later->failed()) {
        narrowed_ = std::move(later);
        narrowedRoot_ = steps.then;
        narrowsEveryThread_ = abi >= 8;
    }
}

void Confinement::outputFolderReady() {
    if (!narrowed_) return;
    std::unique_ptr<Ruleset> ruleset = std::move(narrowed_);
    // Made a moment ago; when it is gone again, writing stays where it was.
    const int root = PathOpener().open(narrowedRoot_, O_DIRECTORY);
    if (root < 0) return;
    ruleset->allow(root, kWriteRights);
    ::close(root);
    // Each thread that narrows itself waits for every other one before it
    // in the kernel: narrowing them all in one call spares the workers that.
    everyThreadNarrowed_ = narrowsEveryThread_ && ruleset->restrictSelf(true);
    if (!everyThreadNarrowed_ && !ruleset->restrictSelf()) return;
    ready_ = std::move(ruleset);
    tKeptUpWith = ready_.get();
}

void Confinement::keepUp() const {
    if (!ready_ || everyThreadNarrowed_ || tKeptUpWith == ready_.get()) return;
    // Should the kernel refuse, the thread keeps what the run held before
    // the folder was made, which still confines it.
    ready_->restrictSelf();
    tKeptUpWith = ready_.get();
}

}  // namespace soundpeel
