#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace soundpeel {

// Ends the test program with a message when what it guards has not returned
// in a time far beyond what it takes on a loaded machine under a sanitizer:
// a hang fails at once, not when the test runner gives up on it.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(120))
        : what_(std::move(what)), thread_([this, limit] { watch(limit); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        doneSignal_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void watch(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (doneSignal_.wait_for(lock, limit, [this] { return done_; })) return;
        std::fprintf(stderr, "%s: still going after %lld s: hung\n", what_.c_str(),
                     static_cast<long long>(limit.count()));
        std::abort();
    }

    std::string what_;
    std::mutex mutex_;
    std::condition_variable doneSignal_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace soundpeel
