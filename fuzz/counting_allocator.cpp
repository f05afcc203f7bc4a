/*
 * Replaces the global operator new and delete with versions that use malloc and free and keep a
 * running total of the bytes held. Allocating adds a block's size and raises the peak if the total
 * passes it; releasing takes the size off again. The peak is reported relative to the total at the
 * last reset.
 */
#include "counting_allocator.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace soundpeel::fuzz {
namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> atReset{0};
std::atomic<std::size_t> peak{0};

void* take(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    // The block's usable size, which may exceed the request, is counted because give() can find it
    // again from the pointer alone.
    const std::size_t now = held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a peak at
    // least as high.
    for (std::size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return p;
}

void give(void* p) {
    if (!p) return;
    // The size has to be asked for before free, while the block still exists.
    held.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void resetPeak() {
    atReset = held.load();
    peak = atReset.load();
}

std::size_t peakSinceReset() { return peak.load() - atReset.load(); }

}  // namespace soundpeel::fuzz

// Aligned allocations keep the library's own operators: what a scan keeps is
// not aligned beyond the default.
void* operator new(std::size_t size) { return soundpeel::fuzz::take(size); }
void* operator new[](std::size_t size) { return soundpeel::fuzz::take(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return soundpeel::fuzz::take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { soundpeel::fuzz::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { soundpeel::fuzz::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { soundpeel::fuzz::give(p); }
void operator delete[](void* p) noexcept { soundpeel::fuzz::give(p); }
void operator delete(void* p, std::size_t) noexcept { soundpeel::fuzz::give(p); }
void operator delete[](void* p, std::size_t) noexcept { soundpeel::fuzz::give(p); }
