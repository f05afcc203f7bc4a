#include <malloc.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <new>

#include "confine/confinement.h"
#include "interrupts/interrupts.h"
#include "interrupts/stop.h"
#include "main/batch_driver.h"
#include "main/report.h"
#include "names/keyed_identity.h"
#include "platform/heap.h"
#include "platform/posix_platform.h"

namespace {

// The first exception thrown in a static build has the unwinder sort its
// tables of frames, some 45 KiB that it keeps. Sorted here, they are part of
// every run: the first to throw is otherwise a worker whose memory ran
// short, and the run that then goes on alone would need more than one CPU.
[[gnu::noinline]] void sortUnwindTables() {
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
}

// So that the memory a run needs depends on its archives alone, not on how
// many threads took their turns or which one threw first.
void setUpHeap() {
    // Each thread that allocates would get a malloc arena of its own, which
    // reserves 64 MiB of address space that a limit on it counts in full.
    // The workers allocate little (the tallies of what they read, the
    // objects of the files they write), so the one arena of the main thread
    // serves them all.
    ::mallopt(M_ARENA_MAX, 1);
    // Large blocks (an archive's lists) are mapped on their own and given
    // back whole when freed. Left to itself, the C library raises this bound
    // each time such a block is freed, and an archive's lists made again
    // after a first try (see the driver) would then come from the heap,
    // where what was freed leaves holes, and need more than they did at first.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(soundpeel::kMappedBlocksFrom));
    sortUnwindTables();
}

}  // namespace

int main(int argc, char** argv) {
    // The one stop of the run: the signal handlers and the report ask it,
    // the run hands it down to all its work.
    soundpeel::Stop stop;
    // Before any other thread is started, so that none ever runs without
    // the handlers.
    soundpeel::catchInterrupts(stop);
    setUpHeap();
    // A file-size limit must fail the write it stops, not end the run.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::span<const char* const> args(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    soundpeel::PosixPlatform platform;
    soundpeel::Confinement confinement;
    soundpeel::Report report(std::cout, stop);
    auto status = soundpeel::ExitStatus::archiveUnreadable;
    bool memoryShort = false;
    // Entry names are hashed with a key drawn for the run, which crafted
    // names must not be able to guess; without one the run cannot start.
    const bool keyDrawn = !soundpeel::startRunKey();
    try {
        if (keyDrawn)
            status = soundpeel::runProgram(args, report, platform, stop, {.confinement = &confinement});
        else
            report.noRandomBytes();
    } catch (const std::bad_alloc&) {
        // What an archive's work needs is caught there; what gets here is
        // needed before any archive (the list of a folder's archives, the
        // confinement): the run cannot start without it.
        memoryShort = true;
        report.notEnoughMemory();
        status = soundpeel::finalStatus(soundpeel::ExitStatus::archiveUnreadable, stop, report.failed());
    }
    // A run asked to stop by a signal, by its report's reader going away too,
    // ends by that signal, as it would have at once without the handlers:
    // whoever started it sees the status they always saw.
    if (status == soundpeel::ExitStatus::interrupted) soundpeel::endBySignal(stop.signal());
    // The report is where failures are told; when it is lost, this is the
    // one place left to say so (with strerror, which needs no memory).
    if (report.failed()) {
        std::cerr << "soundpeel: cannot write the report: " << std::strerror(report.failure().value()) << '\n';
        if (memoryShort) std::cerr << "soundpeel: not enough memory\n";
        if (!keyDrawn) std::cerr << "soundpeel: cannot get random bytes from the system\n";
    }
    return static_cast<int>(status);
}
