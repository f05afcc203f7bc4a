#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace soundpeel {

// Where the blocks of a scan's lists come from: the C library's heap, or,
// for lists grown on many threads at once, mappings of their own.
//
// Blocks that many threads take from the one heap side by side leave holes
// when they move on, and a small block freed last keeps the heap from
// shrinking past them. When memory runs short, the C library even takes a
// large block from the heap rather than fail. Either way the heap stays
// larger than one thread ever makes it, and a scan made again on one thread
// under a memory limit would run short where one CPU has room. A mapped
// block is given back whole the moment it is freed, and one that cannot be
// had fails at once.
template <class T>
class ListAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    ListAllocator() = default;
    explicit ListAllocator(bool mapped) : mapped_(mapped) {}
    template <class U>
    ListAllocator(const ListAllocator<U>& other) : mapped_(other.mapped()) {}

    bool mapped() const { return mapped_; }

    T* allocate(std::size_t n) {
        if (!mapped_) return std::allocator<T>().allocate(n);
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        void* block = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) {
        if (!mapped_)
            std::allocator<T>().deallocate(block, n);
        else
            ::munmap(block, n * sizeof(T));
    }

    friend bool operator==(const ListAllocator& a, const ListAllocator& b) { return a.mapped_ == b.mapped_; }

private:
    bool mapped_ = false;
};

}  // namespace soundpeel
