#pragma once

#include <string>

namespace soundpeel::testing {

// What the tests need to know of a program file before they run it. A file
// that cannot be read as a 64-bit ELF program is dynamic, of no known machine.

// Whether the program is linked statically: it names no program interpreter
// (dynamic loader), so nothing can be preloaded into it.
bool linkedStatically(const std::string& path);

// The processor it is built for (e_machine: EM_X86_64, EM_AARCH64, ...), or -1.
int machineOf(const std::string& path);

}  // namespace soundpeel::testing
