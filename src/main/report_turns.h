#pragma once

#include <cstddef>
#include <optional>

#include "interrupts/stop.h"
#include "main/archive_run.h"
#include "main/exit_status.h"
#include "parallel/thread_annotations.h"

namespace soundpeel {

// Whose lines the report takes next, and where the run ends: at the first
// archive in list order that ends it, or that is to be run again alone
// because its scan ran short of memory beside others. The stages ask it on
// whichever thread they run.
class ReportTurns {
public:
    explicit ReportTurns(const Stop& stop) : stop_(stop) {}
    ReportTurns(const ReportTurns&) = delete;
    ReportTurns& operator=(const ReportTurns&) = delete;

    // Where the lines of an archive's folder step go: nowhere (the step is
    // not taken), straight to the report, or held until its turn.
    enum class Step { dropped, straight, held };

    // Archive k ends the run, unless one before it does.
    void endAt(std::size_t k, ArchiveEnd why) EXCLUDES(mutex_);
    // Archive k lies past the run's end or a retry: it is not told.
    bool endedBefore(std::size_t k) EXCLUDES(mutex_);
    // Whether archive k may begin its lines now, straight in the report:
    // every archive before it is told, and its turn came before any stop.
    bool mayBegin(std::size_t k) EXCLUDES(mutex_);
    // The folder step of archive k, whose lines have `begun` or not. One
    // whose scan `wantsRetry` (short of memory beside others) is run again
    // alone from there; one not begun is not begun after a stop unless its
    // turn came before it, as one by one it would not have been opened.
    Step step(std::size_t k, bool begun, bool wantsRetry) EXCLUDES(mutex_);
    // Archive k is told: the next one's turn.
    void told(std::size_t k) EXCLUDES(mutex_);
    // Feeding is to end: a stop, the run's end or a retry due.
    bool feedingEnds() EXCLUDES(mutex_);
    // The archive to go on from alone, if one is due before the run's end,
    // and whether its lines had begun; it is due no more.
    struct Retry {
        std::size_t from;
        bool begun;
    };
    std::optional<Retry> takeRetry() EXCLUDES(mutex_);
    // The status of the archive that ended the run, if one did; a stop's is
    // success, the stop telling its own.
    std::optional<ExitStatus> endStatus() EXCLUDES(mutex_);

private:
    bool endedBeforeLocked(std::size_t k) REQUIRES(mutex_);
    bool mayBeginLocked(std::size_t k) REQUIRES(mutex_);

    struct RunEnd {
        std::size_t index;
        ArchiveEnd why;
    };

    const Stop& stop_;
    Mutex mutex_;
    std::optional<RunEnd> end_ GUARDED_BY(mutex_);
    std::optional<Retry> retry_ GUARDED_BY(mutex_);
    std::size_t nextToTell_ GUARDED_BY(mutex_) = 0;
    // Whether its turn came before a stop was asked: one by one, it would
    // have been opened and begun then.
    bool turnBeforeStop_ GUARDED_BY(mutex_) = true;
};

}  // namespace soundpeel
