#pragma once

#include <cstddef>

namespace soundpeel {

// How many CPUs the work of one archive is spread over: those this process
// may run on, capped at 8, where more were measured to bring no gain. Above
// 1 the run starts that many workers beside the main thread, which takes
// part as well (9 threads for 8); 1 means everything runs on the main
// thread, through a pool of no threads.
std::size_t usableThreads();

}  // namespace soundpeel
