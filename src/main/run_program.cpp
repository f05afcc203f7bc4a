#include <algorithm>
#include <variant>

#include "main/batch_driver.h"

namespace soundpeel {

namespace {

// What the command line and the batch end with of their own; a report lost
// on the way leaves the batch nothing to tell, and is told by finalStatus.
ExitStatus runCommandLine(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                          const RunSettings& settings) {
    auto commandLine = readCommandLine(args.first(std::min<std::size_t>(args.size(), 2)), report, platform);
    if (const auto* status = std::get_if<ExitStatus>(&commandLine)) return *status;
    if (report.failed()) return ExitStatus::success;
    return runBatch(std::get<RunInputs>(commandLine), report, platform, stop, settings);
}

}  // namespace

ExitStatus runProgram(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                      const RunSettings& settings) {
    return finalStatus(runCommandLine(args, report, platform, stop, settings), stop, report.failed());
}

}  // namespace soundpeel
