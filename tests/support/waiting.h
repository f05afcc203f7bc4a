#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace soundpeel {

// Far longer than any wait of a test takes on a loaded machine or under a
// sanitizer: a wait that lasts this long is a hang.
inline constexpr auto kPatience = std::chrono::seconds(60);

// Where the threads of a test wait for what the others have done, under one
// mutex, whatever their speed. A wait that lasts kPatience marks the meeting
// hung, and from then on no wait waits: the test fails instead of hanging.
class Meeting {
public:
    // Runs `change` under the lock, then wakes every waiter.
    template <class Change>
    void change(Change&& change) {
        {
            const std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    // Waits until `ready`, asked under the lock, holds; false once hung.
    template <class Ready>
    bool await(Ready&& ready) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kPatience, [&] { return hung_ || ready(); })) hung_ = true;
        return !hung_;
    }

    // What `at` finds, looked at under the lock.
    template <class At>
    auto look(At&& at) const {
        const std::lock_guard lock(mutex_);
        return at();
    }

    bool hung() const {
        const std::lock_guard lock(mutex_);
        return hung_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hung_ = false;
};

// Ends the process, failing the test, unless it is gone within twice
// kPatience: for a wait that cannot be given a deadline of its own (a join,
// a call that should return), after the waits that can have given up.
class Watchdog {
public:
    explicit Watchdog(std::string what)
        : what_(std::move(what)), thread_([this] {
              std::unique_lock lock(mutex_);
              if (gone_.wait_for(lock, 2 * kPatience, [this] { return done_; })) return;
              std::fprintf(stderr, "%s: still waiting after %lld s\n", what_.c_str(),
                           static_cast<long long>(2 * kPatience.count()));
              std::abort();
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        gone_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable gone_;
    bool done_ = false;
    std::thread thread_;
};

// The state the kernel gives a thread of this process ('R' running, 'S'
// asleep in a wait, ...), or nothing when it cannot be read.
inline std::optional<char> threadState(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    std::FILE* stat = std::fopen(path.c_str(), "r");
    if (!stat) return std::nullopt;
    std::array<char, 512> line{};
    const std::size_t got = std::fread(line.data(), 1, line.size() - 1, stat);
    std::fclose(stat);
    // The name in parentheses may hold anything, parentheses too.
    const std::string_view text(line.data(), got);
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
    return text[close + 2];
}

// The threads of this process now, by id.
inline std::set<pid_t> threadsOfThisProcess() {
    std::set<pid_t> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
        threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return threads;
}

// Waits until the thread is asleep in a wait of the kernel's; false when it
// cannot be told, or it is not within kPatience.
inline bool awaitAsleep(pid_t thread) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const std::optional<char> state = threadState(thread);
        if (!state) return false;
        if (*state == 'S') return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
}

}  // namespace soundpeel
