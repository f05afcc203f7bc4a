#pragma once

#include "interrupts/stop.h"

namespace soundpeel {

// What main returns; the shell sees these modulo 256 (0, 255, 254, 253, 252).
enum class ExitStatus : int {
    success = 0,
    missingArguments = -1,
    archiveUnreadable = -2,
    folderUnavailable = -3,
    // The report could not be written, in a run that would otherwise have
    // ended with success: its failures could no longer be told.
    reportLost = -4,
    // Stopped by a signal (interrupts.h), wherever the run was: main ends
    // the process by that signal, so this is never the status itself.
    interrupted = -5,
};

// The one place where the end of a run becomes its status. `own` is what the
// run itself ended with (success when nothing of its own failed). A signal
// ends the run by it, whenever it came; a run that failed for a reason of its
// own keeps that status, whether its report was lost or not; a run that had
// to stop otherwise lost its report.
inline ExitStatus finalStatus(ExitStatus own, const Stop& stop, bool reportFailed) {
    if (stop.signal() != 0) return ExitStatus::interrupted;
    if (own != ExitStatus::success) return own;
    return reportFailed || stop.requested() ? ExitStatus::reportLost : ExitStatus::success;
}

}  // namespace soundpeel
