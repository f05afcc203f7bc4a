#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "main/in_flight_bounds.h"
#include "parallel/thread_annotations.h"

namespace soundpeel {

// What the archives on their way hold, each in the slot of its item, for the
// rules that admit one more, and what they may still write, for the disk's
// room. An archive joins when it is opened, holding its file, its lists and
// its folder; it lets go of them once its files are made, and waits to be
// told holding nothing these rules count.
class ArchivesOnTheirWay {
public:
    ArchivesOnTheirWay(std::size_t slots, const InFlightBounds& bounds);

    void join(std::size_t slot, std::int64_t size, std::string_view piecesFolder) EXCLUDES(mutex_);
    void letGo(std::size_t slot) EXCLUDES(mutex_);

    // One more may be opened: each holds three descriptors until its files
    // are made.
    bool roomToOpen() const EXCLUDES(mutex_);
    // How many are making their files, or are still to.
    std::size_t makingFiles() const EXCLUDES(mutex_);
    // One of `size` bytes may join: what their lists hold beyond the
    // largest stays within the bytes bound, and none of them writes into its
    // folder, nor into the output folder itself ("./"), so that its folder
    // step and its files see every file made before it there.
    bool admits(std::int64_t size, std::string_view piecesFolder) const EXCLUDES(mutex_);

    // Its folder step is done: it may write `need` bytes (see diskNeed).
    void willWrite(std::size_t slot, std::int64_t need) EXCLUDES(mutex_);
    // What the others may still write.
    std::int64_t othersNeed(std::size_t slot) const EXCLUDES(mutex_);
    void wrote(std::size_t slot) EXCLUDES(mutex_);

private:
    void letGoLocked(std::size_t slot) REQUIRES(mutex_);

    const InFlightBounds bounds_;
    mutable Mutex mutex_;
    std::vector<std::int64_t> sizes_ GUARDED_BY(mutex_);
    std::vector<std::string_view> folders_ GUARDED_BY(mutex_);
    std::vector<bool> holds_ GUARDED_BY(mutex_);
    std::size_t holdingFiles_ GUARDED_BY(mutex_) = 0;
    std::vector<std::int64_t> needs_ GUARDED_BY(mutex_);
    std::int64_t diskNeed_ GUARDED_BY(mutex_) = 0;
};

}  // namespace soundpeel
