#pragma once

#include <mutex>

// What guards what, said so that clang's -Wthread-safety checks it: a field
// marked GUARDED_BY(mutex) is read and written only with that mutex held.
#if defined(__clang__)
#define SOUNDPEEL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define SOUNDPEEL_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) SOUNDPEEL_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY SOUNDPEEL_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) SOUNDPEEL_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) SOUNDPEEL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) SOUNDPEEL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) SOUNDPEEL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SOUNDPEEL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

namespace soundpeel {

// A std::mutex that the checks know as one.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace soundpeel
