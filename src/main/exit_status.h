#pragma once

namespace soundpeel {

// What main returns; the shell sees these modulo 256 (0, 255, 254, 253).
enum class ExitStatus : int {
    success = 0,
    missingArguments = -1,
    archiveUnreadable = -2,
    folderUnavailable = -3,
    // Stopped by a signal between two steps (interrupts.h): main ends the
    // process by that signal, so this is never the status itself.
    interrupted = -4,
};

}  // namespace soundpeel
