#pragma once

#include <pthread.h>

namespace soundpeel {

// Attributes for a thread of this program: a small stack of its own, sized
// for what its threads do (see small_stack.cpp), so that threads cost no
// address space a limit would notice. The default attributes when the size
// cannot be set.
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
};

}  // namespace soundpeel
