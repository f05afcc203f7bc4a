#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "main/exit_status.h"
#include "main/report.h"
#include "platform/platform.h"

namespace soundpeel {

struct RunInputs {
    std::vector<std::string> barsFiles;  // in the order given or listed
    std::string baseOutputDir;           // always ends in '/' or '\'
};

// Reads the arguments after the program name (only the first two count) and
// reports what it made of them: the usage text, or the archives it takes.
// Either the run ends now with the status given, or it goes on with the
// inputs.
std::variant<ExitStatus, RunInputs> readCommandLine(std::span<const char* const> args, Report& report,
                                                    Platform& platform);

}  // namespace soundpeel
