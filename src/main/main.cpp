#include <csignal>
#include <iostream>
#include <new>

#include "batch_driver.h"
#include "confinement.h"
#include "posix_platform.h"

int main(int argc, char** argv) {
    // A file-size limit must fail the write it stops, not end the run.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::span<const char* const> args(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    soundpeel::PosixPlatform platform;
    soundpeel::Confinement confinement;
    try {
        return static_cast<int>(soundpeel::runProgram(args, std::cout, platform, &confinement));
    } catch (const std::bad_alloc&) {
        // Only what is built before any archive is touched can get here (the
        // list of a folder's archives, the worker pool): the run cannot
        // start without it.
        return static_cast<int>(soundpeel::ExitStatus::archiveUnreadable);
    }
}
