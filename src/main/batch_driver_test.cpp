#include "main/batch_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <streambuf>
#include <thread>

#include "bars_builder.h"
#include "expected_report.h"
#include "fake_platform.h"
#include "main/in_flight_bounds.h"
#include "parallel/thread_count.h"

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

// Buffers are reused between archives: what a read leaves out must be
// zeros, not the bytes of a larger archive before it.
TEST(BatchDriver, WhatAReadLeavesOutAfterLargerArchivesIsZeros) {
    const fixture::Archive large = fixture::buildArchive({{"a", 400}, {"b", 400}}, 1);
    const fixture::Archive small = fixture::buildArchive({{"a", 64}, {"b", 400}}, 2);
    const std::size_t kept = small.slices[1].offset + 10;
    for (const bool ioError : {false, true}) {
        FakePlatform platform;
        platform.addFolder("in");
        platform.addFile("in/1.bars", large.bytes);
        platform.addFile("in/2.bars", large.bytes);
        platform.addFile("in/3.bars", small.bytes);
        if (ioError)
            platform.failCallOn(FakePlatform::Call::read, "in/3.bars", std::make_error_code(std::errc::io_error));
        else
            platform.cutReads("in/3.bars", kept);
        const DriverRun r = run(platform, {"in", "out"});
        EXPECT_EQ(r.status, ExitStatus::success);
        const std::string third = r.report.substr(r.report.find("(3/3)"));
        EXPECT_TRUE(third.starts_with("(3/3)" + kSpliter + "\nProcessing BARS file in/3.bars size: " +
                                      std::to_string(small.bytes.size()) + "\nRead file failed.\n"))
            << third;
        if (ioError) {
            // Nothing was read, so not a single tag is left.
            EXPECT_NE(third.find("Total count: 0."), std::string::npos) << third;
        } else {
            EXPECT_EQ(platform.file("out/3/a.bwav"), small.slice(0));
            EXPECT_EQ(platform.file("out/3/b.bwav"), small.slice(1).substr(0, 10) + std::string(390, '\0'));
        }
    }
}

// A folder of small archives is worked on several at a time, within the
// bounds, and the bytes of those told are given back, so that the last
// archives, past what the bounds hold in bytes, are still worked on several
// at a time; the report is that of one archive after the other.
TEST(BatchDriver, SmallArchivesAreWorkedOnSeveralAtATimeWithinTheBounds) {
    const std::size_t workers = usableThreads();
    if (workers < 2) GTEST_SKIP() << "one CPU: the archives are taken one by one";
    constexpr int kArchives = 24;
    const fixture::Archive archive = fixture::buildArchive({{"a", 1 << 20}, {"b", 64}});
    FakePlatform platform;
    platform.addFolder("in");
    std::string expected = "BARS file to be processed in directory in:\n";
    for (int k = 0; k < kArchives; ++k) {
        platform.addFile("in/" + std::to_string(100 + k) + ".bars", archive.bytes);
        expected += "in/" + std::to_string(100 + k) + ".bars\n";
    }
    for (int k = 0; k < kArchives; ++k)
        expected += fixture::archiveReport({.k = k + 1,
                                            .n = kArchives,
                                            .path = "in/" + std::to_string(100 + k) + ".bars",
                                            .size = archive.bytes.size(),
                                            .base = "out/",
                                            .subfolder = std::to_string(100 + k) + "/",
                                            .slices = 2});
    expected += fixture::summary(kArchives, 2 * kArchives);
    int most = 0, mostAtTheEnd = 0;
    // Reads slow enough that archives are still on their way when the last
    // ones are opened, on a slow build too.
    platform.onCall(FakePlatform::Call::read, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    platform.onCall(FakePlatform::Call::openArchive, [&](int nth) {
        most = std::max(most, platform.archivesOpen());
        if (nth >= kArchives - 4) mostAtTheEnd = std::max(mostAtTheEnd, platform.archivesOpen());
    });
    const DriverRun r = run(platform, {"in", "out"});
    EXPECT_EQ(r.report, expected);
    EXPECT_EQ(r.status, ExitStatus::success);
    EXPECT_GE(mostAtTheEnd, 2);
    EXPECT_LE(static_cast<std::size_t>(most), inFlightBounds(workers, SIZE_MAX, memoryRoom()).archives);
    EXPECT_EQ(platform.archivesOpen(), 0);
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
