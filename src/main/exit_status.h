#pragma once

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

}  // namespace soundpeel
