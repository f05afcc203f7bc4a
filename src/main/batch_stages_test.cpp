#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "bars_builder.h"
#include "expected_report.h"
#include "fake_platform.h"
#include "main/batch_driver.h"
#include "parallel/thread_count.h"
#include "waiting.h"

namespace soundpeel {
namespace {

// A stop during the first archive's files: the second, scanned on a worker
// meanwhile (its reads wait for the stop), has its turn only after the stop,
// so it is not begun, as one by one it would never have been opened; the
// first tells its lines and keeps the one piece it made, whole.
TEST(BatchStages, AnArchiveWhoseTurnComesAfterAStopIsNotBegun) {
    if (usableThreads() < 2) GTEST_SKIP() << "one CPU: the second archive is never opened";
    const Watchdog watchdog("a stop during the first archive");
    const fixture::Archive a = fixture::buildArchive({{"x", 64}, {"y", 64}, {"z", 64}}, 1);
    const fixture::Archive b = fixture::buildArchive({{"w", 64}}, 2);
    FakePlatform platform;
    platform.addFolder("in");
    platform.addFile("in/a.bars", a.bytes);
    platform.addFile("in/b.bars", b.bytes);
    Stop stop;
    platform.onCall(FakePlatform::Call::write, [&](int) {
        stop.noteSignal(SIGTERM);
        platform.wakeReads();
    });
    platform.holdReadsOf("in/b.bars", [&stop] { return stop.requested(); });
    std::ostringstream out;
    Report report(out, stop);
    const std::vector<const char*> args = {"in", "out"};
    const ExitStatus status = runProgram(args, report, platform, stop);
    EXPECT_EQ(status, ExitStatus::interrupted);
    const std::string listing = "BARS file to be processed in directory in:\nin/a.bars\nin/b.bars\n";
    EXPECT_EQ(out.str(), listing + fixture::archiveReport({.k = 1,
                                                           .n = 2,
                                                           .path = "in/a.bars",
                                                           .size = a.bytes.size(),
                                                           .base = "out/",
                                                           .subfolder = "a/",
                                                           .slices = 3}));
    EXPECT_EQ(platform.tree(), (std::map<std::string, std::string>{{"in", "<dir>"},
                                                                   {"in/a.bars", a.bytes},
                                                                   {"in/b.bars", b.bytes},
                                                                   {"out", "<dir>"},
                                                                   {"out/a", "<dir>"},
                                                                   {"out/a/x.bwav", a.slice(0)}}));
}

}  // namespace
}  // namespace soundpeel
