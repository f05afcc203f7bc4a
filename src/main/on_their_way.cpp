/*
 * Keeps two separate accounts per slot behind one mutex: the size and folder held from join to
 * letGo, and the disk need standing from willWrite to wrote. roomToOpen and admits judge by the
 * first, othersNeed by the second. Letting go therefore leaves the disk need counted until wrote
 * clears it.
 */
#include "main/on_their_way.h"

#include <algorithm>

namespace soundpeel {

ArchivesOnTheirWay::ArchivesOnTheirWay(std::size_t slots, const InFlightBounds& bounds)
    : bounds_(bounds), sizes_(slots, 0), folders_(slots), holds_(slots, false), needs_(slots, 0) {}

void ArchivesOnTheirWay::join(std::size_t slot, std::int64_t size, std::string_view piecesFolder) {
    const MutexLock lock(mutex_);
    sizes_[slot] = size;
    // Only a view is kept, so the folder's characters must outlive the slot's stay.
    folders_[slot] = piecesFolder;
    holds_[slot] = true;
    ++holdingFiles_;
}

void ArchivesOnTheirWay::letGo(std::size_t slot) {
    const MutexLock lock(mutex_);
    letGoLocked(slot);
}

void ArchivesOnTheirWay::letGoLocked(std::size_t slot) {
    sizes_[slot] = 0;
    folders_[slot] = {};
    // A second letGo must not lower the unsigned count again.
    if (!holds_[slot]) return;
    holds_[slot] = false;
    --holdingFiles_;
}

bool ArchivesOnTheirWay::roomToOpen() const {
    const MutexLock lock(mutex_);
    return holdingFiles_ < bounds_.archives;
}

std::size_t ArchivesOnTheirWay::makingFiles() const {
    const MutexLock lock(mutex_);
    return holdingFiles_;
}

bool ArchivesOnTheirWay::admits(std::int64_t size, std::string_view piecesFolder) const {
    const MutexLock lock(mutex_);
    std::int64_t total = size;
    std::int64_t largest = size;
    bool any = false;
    for (std::size_t k = 0; k < sizes_.size(); ++k) {
        if (folders_[k].empty()) continue;
        any = true;
        if (folders_[k] == piecesFolder || folders_[k] == "./") return false;
        total += sizes_[k];
        largest = std::max(largest, sizes_[k]);
    }
    // With a bound of 100, sizes 80 and 30 admit 60: 170 less the largest, 80, is 90.
    return !any || total - largest <= bounds_.bytes;
}

void ArchivesOnTheirWay::willWrite(std::size_t slot, std::int64_t need) {
    const MutexLock lock(mutex_);
    needs_[slot] = need;
    // Adds without taking off an earlier need, so wrote must come between two calls for one slot.
    diskNeed_ += need;
}

std::int64_t ArchivesOnTheirWay::othersNeed(std::size_t slot) const {
    const MutexLock lock(mutex_);
    return diskNeed_ - needs_[slot];
}

void ArchivesOnTheirWay::wrote(std::size_t slot) {
    const MutexLock lock(mutex_);
    diskNeed_ -= needs_[slot];
    needs_[slot] = 0;
}

}  // namespace soundpeel
