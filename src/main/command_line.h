#pragma once

#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "exit_status.h"

namespace soundpeel {

struct RunInputs {
    std::vector<std::string> barsFiles;  // in the order given or listed
    std::string baseOutputDir;           // always ends in '/' or '\'
};

void displayHelp(std::ostream& out);

// Reads the arguments after the program name (only the first two count) and
// prints what the command line stage reports. Either the run ends now with
// the status given, or it goes on with the inputs.
std::variant<ExitStatus, RunInputs> readCommandLine(std::span<const char* const> args, std::ostream& out);

}  // namespace soundpeel
