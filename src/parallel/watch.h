#pragma once

#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace soundpeel {

// About as long as a thread takes to prepare a few small tasks for another:
// watching that long for what another thread does costs less than being put
// to sleep and woken, which on a virtual machine takes tens of microseconds
// on each side.
inline constexpr auto kWatchTime = std::chrono::microseconds(50);

inline void relax() noexcept {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

// Calls `done` until it is true or the watch time is over; whether it was.
template <class Done>
bool watch(Done&& done) {
    const auto until = std::chrono::steady_clock::now() + kWatchTime;
    for (unsigned k = 1;; ++k) {
        if (done()) return true;
        if (k % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
        relax();
    }
}

}  // namespace soundpeel
