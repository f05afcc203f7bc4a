// Prints how many threads soundpeel spreads the work of one archive over in
// this process's CPU affinity; the benchmark runs it plain and under taskset.
#include <iostream>

#include "thread_count.h"

int main() {
    std::cout << soundpeel::usableThreads() << "\n";
    return 0;
}
