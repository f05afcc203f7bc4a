#include "main/report_turns.h"

#include <gtest/gtest.h>

namespace soundpeel {
namespace {

using Step = ReportTurns::Step;

// The head takes its lines straight to the report; one behind it holds
// them, or, once a stop is asked, is not stepped at all unless its lines
// had begun.
TEST(ReportTurns, TheHeadGoesStraightOnesBehindItHoldTheirLines) {
    Stop stop;
    ReportTurns turns(stop);
    EXPECT_TRUE(turns.mayBegin(0));
    EXPECT_FALSE(turns.mayBegin(1));
    EXPECT_EQ(turns.step(0, false, false), Step::straight);
    EXPECT_EQ(turns.step(1, false, false), Step::held);
    turns.told(0);
    EXPECT_TRUE(turns.mayBegin(1));
    EXPECT_EQ(turns.step(1, false, false), Step::straight);

    EXPECT_FALSE(turns.feedingEnds());
    stop.noteReportLost();
    EXPECT_TRUE(turns.feedingEnds()) << "a stop ends the feeding, the first as a retry's";
    EXPECT_EQ(turns.step(2, false, false), Step::dropped) << "not begun after a stop";
    EXPECT_EQ(turns.step(2, true, false), Step::straight) << "begun before it";
    EXPECT_TRUE(turns.mayBegin(1)) << "its turn came before the stop";
    turns.told(1);
    EXPECT_FALSE(turns.mayBegin(2)) << "its turn came after the stop";
}

// The first archive in list order that ends the run decides its status;
// those after it are not told.
TEST(ReportTurns, TheFirstArchiveToEndTheRunDecidesItsStatus) {
    Stop stop;
    ReportTurns turns(stop);
    EXPECT_EQ(turns.endStatus(), std::nullopt);
    EXPECT_FALSE(turns.feedingEnds());
    turns.endAt(5, ArchiveEnd::folderUnavailable);
    turns.endAt(3, ArchiveEnd::unreadable);
    turns.endAt(4, ArchiveEnd::stopped);
    EXPECT_EQ(turns.endStatus(), ExitStatus::archiveUnreadable);
    EXPECT_TRUE(turns.feedingEnds());
    EXPECT_FALSE(turns.endedBefore(3));
    EXPECT_TRUE(turns.endedBefore(4));
    EXPECT_EQ(turns.step(4, true, false), Step::dropped);

    ReportTurns stopped(stop);
    stopped.endAt(0, ArchiveEnd::stopped);
    EXPECT_EQ(stopped.endStatus(), ExitStatus::success) << "the stop tells its own";
}

// An archive whose scan ran short of memory beside others is run again
// alone from there, unless the run ended before it.
TEST(ReportTurns, ARetryIsDueOnceAndNotPastTheRunsEnd) {
    Stop stop;
    ReportTurns turns(stop);
    EXPECT_EQ(turns.step(2, true, true), Step::dropped);
    EXPECT_TRUE(turns.feedingEnds());
    EXPECT_TRUE(turns.endedBefore(2));
    EXPECT_EQ(turns.step(3, false, false), Step::dropped);
    const std::optional<ReportTurns::Retry> retry = turns.takeRetry();
    ASSERT_TRUE(retry.has_value());
    EXPECT_EQ(retry->from, 2u);
    EXPECT_TRUE(retry->begun);
    EXPECT_FALSE(turns.takeRetry().has_value());
    EXPECT_FALSE(turns.feedingEnds());

    turns.step(6, false, true);
    turns.endAt(4, ArchiveEnd::unreadable);
    EXPECT_FALSE(turns.takeRetry().has_value());
}

}  // namespace
}  // namespace soundpeel
