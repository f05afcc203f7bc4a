#pragma once

#include <cstddef>

namespace soundpeel {

// How many CPUs the work is spread over: those this process may run on,
// capped at 14. Above 1 the run starts that many workers beside the main
// thread, which takes part as well (15 threads for 14); 1 means everything
// runs on the main thread, through a pool of no threads.
std::size_t usableThreads();

}  // namespace soundpeel
