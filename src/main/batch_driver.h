#pragma once

#include <span>

#include "confine/confinement.h"
#include "interrupts/stop.h"
#include "main/command_line.h"
#include "main/exit_status.h"
#include "main/report.h"
#include "platform/platform.h"

namespace soundpeel {

// How a run goes beyond its inputs.
struct RunSettings {
    // Given up before the first archive is opened, when there is one.
    Confinement* confinement = nullptr;
    // In-place progress lines for every tag the scan meets and every slice
    // written. Nothing on the command line or in the environment sets it.
    bool verbose = false;
};

// Processes the archives in list order and reports the run as one that took
// them one by one would: the same lines, the same files, the same status,
// on any number of CPUs. Each archive passes the stages of one ordered
// pipeline: opened here, in order; scanned on a worker; its folder step and
// its lines so far, in order; its files, on a worker; the rest of its lines,
// in order. With one CPU the same stages run here, one archive after the
// other. A large archive that other archives would not keep the other
// workers busy beside is fed alone, with every worker to help it. The run
// ends at the first archive that cannot be opened, whose lists do not fit in
// memory or whose output folder cannot be had, and once `stop` is asked (by
// a signal, or by the report once it cannot be written): then no further
// archive is begun and no further file is made, every file made is
// finished, and every piece that failed is told. Memory that runs short
// outside an archive's work throws std::bad_alloc.
ExitStatus runBatch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop,
                    const RunSettings& settings = {});

// The whole program: the command line, then the batch, reported on `report`.
// A run that a signal asked to stop, at any point, ends with
// ExitStatus::interrupted, and the process is to end by that signal
// (stop.signal()).
ExitStatus runProgram(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                      const RunSettings& settings = {});

}  // namespace soundpeel
