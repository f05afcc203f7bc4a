#pragma once

#include <mutex>

#include "parallel/watch.h"

namespace soundpeel {

// A mutex for steps that take microseconds: a thread that finds it taken
// watches for it a moment before it goes to sleep, since being put to sleep
// and woken costs more than such a step. Many threads taking turns at it
// then keep running.
class BriefMutex {
public:
    void lock() {
        if (!watch([this] { return mutex_.try_lock(); })) mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

}  // namespace soundpeel
