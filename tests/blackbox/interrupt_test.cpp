// A run stopped by a signal finishes the pieces it started, creates no
// more, and ends by that signal; with one CPU and with all, the pieces left
// are the first ones of the slice order, each whole.
#include <signal.h>

#include <chrono>
#include <thread>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using Interrupted = Soundpeel;
using fixture::Entry;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::vector<Entry> pieces(const std::string& prefix, std::size_t count) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back({prefix + std::to_string(100 + i), kMiB});
    return entries;
}

std::string cpus(bool oneCpu) { return oneCpu ? " on one CPU" : " on all CPUs"; }

// ThreadSanitizer runs a program's handlers of asynchronous signals at points
// of its own choosing, and under load was seen to drop a signal sent from
// outside (1 run in 5), so the runs below would test it, not the program.
// SIGPIPE from a write is synchronous and is tested in every build.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() \
    GTEST_SKIP() << "ThreadSanitizer may drop a signal sent from outside; tested in the other builds"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

// Waits until `path` exists, which the run makes as it goes; false when the
// run ended first.
bool appears(const RunningProgram& program, const std::string& path) {
    while (!stdfs::exists(path))
        if (program.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            return stdfs::exists(path);
    return true;
}

// The files are those of the first slices in slice order, each whole.
::testing::AssertionResult firstSlicesWhole(const fixture::Folder& files, const fixture::PlainSplit& split) {
    if (files.size() > split.slices.size()) return ::testing::AssertionFailure() << files.size() << " files";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fixture::PlainSlice& slice = split.slices[i];
        const auto file = files.find(slice.file);
        if (file == files.end())
            return ::testing::AssertionFailure() << files.size() << " files, but not " << slice.file;
        if (file->second != slice.bytes)
            return ::testing::AssertionFailure()
                   << slice.file << " holds " << file->second.size() << " of " << slice.bytes.size() << " bytes";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(Interrupted, ARunStoppedInTheMiddleLeavesTheFirstPiecesWholeAndEndsByTheSignal) {
    SKIP_WITHOUT_SHIM();
    SKIP_UNDER_THREAD_SANITIZER();
    const fixture::Archive a = writeArchive("a.bars", pieces("p", 60));
    fixture::Folder plain;
    const fixture::PlainSplit split = fixture::plainSplit(a.bytes, plain);
    const std::string report =
        "BARS file to be processed: ../a.bars\n" +
        archiveReport({.path = "../a.bars", .size = a.bytes.size(), .subfolder = "a/", .slices = 60});
    int runs = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const bool oneCpu : {true, false}) {
            const std::string how = sigabbrev_np(signal) + cpus(oneCpu);
            RunOptions options = withFaults({"SOUNDPEEL_FAULT_SLOW_WRITE_US=20000"});
            options.oneCpu = oneCpu;
            options.cwd = tmp / ("run" + std::to_string(++runs));
            stdfs::create_directory(options.cwd);
            RunningProgram program({"../a.bars"}, options);
            ASSERT_TRUE(appears(program, options.cwd + "/BWAV-Output/a/" + split.slices[0].file)) << how;
            ::kill(program.pid(), signal);
            const RunResult r = program.finish();
            EXPECT_EQ(r.status, 1000 + signal) << how;
            EXPECT_EQ(r.out, report) << how;
            EXPECT_EQ(r.err, "") << how;
            const fixture::Folder files = readTree(options.cwd + "/BWAV-Output/a");
            EXPECT_TRUE(firstSlicesWhole(files, split)) << how;
            EXPECT_LT(files.size(), split.slices.size()) << how << ": the run did not stop creating files";
            stdfs::remove_all(options.cwd);
        }
    }
}

// With writes slow enough for none to be done before the second signal, a
// run that ends at once leaves a piece short or empty.
TEST_F(Interrupted, ASecondSignalEndsTheRunAtOnce) {
    SKIP_WITHOUT_SHIM();
    SKIP_UNDER_THREAD_SANITIZER();
    const fixture::Archive a = writeArchive("a.bars", pieces("p", 20));
    fixture::Folder plain;
    const fixture::PlainSplit split = fixture::plainSplit(a.bytes, plain);
    for (const bool oneCpu : {true, false}) {
        RunOptions options = withFaults({"SOUNDPEEL_FAULT_SLOW_WRITE_US=2000000"});
        options.oneCpu = oneCpu;
        options.cwd = tmp / (oneCpu ? "one" : "all");
        stdfs::create_directory(options.cwd);
        RunningProgram program({"../a.bars"}, options);
        ASSERT_TRUE(appears(program, options.cwd + "/BWAV-Output/a/" + split.slices[0].file)) << cpus(oneCpu);
        // Signals pending together are taken in the order of their numbers:
        // the lower one is sent first, so that it is the first either way.
        ::kill(program.pid(), SIGINT);
        ::kill(program.pid(), SIGTERM);
        const RunResult r = program.finish();
        EXPECT_EQ(r.status, 1000 + SIGTERM) << cpus(oneCpu);
        const fixture::Folder files = readTree(options.cwd + "/BWAV-Output/a");
        EXPECT_FALSE(firstSlicesWhole(files, split)) << cpus(oneCpu) << ": the writes in flight were waited for";
    }
}

// The reader of the report goes away before the run starts, or once the
// first archive's lines are read: the run ends by SIGPIPE at its next line,
// as it did when SIGPIPE ended it there, silently, with the pieces it
// started whole and no folder of the archive it did not get to.
TEST_F(Interrupted, AReportWhoseReaderWentAwayEndsTheRunBySigpipe) {
    SKIP_WITHOUT_SHIM();
    const std::vector<std::string> order =
        writeBatch("in", {fixture::buildArchive(pieces("a", 20)).bytes, fixture::buildArchive(pieces("b", 20)).bytes});
    const std::string first = fixture::readFile(tmp / ("in/" + order[0]));
    const std::string stem = order[0].substr(0, order[0].size() - 5);
    fixture::Folder plain;
    const fixture::PlainSplit split = fixture::plainSplit(first, plain);
    const std::string head =
        "BARS file to be processed in directory ../in:\n../in/" + order[0] + "\n../in/" + order[1] + "\n" +
        archiveReport(
            {.k = 1, .n = 2, .path = "../in/" + order[0], .size = first.size(), .subfolder = stem + "/", .slices = 20});
    int runs = 0;
    for (const std::size_t read : {std::size_t{0}, head.size()}) {
        for (const bool oneCpu : {true, false}) {
            const std::string how = "after " + std::to_string(read) + " bytes" + cpus(oneCpu);
            RunOptions options = withFaults({"SOUNDPEEL_FAULT_SLOW_WRITE_US=20000"});
            options.oneCpu = oneCpu;
            if (read == 0)
                options.readerGone = true;
            else
                options.stdoutReadLimit = read;
            options.cwd = tmp / ("run" + std::to_string(++runs));
            stdfs::create_directory(options.cwd);
            const RunResult r = runProgram({"../in"}, options);
            EXPECT_EQ(r.status, 1000 + SIGPIPE) << how;
            EXPECT_EQ(r.out, head.substr(0, read)) << how;
            EXPECT_EQ(r.err, "") << how;
            const std::string out = options.cwd + "/BWAV-Output";
            if (read == 0) {
                EXPECT_FALSE(stdfs::exists(out)) << how;
                continue;
            }
            EXPECT_EQ(listingOrder(out), std::vector<std::string>{stem}) << how;
            EXPECT_TRUE(sameTree(readTree(out + "/" + stem), plain)) << how;
            stdfs::remove_all(options.cwd);
        }
    }
}

}  // namespace
}  // namespace soundpeel::testing
