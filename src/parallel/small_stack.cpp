#include "parallel/small_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace soundpeel {
namespace {

#if defined(__has_feature)
#define SOUNDPEEL_HAS_FEATURE(feature) __has_feature(feature)
#else
#define SOUNDPEEL_HAS_FEATURE(feature) 0
#endif

// The stack of a thread, which also holds the thread's TLS and the C
// library's record of it. Measured as the deepest byte touched over every
// test: at most 13 KiB (reading, tallying, writing, a task's exception, and
// the calls of the tests' fault shim), 17 KiB with AddressSanitizer; and
// ThreadSanitizer keeps 0.8 MiB of state per thread in its TLS. Each size
// below is well over twice that; the eight workers of a plain build reserve
// 1 MiB in all, where one default stack would reserve 8 MiB.
#if defined(__SANITIZE_THREAD__) || SOUNDPEEL_HAS_FEATURE(thread_sanitizer)
constexpr std::size_t kStack = std::size_t{2} << 20;
#elif defined(__SANITIZE_ADDRESS__) || SOUNDPEEL_HAS_FEATURE(address_sanitizer)
constexpr std::size_t kStack = std::size_t{256} << 10;
#else
constexpr std::size_t kStack = std::size_t{128} << 10;
#endif

}  // namespace

SmallStack::SmallStack() noexcept {
    // Never less than the least the C library takes.
    const long least = ::sysconf(_SC_THREAD_STACK_MIN);
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t size = std::max(kStack, least > 0 ? static_cast<std::size_t>(least) : 0);
    void* mapping =
        ::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    mapping_ = mapping;
    mapped_ = guard + size;
    if (::mprotect(mapping_, guard, PROT_NONE) != 0 || ::pthread_attr_init(&attributes_) != 0) return;
    set_ = ::pthread_attr_setstack(&attributes_, static_cast<char*>(mapping_) + guard, size) == 0;
    if (!set_) ::pthread_attr_destroy(&attributes_);
}

SmallStack::~SmallStack() {
    if (set_) ::pthread_attr_destroy(&attributes_);
    if (mapping_) ::munmap(mapping_, mapped_);
}

}  // namespace soundpeel
