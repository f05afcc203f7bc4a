/*
 * Wraps the Landlock system calls. A ruleset is created, given its rules, then applied; one failed
 * step sticks and keeps it from being applied.
 */
#include "confine/landlock.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace soundpeel {
namespace {

// struct landlock_path_beneath_attr, packed as the kernel has it.
struct __attribute__((packed)) PathBeneath {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};

int createRuleset(const LandlockRights* handled, std::size_t size, std::uint32_t flags) {
    return static_cast<int>(::syscall(SYS_landlock_create_ruleset, handled, size, flags));
}

}  // namespace

int landlockAbi() {
    // This flag asks for the version and creates no ruleset; an error, -1, becomes 0.
    const int abi = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? abi : 0;
}

Ruleset::Ruleset(const LandlockRights& handled)
    : handled_(handled), fd_(createRuleset(&handled_, sizeof handled_, 0)) {}

Ruleset::~Ruleset() {
    if (fd_ >= 0) ::close(fd_);
}

void Ruleset::allow(int pathFd, std::uint64_t access) {
    // The kernel refuses a rule that names rights the ruleset does not handle, or none at all, so
    // the access is masked and an empty rule skipped.
    const PathBeneath rule{access & handled_.fs, pathFd};
    if (failed() || rule.allowedAccess == 0) return;
    if (::syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) failed_ = true;
}

bool Ruleset::restrictSelf(bool everyThread) {
    const std::uint32_t flags = everyThread ? LANDLOCK_RESTRICT_SELF_TSYNC : 0;
    return !failed() && ::syscall(SYS_landlock_restrict_self, fd_, flags) == 0;
}

}  // namespace soundpeel
