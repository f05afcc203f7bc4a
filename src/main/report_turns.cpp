/*
 * Orders the archives' lines by index under one mutex. told passes the turn on, endAt and step
 * mark where the run ends or must be retried, and the other calls answer from those marks. A retry
 * mark blocks its archive and those after it until takeRetry clears it.
 */
#include "main/report_turns.h"

#include <utility>

namespace soundpeel {

void ReportTurns::endAt(std::size_t k, ArchiveEnd why) {
    const MutexLock lock(mutex_);
    // The lowest index wins whatever order the calls come in: 5, 3, then 4 leaves 3.
    if (!end_ || k < end_->index) end_ = RunEnd{k, why};
}

bool ReportTurns::endedBeforeLocked(std::size_t k) {
    // The archive that ends the run is still told, hence the strict bound; the retried one is not.
    return (end_ && end_->index < k) || (retry_ && retry_->from <= k);
}

bool ReportTurns::endedBefore(std::size_t k) {
    const MutexLock lock(mutex_);
    return endedBeforeLocked(k);
}

bool ReportTurns::mayBeginLocked(std::size_t k) {
    return nextToTell_ == k && !endedBeforeLocked(k) && (turnBeforeStop_ || !stop_.requested());
}

bool ReportTurns::mayBegin(std::size_t k) {
    const MutexLock lock(mutex_);
    return mayBeginLocked(k);
}

ReportTurns::Step ReportTurns::step(std::size_t k, bool begun, bool wantsRetry) {
    const MutexLock lock(mutex_);
    if (endedBeforeLocked(k)) return Step::dropped;
    if (wantsRetry) {
        // Can only replace a retry of a later archive, since the check above drops the others.
        retry_ = Retry{k, begun};
        return Step::dropped;
    }
    if (begun || mayBeginLocked(k)) return Step::straight;
    return stop_.requested() ? Step::dropped : Step::held;
}

void ReportTurns::told(std::size_t k) {
    const MutexLock lock(mutex_);
    nextToTell_ = k + 1;
    // Sampled once, so a stop asked later does not take this turn away.
    turnBeforeStop_ = !stop_.requested();
}

bool ReportTurns::feedingEnds() {
    if (stop_.requested()) return true;
    const MutexLock lock(mutex_);
    return end_.has_value() || retry_.has_value();
}

std::optional<ReportTurns::Retry> ReportTurns::takeRetry() {
    const MutexLock lock(mutex_);
    std::optional<Retry> retry = std::exchange(retry_, std::nullopt);
    // An end at 4 cancels a retry from 6, which stays cleared.
    if (end_ && retry && end_->index < retry->from) retry.reset();
    return retry;
}

std::optional<ExitStatus> ReportTurns::endStatus() {
    const MutexLock lock(mutex_);
    if (!end_) return std::nullopt;
    switch (end_->why) {
        case ArchiveEnd::stopped:
            return ExitStatus::success;
        case ArchiveEnd::unreadable:
            return ExitStatus::archiveUnreadable;
        case ArchiveEnd::folderUnavailable:
            return ExitStatus::folderUnavailable;
    }
    return ExitStatus::archiveUnreadable;
}

}  // namespace soundpeel
