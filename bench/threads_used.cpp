// Prints how many threads soundpeel spreads the work of one archive over in
// this process's CPU affinity: its workers and the main thread, or the main
// thread alone on one CPU. The benchmark runs it plain and under taskset.
#include <iostream>

#include "parallel/thread_count.h"

int main() {
    const std::size_t workers = soundpeel::usableThreads();
    std::cout << (workers > 1 ? workers + 1 : 1) << "\n";
    return 0;
}
