#pragma once

#include <span>

#include "confine/confinement.h"
#include "interrupts/stop.h"
#include "main/command_line.h"
#include "main/exit_status.h"
#include "main/report.h"
#include "platform/platform.h"

namespace soundpeel {

// When true, the scan and the writing show in-place progress lines. Nothing
// on the command line or in the environment sets it.
extern bool VERBOSE;

// Processes the archives one after the other and reports the run; ends at
// the first archive that cannot be opened or read into memory, or whose
// output folder cannot be had, and once `stop` is asked (by a signal, or by
// the report, once it cannot be written): then within the segment each
// thread reads and the file each one writes, with every piece that failed
// before told. With a confinement, the run gives up what it does not need
// before the first archive is opened. Memory that runs short outside an
// archive's work throws std::bad_alloc.
ExitStatus runBatch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop,
                    Confinement* confinement = nullptr);

// The whole program: the command line, then the batch, reported on `report`.
// A run that a signal asked to stop, at any point, ends with
// ExitStatus::interrupted, and the process is to end by that signal
// (stop.signal()).
ExitStatus runProgram(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                      Confinement* confinement = nullptr);

}  // namespace soundpeel
