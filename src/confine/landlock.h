#pragma once

#include <cstdint>

#include "confine/landlock_abi.h"

namespace soundpeel {

// The Landlock ABI version of the running kernel: 0 when it has no Landlock
// or has it disabled.
int landlockAbi();

// A ruleset being put together: what it handles, and the rules that allow
// some of that beneath given files and folders. Every call is best effort;
// `failed` tells whether any of them went wrong, so that a ruleset that
// would deny more than meant is never applied.
class Ruleset {
public:
    explicit Ruleset(const LandlockRights& handled);
    ~Ruleset();
    Ruleset(const Ruleset&) = delete;
    Ruleset& operator=(const Ruleset&) = delete;

    // Allows `access` (as far as the ruleset handles it) on the file or
    // beneath the folder that `pathFd`, an O_PATH descriptor, stands for.
    void allow(int pathFd, std::uint64_t access);
    // Confines the calling thread, and the threads it starts from now on, to
    // the ruleset, on top of what confines it already; with `everyThread`,
    // every other thread of the process as well, at once (Landlock ABI 8).
    // False when the kernel refused, or the ruleset was not put together in
    // full.
    bool restrictSelf(bool everyThread = false);

    bool failed() const { return fd_ < 0 || failed_; }

private:
    LandlockRights handled_;
    int fd_;
    bool failed_ = false;
};

}  // namespace soundpeel
