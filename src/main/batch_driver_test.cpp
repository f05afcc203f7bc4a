#include "main/batch_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>

#include "bars_builder.h"
#include "expected_report.h"
#include "fake_platform.h"
#include "main/in_flight_bounds.h"
#include "parallel/thread_count.h"
#include "parallel/worker_pool.h"
#include "waiting.h"

namespace soundpeel {
namespace {

using fixture::Bytes;

using fixture::kSpliter;
const std::string kProgressEnd = std::string(40, ' ') + "\r";

struct DriverRun {
    std::string report;
    ExitStatus status;
    std::error_code reportFailure{};
};

DriverRun run(FakePlatform& platform, const std::vector<const char*>& args, const RunSettings& settings = {}) {
    std::ostringstream out;
    Stop stop;
    Report report(out, stop);
    const ExitStatus status = runProgram(args, report, platform, stop, settings);
    return {out.str(), status, report.failure()};
}

// Where a report goes that has room for `lines` lines only: every write
// after them fails with ENOSPC, as on a disk that fills up.
class FillingUp final : public std::streambuf {
public:
    explicit FillingUp(std::size_t lines) : linesLeft_(lines) {}
    const std::string& written() const { return written_; }

private:
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        for (std::streamsize k = 0; k < n; ++k) {
            if (linesLeft_ == 0) {
                errno = ENOSPC;
                return k;
            }
            written_ += text[k];
            if (text[k] == '\n') --linesLeft_;
        }
        return n;
    }
    int_type overflow(int_type c) override {
        const char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }

    std::size_t linesLeft_;
    std::string written_;
};

DriverRun runFillingUp(FakePlatform& platform, const std::vector<const char*>& args, std::size_t lines) {
    FillingUp sink(lines);
    std::ostream out(&sink);
    Stop stop;
    Report report(out, stop);
    const ExitStatus status = runProgram(args, report, platform, stop);
    return {sink.written(), status, report.failure()};
}

std::string head(const std::string& path, std::size_t size) {
    return "BARS file to be processed: " + path + "\n" +
           fixture::archiveReport({.path = path, .size = size}, fixture::Through::processing);
}

// Whether a pool gets every one of `workers` threads, as the driver's is to:
// a limit on memory may leave room for fewer.
bool roomForEveryWorker(std::size_t workers) {
    const WorkerPool probe(workers);
    return probe.size() == workers;
}

// Buffers are reused between archives: what a read leaves out must be
// zeros, not the bytes of a larger archive before it. Every worker reads a
// larger archive first, each its own, so that the small one is read through
// a buffer that held one, whichever worker takes it.
TEST(BatchDriver, WhatAReadLeavesOutAfterLargerArchivesIsZeros) {
    const fixture::Archive large = fixture::buildArchive({{"a", 400}, {"b", 400}}, 1);
    const fixture::Archive small = fixture::buildArchive({{"a", 64}, {"b", 400}}, 2);
    const std::size_t kept = small.slices[1].offset + 10;
    const int workers = static_cast<int>(usableThreads());
    if (!roomForEveryWorker(static_cast<std::size_t>(workers))) GTEST_SKIP() << "no room for every worker";
    const int larger = std::max(2, workers);
    const std::string last = "(" + std::to_string(larger + 1) + "/" + std::to_string(larger + 1) + ")";
    for (const bool ioError : {false, true}) {
        FakePlatform platform;
        platform.addFolder("in");
        for (int k = 0; k < larger; ++k) platform.addFile("in/a" + std::to_string(100 + k) + ".bars", large.bytes);
        platform.addFile("in/b.bars", small.bytes);
        platform.gatherFirstReaders(workers);
        if (ioError)
            platform.failCallOn(FakePlatform::Call::read, "in/b.bars", std::make_error_code(std::errc::io_error));
        else
            platform.cutReads("in/b.bars", kept);
        const DriverRun r = run(platform, {"in", "out"});
        EXPECT_EQ(r.status, ExitStatus::success);
        EXPECT_FALSE(platform.readsHung()) << "the workers never each read a larger archive";
        const std::string lastLines = r.report.substr(r.report.find(last));
        EXPECT_TRUE(lastLines.starts_with(last + kSpliter + "\nProcessing BARS file in/b.bars size: " +
                                          std::to_string(small.bytes.size()) + "\nRead file failed.\n"))
            << lastLines;
        if (ioError) {
            // Nothing was read, so not a single tag is left.
            EXPECT_NE(lastLines.find("Total count: 0."), std::string::npos) << lastLines;
        } else {
            EXPECT_EQ(platform.file("out/b/a.bwav"), small.slice(0));
            EXPECT_EQ(platform.file("out/b/b.bwav"), small.slice(1).substr(0, 10) + std::string(390, '\0'));
        }
    }
}

// What one archive after the other tells of `count` archives of `size`
// bytes, of two slices each, in a folder "in".
std::string oneByOneReport(int count, std::size_t size) {
    std::string report = "BARS file to be processed in directory in:\n";
    for (int k = 0; k < count; ++k) report += "in/" + std::to_string(100 + k) + ".bars\n";
    for (int k = 0; k < count; ++k)
        report += fixture::archiveReport({.k = k + 1,
                                          .n = count,
                                          .path = "in/" + std::to_string(100 + k) + ".bars",
                                          .size = size,
                                          .base = "out/",
                                          .subfolder = std::to_string(100 + k) + "/",
                                          .slices = 2});
    return report + fixture::summary(count, 2 * count);
}

// The bytes bound under the room a limit leaves, give or take what the
// driver comes to use before it asks for the room (its threads and buffers,
// some MiB).
std::int64_t bytesBoundNear(std::size_t workers, std::optional<std::uint64_t> room, bool more) {
    constexpr std::uint64_t kDriversOwn = std::uint64_t{64} << 20;
    if (room) room = more ? *room + kDriversOwn : *room - std::min(*room, kDriversOwn);
    return inFlightBounds(workers, SIZE_MAX, room).bytes;
}

// A folder of archives is worked on several at a time, as many as the
// bounds let be open together and never more, and the bytes of those told
// are given back, so that the last archives, past what the bounds hold in
// bytes, are still worked on together; the report is that of one archive
// after the other. Each archive's first read waits until that many are open
// (or every one has been), so that this holds however fast the threads run:
// a run that never has them open together fails by the patience of the
// wait. Small archives meet the bound on archives; those of 1 MiB, under a
// limit on memory, the bound on bytes.
TEST(BatchDriver, SmallArchivesAreWorkedOnSeveralAtATimeWithinTheBounds) {
    const std::size_t workers = usableThreads();
    if (workers < 2) GTEST_SKIP() << "one CPU: the archives are taken one by one";
    const struct {
        const char* what;
        std::size_t payload;
        // Zero for half again as many as the bound on archives.
        int count;
    } rows[] = {
        {"16 KiB archives", std::size_t{16} << 10, 0},
        {"1 MiB archives", std::size_t{1} << 20, 24},
    };
    for (const auto& row : rows) {
        const fixture::Archive archive = fixture::buildArchive({{"a", row.payload}, {"b", 64}});
        const auto size = static_cast<std::int64_t>(archive.bytes.size());
        // Asked for each run: the threads of the one before may hold more
        // of the address space now, and leave none for more threads.
        if (!roomForEveryWorker(workers)) GTEST_SKIP() << row.what << ": no room for every worker";
        const std::optional<std::uint64_t> room = memoryRoom();
        const InFlightBounds bounds = inFlightBounds(workers, SIZE_MAX, room);
        // Archives done with their files and waiting for their turn count
        // for their lines, a few hundred bytes each.
        const auto linesWaiting = static_cast<std::int64_t>(bounds.waiting) << 10;
        const int count = row.count > 0 ? row.count : static_cast<int>(bounds.archives * 3 / 2 + 1);
        // Handed while the bytes beyond the largest fit the bound; one more
        // may be open, opened to be measured and waiting for room.
        const auto handedByBytes = [&](std::int64_t bytes) { return static_cast<std::size_t>(1 + bytes / size); };
        const auto within = [&](std::size_t byBytes) {
            return static_cast<int>(std::min({bounds.archives, byBytes, static_cast<std::size_t>(count)}));
        };
        const int together = within(handedByBytes(bytesBoundNear(workers, room, false) - linesWaiting));
        const int most = within(handedByBytes(bytesBoundNear(workers, room, true)) + 1);
        FakePlatform platform;
        platform.addFolder("in");
        for (int k = 0; k < count; ++k) platform.addFile("in/" + std::to_string(100 + k) + ".bars", archive.bytes);
        platform.holdFirstReads(together, count);
        const Watchdog watchdog(std::string("the run of ") + row.what);
        const DriverRun r = run(platform, {"in", "out"});
        EXPECT_EQ(r.report, oneByOneReport(count, archive.bytes.size())) << row.what;
        EXPECT_EQ(r.status, ExitStatus::success) << row.what;
        EXPECT_FALSE(platform.readsHung()) << row.what << ": never " << together << " open together";
        EXPECT_GE(together, 2) << row.what;
        EXPECT_GE(platform.mostOpen(), together) << row.what;
        EXPECT_LE(platform.mostOpen(), most) << row.what;
        EXPECT_EQ(platform.archivesOpen(), 0) << row.what;
    }
}

// A call that fails ends the run at the archive with the status that tells
// why, after the line that tells of it, and nothing is made beyond what came
// before it.
TEST(BatchDriver, AFailedCallEndsTheRunAfterItsLineWithItsStatus) {
    const std::string bytes = fixture::buildArchive({{"n", 1000}}).bytes;
    const std::string head = "BARS file to be processed: a.bars\n";
    const std::string processing = head + kSpliter + "(1/1)" + kSpliter +
                                   "\nProcessing BARS file a.bars size: " + std::to_string(bytes.size()) + "\n";
    const std::string found = processing + "\nFound all BWAV files. Total count: 1. Writing bwav files to out/\n";
    const auto failing = [](FakePlatform::Call call, int nth, std::errc error) {
        return [=](FakePlatform& platform) { platform.failCall(call, nth, std::make_error_code(error)); };
    };
    const struct {
        const char* what;
        std::function<void(FakePlatform&)> fault;
        std::string report;
        ExitStatus status;
        std::vector<std::string> made;
    } cases[] = {
        {"the archive cannot be opened",
         failing(FakePlatform::Call::openArchive, 0, std::errc::permission_denied),
         head + "Failed to open BARS file a.bars\n",
         ExitStatus::archiveUnreadable,
         {}},
        {"the output folder cannot be made",
         failing(FakePlatform::Call::makeFolder, 0, std::errc::read_only_file_system),
         found + "Failed to create directory: out/\n",
         ExitStatus::folderUnavailable,
         {}},
        {"the archive's subfolder cannot be made",
         failing(FakePlatform::Call::makeFolder, 1, std::errc::read_only_file_system),
         found + "Output subdirectory: a/\nFailed to create directory: out/a/\n",
         ExitStatus::folderUnavailable,
         {"out"}},
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        platform.addFile("a.bars", bytes);
        c.fault(platform);
        const DriverRun r = run(platform, {"a.bars", "out"});
        EXPECT_EQ(r.report, c.report) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        std::map<std::string, std::string> made = {{"a.bars", bytes}};
        for (const std::string& folder : c.made) made[folder] = "<dir>";
        EXPECT_EQ(platform.tree(), made) << c.what;
    }
}

// The report is where a run tells of its failures: once a line of it cannot
// be written, the run makes nothing more and ends with its own status, and
// what it wrote before stays.
TEST(BatchDriver, AReportThatCannotBeWrittenEndsTheRunBeforeAnythingMoreIsMade) {
    FakePlatform platform;
    platform.addFolder("in");
    const fixture::Archive a = fixture::buildArchive({{"x", 64}, {"y", 64}}, 1);
    const fixture::Archive b = fixture::buildArchive({{"z", 64}}, 2);
    platform.addFile("in/a.bars", a.bytes);
    platform.addFile("in/b.bars", b.bytes);
    const std::map<std::string, std::string> inputs = platform.tree();
    const DriverRun whole = run(platform, {"in", "out"});
    ASSERT_EQ(whole.status, ExitStatus::success);
    const std::map<std::string, std::string> everything = platform.tree();

    std::vector<std::size_t> lineEnds;
    for (std::size_t at = 0; (at = whole.report.find('\n', at)) != std::string::npos; ++at) lineEnds.push_back(at + 1);
    // Where each archive's writing begins: after its subfolder's line, or,
    // for the output folder, after the first archive's count.
    const auto linesBefore = [&](const std::string& text) {
        const std::size_t at = whole.report.find(text);
        return static_cast<std::size_t>(std::count(whole.report.begin(), whole.report.begin() + at, '\n')) + 1;
    };
    const std::size_t outMadeAfter = linesBefore("Found all BWAV files.");
    const std::size_t aMadeAfter = linesBefore("Output subdirectory: a/");
    const std::size_t bMadeAfter = linesBefore("Output subdirectory: b/");
    for (std::size_t lines = 0; lines < lineEnds.size(); ++lines) {
        FakePlatform fresh;
        fresh.addFolder("in");
        fresh.addFile("in/a.bars", a.bytes);
        fresh.addFile("in/b.bars", b.bytes);
        const DriverRun r = runFillingUp(fresh, {"in", "out"}, lines);
        const std::string how = "the report has room for " + std::to_string(lines) + " lines";
        EXPECT_EQ(r.status, ExitStatus::reportLost) << how;
        EXPECT_EQ(r.reportFailure, std::errc::no_space_on_device) << how;
        EXPECT_EQ(r.report, whole.report.substr(0, lines == 0 ? 0 : lineEnds[lines - 1])) << how;
        // With a pool, b's folder and files are made while a's are written,
        // before a's lines are out: those made ahead of a line that was lost
        // stay, untold, each whole.
        std::map<std::string, std::string> expected = inputs;
        std::map<std::string, std::string> ahead;
        for (const auto& [path, content] : everything) {
            const bool made = (path == "out" && lines >= outMadeAfter) ||
                              (path.starts_with("out/a") && lines >= aMadeAfter) ||
                              (path.starts_with("out/b") && lines >= bMadeAfter);
            if (made) expected[path] = content;
            if (!made && path.starts_with("out/b") && lines >= aMadeAfter) ahead[path] = content;
        }
        std::map<std::string, std::string> tree = fresh.tree();
        for (const auto& [path, content] : ahead) {
            const auto found = tree.find(path);
            if (found == tree.end()) continue;
            EXPECT_EQ(found->second, content) << how << ": " << path;
            tree.erase(found);
        }
        EXPECT_EQ(tree, expected) << how;
    }
}

// The usage text is all that -h is asked for: lost at its first line or
// after it, the run fails. Without an argument the run fails anyway, with
// the status that says why.
TEST(BatchDriver, ALostUsageTextFailsTheRunThatAskedForIt) {
    const struct {
        std::vector<const char*> args;
        std::string firstLine;
        ExitStatus status;
    } cases[] = {{{"-h"},
                  "Usage: soundpeel <bars file or folder containing bars files> [bwav output folder]\n",
                  ExitStatus::reportLost},
                 {{}, "Missing file arguments!\n", ExitStatus::missingArguments}};
    for (const auto& c : cases) {
        for (const std::size_t lines : {0, 1}) {
            FakePlatform platform;
            const DriverRun r = runFillingUp(platform, c.args, lines);
            EXPECT_EQ(r.status, c.status) << c.args.size() << " " << lines;
            EXPECT_EQ(r.reportFailure, std::errc::no_space_on_device) << c.args.size() << " " << lines;
            // A report with no room holds nothing to compare.
            if (lines > 0) {
                EXPECT_EQ(r.report, c.firstLine) << c.args.size();
            }
        }
    }
}

// In a verbose run, the scan shows every tag in the order of the positions and
// the writing one line per slice, each followed by its failure line.
TEST(BatchDriver, VerboseShowsProgressLinesInOrder) {
    const std::string bytes = Bytes(400)
                                  .put(8, "AMTA")
                                  .putByte(80, 1)
                                  .put(88, std::string("jump\0", 5))
                                  .put(100, "AMTA")
                                  .put(172, std::string("jump\0", 5))
                                  .put(200, "BWAV")
                                  .put(320, "BWAV")
                                  .str();
    FakePlatform platform;
    platform.addFile("w.bars", bytes);
    platform.failCallOn(FakePlatform::Call::write, "BWAV-Output/w/jump.bwav",
                        std::make_error_code(std::errc::no_space_on_device));
    const DriverRun r = run(platform, {"w.bars"}, {.verbose = true});
    EXPECT_EQ(r.report, head("w.bars", 400) + "Found AMTA tag at offset 0x8 Name: jump" + kProgressEnd +
                            "Found AMTA tag at offset 0x64 Name: jump-1" + kProgressEnd + "Found BWAV at offset 0xc8" +
                            kProgressEnd + "Found BWAV at offset 0x140" + kProgressEnd +
                            "\nFound all BWAV files. Total count: 2. Writing bwav files to BWAV-Output/\n"
                            "Output subdirectory: w/\n"
                            "(1/2) Writing jump.bwav from offset 0xc8" +
                            kProgressEnd + "Write bwav failed. Count: 0 Offset: 0xc8\n" +
                            "(2/2) Writing jump-1.bwav from offset 0x140" + kProgressEnd + kSpliter + kSpliter +
                            "\nDone! Processed 1 BARS files and generated 1 BWAV files in total.\n");
}

}  // namespace
}  // namespace soundpeel
