#pragma once

#include <pthread.h>

#include <cstddef>

namespace soundpeel {

// A small stack for one thread of this program, sized for what its threads
// do (see small_stack.cpp), so that threads cost no memory a limit would
// notice; mapped here, with a guard page below it, and given back when this
// goes, which must be after the thread has been joined. The C library keeps
// the stacks it maps itself for threads to come, where a limit still counts
// them; this one is gone once the pool is. The default attributes when the
// stack cannot be had.
class SmallStack {
public:
    SmallStack() noexcept;
    ~SmallStack();
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

    const pthread_attr_t* get() const { return set_ ? &attributes_ : nullptr; }

private:
    pthread_attr_t attributes_{};
    bool set_ = false;
    void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
};

}  // namespace soundpeel
