#include "main/in_flight_bounds.h"

#include <gtest/gtest.h>

#include "scan/tag_scan.h"

namespace soundpeel {
namespace {

// Each bound at its value and just below it: the descriptors an archive on
// its way needs and the one the driver keeps, the archives a worker may
// have and all of them may have, the archives waiting to be told, and the
// bytes with and without a limit on memory.
TEST(InFlightBounds, EachBoundHoldsAtItsValue) {
    const struct {
        const char* what;
        std::size_t workers;
        std::size_t spare;
        std::size_t archives;
    } rows[] = {
        {"no workers: one at a time", 0, SIZE_MAX, 1},
        {"descriptors for none: still one", 4, 3, 1},
        {"for one archive and the driver's", 4, 1 + 3, 1},
        {"one short of two archives", 4, 1 + 2 * 3 - 1, 1},
        {"for two archives and the driver's", 4, 1 + 2 * 3, 2},
        {"sixteen for each worker", 4, 1 + 64 * 3, 64},
        {"no more than sixteen for each worker", 4, 1 + 65 * 3, 64},
        {"sixteen for each of eight workers", 8, SIZE_MAX, kMostArchivesInFlight},
        {"no more for more workers", 14, SIZE_MAX, kMostArchivesInFlight},
    };
    for (const auto& row : rows) {
        const InFlightBounds bounds = inFlightBounds(row.workers, row.spare, std::nullopt);
        EXPECT_EQ(bounds.archives, row.archives) << row.what;
        // Those done with their files wait for their turn beside them.
        EXPECT_EQ(bounds.waiting, kWaitingPerArchive * row.archives) << row.what;
    }
    EXPECT_EQ(inFlightBounds(8, SIZE_MAX, 0).bytes, kScannedInChunksFrom);
    EXPECT_EQ(inFlightBounds(8, SIZE_MAX, std::nullopt).bytes, 16 * kScannedInChunksFrom);
}

}  // namespace
}  // namespace soundpeel
