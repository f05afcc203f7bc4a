#pragma once

#include <cstddef>

// The bytes that operator new holds at a time, so that the fuzz target can
// hold what a scan keeps to its bound. Counted on every thread.
namespace soundpeel::fuzz {

// Starts a new peak from what is held now.
void resetPeak();
// The most held since resetPeak(), beyond what was held then.
std::size_t peakSinceReset();

}  // namespace soundpeel::fuzz
