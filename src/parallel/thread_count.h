#pragma once

#include <cstddef>

namespace soundpeel {

// How many threads the work of one archive is spread over: the CPUs this
// process may run on, capped where more threads were measured to bring no
// gain. 1 means everything runs on the calling thread, with no extra thread.
std::size_t usableThreads();

}  // namespace soundpeel
