#pragma once

#include <span>

#include "command_line.h"
#include "confinement.h"
#include "exit_status.h"
#include "platform.h"
#include "report.h"

namespace soundpeel {

// When true, the scan and the writing show in-place progress lines. Nothing
// on the command line or in the environment sets it.
extern bool VERBOSE;

// Processes the archives one after the other and reports the run; ends at
// the first archive that cannot be opened or read into memory, or whose
// output folder cannot be had, and once the report cannot be written. With
// a confinement, the run gives up what it does not need before the first
// archive is opened.
ExitStatus runBatch(const RunInputs& inputs, Report& report, Platform& platform, Confinement* confinement = nullptr);

// The whole program: the command line, then the batch, reported on `report`.
ExitStatus runProgram(std::span<const char* const> args, Report& report, Platform& platform,
                      Confinement* confinement = nullptr);

}  // namespace soundpeel
