#pragma once

#include <cstddef>

namespace soundpeel {

// How many more descriptors the process may open now: the numbers below the
// soft limit on open files that are free (a new descriptor takes the lowest
// of them). Of a limit above 1024 the numbers from 1024 up are taken to be
// free, which they are in a process that just started; SIZE_MAX without a
// limit. Not part of the platform seam: tests set the limit from outside.
std::size_t descriptorsLeft();

}  // namespace soundpeel
