// The report is the one place that names a piece that failed: a run whose
// report cannot be written must not look like a success. It makes nothing
// more from the first line lost on, says why on standard error and ends
// with 252, or with the status of a failure of its own. A run whose reader
// went away with SIGPIPE at its default ends by that signal instead,
// silently. (Where in a run the report is lost, and what it then still
// holds: see the interrupt tests.)
#include <signal.h>

#include <optional>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using LostReport = Soundpeel;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string lostLine(const std::string& reason) { return "soundpeel: cannot write the report: " + reason + "\n"; }

// A report file that takes `room` bytes and then fails the write that would
// go past them (with EFBIG, under a limit on the size of files). The caller
// empties it before each run.
RunOptions reportFileOf(const std::string& path, std::size_t room, RunOptions options = {}) {
    options.stdoutFile = path;
    options.fileSizeLimit = room;
    return options;
}

// Where a report goes whose first line is lost.
struct Sink {
    const char* what;
    RunOptions options;
    std::string reason;
};

TEST_F(LostReport, AtTheFirstLineEndsTheRunBeforeAnythingIsMade) {
    stdfs::create_directory(tmp / "music");
    writeArchive("music/Stage.bars", {{"Intro"}, {"Loop"}});
    const fixture::Folder inputs = tree();
    const std::string reportFile = tmp / "report.txt";
    const struct {
        std::vector<std::string> args;
        std::string firstLine;
        int status;
    } runs[] = {
        {{"music", "out"}, "BARS file to be processed in directory music:\n", 252},
        {{"music/Stage.bars", "out"}, "BARS file to be processed: music/Stage.bars\n", 252},
        {{"music"}, "BARS file to be processed in directory music:\n", 252},
        // The usage text is all that -h is asked for.
        {{"-h"}, kUsage.substr(0, kUsage.find('\n') + 1), 252},
        // Without an argument the run fails anyway, and says why by its status.
        {{}, "Missing file arguments!\n", 255},
    };
    RunOptions full;
    full.stdoutFile = "/dev/full";
    RunOptions closed;
    closed.stdoutClosed = true;
    constexpr std::size_t kRoom = 10;
    const Sink sinks[] = {
        {"a full disk", full, "No space left on device"},
        {"a closed standard output", closed, "Bad file descriptor"},
        {"a file with room for part of the first line", reportFileOf(reportFile, kRoom), "File too large"}};
    for (const Sink& sink : sinks) {
        for (const auto& r : runs) {
            const std::string how =
                std::string(sink.what) + ", soundpeel" +
                (r.args.empty() ? "" : " " + r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
            fixture::writeFile(reportFile, "");
            const RunResult result = run(r.args, sink.options);
            EXPECT_EQ(result.status, r.status) << how;
            EXPECT_EQ(result.err, lostLine(sink.reason)) << how;
            // Only the file keeps what reached it.
            if (sink.options.fileSizeLimit) {
                EXPECT_EQ(fixture::readFile(reportFile), r.firstLine.substr(0, kRoom)) << how;
            }
            fixture::Folder made = tree();
            made.erase("report.txt");
            EXPECT_EQ(made, inputs) << how;
        }
    }
}

// Memory that runs short once the input folder is listed, before any
// archive: the run says so on the report, or on standard error when the
// report is lost too (at its first line, or at the line that would tell),
// and ends with 254, having made nothing.
TEST_F(LostReport, MemoryShortBeforeTheFirstArchiveIsToldWhereverItCanBe) {
    SKIP_WITHOUT_SHIM();
    stdfs::create_directory(tmp / "music");
    writeArchive("music/Stage.bars", {{"Intro"}, {"Loop"}});
    const fixture::Folder inputs = tree();
    const std::string header = "BARS file to be processed in directory music:\n";
    const std::string reportFile = tmp / "report.txt";
    const std::string memoryShort = "soundpeel: not enough memory\n";
    const RunOptions faults = withFaults({"SOUNDPEEL_FAULT_ALLOC_AFTER_LISTING=1"});
    RunOptions full = faults;
    full.stdoutFile = "/dev/full";
    const struct {
        const char* where;
        RunOptions options;
        std::optional<std::string> report;  // what reached it, where that can be read
        std::string err;
    } runs[] = {
        {"on the report", faults, header + "Not enough memory\n", ""},
        {"the report lost at its first line", full, std::nullopt, lostLine("No space left on device") + memoryShort},
        {"the report lost at the line that tells", reportFileOf(reportFile, header.size(), faults), header,
         lostLine("File too large") + memoryShort},
    };
    for (const auto& r : runs) {
        fixture::writeFile(reportFile, "");
        const RunResult result = run({"music", "out"}, r.options);
        EXPECT_EQ(result.status, 254) << r.where;
        if (r.report) {
            EXPECT_EQ(r.options.stdoutFile.empty() ? result.out : fixture::readFile(reportFile), *r.report) << r.where;
        }
        EXPECT_EQ(result.err, r.err) << r.where;
        fixture::Folder made = tree();
        made.erase("report.txt");
        EXPECT_EQ(made, inputs) << r.where;
    }
}

// The report lost deep in a batch, where on all CPUs the lines of an archive
// come from a worker, or were held while the one before it was told: at a
// line of the listing, between two archives, within a write failure line,
// within the summary. On one CPU and on all, the run ends with 252 and says
// why on standard error; the report keeps every byte before the loss, and
// what the run made is whole pieces of the run that lost nothing.
TEST_F(LostReport, DeepInABatchEndsWith252AndSaysWhyOnStandardError) {
    // Every third name is too long for a file: each archive has failure lines.
    const std::string tooLong(300, 'n');
    std::vector<std::string> archives;
    for (std::uint32_t k = 0; k < 24; ++k) {
        std::vector<fixture::Entry> entries;
        for (std::size_t i = 0; i < 20; ++i)
            entries.push_back({i % 3 == 1 ? tooLong : "p" + std::to_string(i), 64 + 4 * ((i * 37 + k) % 130)});
        archives.push_back(fixture::buildArchive(entries, k).bytes);
    }
    writeBatch("in", archives);
    const RunOptions whole = inFolderOfItsOwn("whole", true);
    const RunResult full = runProgram({"../in"}, whole);
    ASSERT_EQ(full.status, 0);
    const fixture::Folder pieces = readTree(whole.cwd);
    const std::string& report = full.out;
    ASSERT_GT(report.size(), 3 * 4096U);

    struct Cut {
        const char* where;
        std::size_t room;  // the bytes of the report kept
        // The report fills a disk of that size (a tmpfs: whole pages), else
        // it meets a limit on the size of files.
        bool fullDisk;
    };
    const std::size_t fifth = report.find("(5/24)") - kSpliter.size();
    const Cut cuts[] = {
        {"within the listing", report.find('\n') + 10, false},
        {"at the line that begins the fifth archive", fifth, false},
        {"within a write failure line of the twelfth archive",
         report.find("Write bwav failed", report.find("(12/24)")) + 10, false},
        {"within the summary", report.size() - 10, false},
        {"at the end of a disk of one page", 4096, true},
        {"at the end of a disk of three pages", 3 * 4096, true},
    };
    int runs = 0;
    for (const Cut& cut : cuts) {
        for (const bool oneCpu : {true, false}) {
            const std::string how = std::string(cut.where) + (oneCpu ? ", one CPU" : ", all CPUs");
            RunOptions options = inFolderOfItsOwn("run" + std::to_string(++runs), oneCpu);
            std::optional<SmallDisk> disk;
            if (cut.fullDisk && !disk.emplace(options.cwd + "/report", cut.room).mounted())
                GTEST_SKIP() << "no tmpfs can be mounted here";
            const std::string reportFile = options.cwd + (cut.fullDisk ? "/report/report.txt" : "/report.txt");
            fixture::writeFile(reportFile, "");
            if (cut.fullDisk)
                options.stdoutFile = reportFile;
            else
                options = reportFileOf(reportFile, cut.room, options);
            const RunResult r = runProgram({"../in"}, options);
            EXPECT_EQ(r.status, 252) << how;
            EXPECT_EQ(r.err, lostLine(cut.fullDisk ? "No space left on device" : "File too large")) << how;
            EXPECT_TRUE(sameReport(fixture::readFile(reportFile), report.substr(0, cut.room))) << how;
            disk.reset();
            for (const auto& [path, bytes] : readTree(options.cwd)) {
                if (path.starts_with("report")) continue;
                EXPECT_TRUE(pieces.contains(path) && pieces.at(path) == bytes) << how << ": " << path;
            }
        }
    }
}

// The reader of the report goes away before the run starts, or once it has
// read the first archive's lines. With SIGPIPE at its default, as a shell
// starts a pipeline, the run ends by that signal at its next line, silently;
// with SIGPIPE ignored, as some callers leave it, that line fails and the run
// ends with 252 (255 without arguments), saying why. Either way it makes
// nothing more: the pieces it started are whole, and an archive it did not
// get to has no folder. A reader gone before the start reads nothing: how
// the run ended is what shows that it wrote to that pipe.
class ReaderGone : public Soundpeel {
protected:
    struct Row {
        const char* what;
        std::vector<std::string> args;
        bool afterFirstArchive = false;
    };

    void SetUp() override {
        // The second archive is large enough to be opened in its turn only,
        // after the first one's files are written.
        order_ = writeBatch("in", {fixture::buildArchive(pieces("a", 20, 4096)).bytes,
                                   fixture::buildArchive(pieces("b", 5, kMiB)).bytes});
        const std::string first = fixture::readFile(tmp / ("in/" + order_[0]));
        stem_ = order_[0].substr(0, order_[0].size() - 5);
        fixture::plainSplit(first, firstFiles_);
        head_ = "BARS file to be processed in directory ../in:\n../in/" + order_[0] + "\n../in/" + order_[1] + "\n" +
                archiveReport({.k = 1,
                               .n = 2,
                               .path = "../in/" + order_[0],
                               .size = first.size(),
                               .subfolder = stem_ + "/",
                               .slices = 20});
    }

    std::vector<Row> rows() const {
        return {{"a folder", {"../in"}},
                {"a folder and an output folder", {"../in", "out"}},
                {"an archive and an output folder", {"../in/" + order_[0], "out"}},
                {"-h", {"-h"}},
                {"no argument", {}},
                {"a folder, after its first archive", {"../in"}, true}};
    }

    void check(const Row& row, bool sigpipeIgnored, bool oneCpu) {
        const std::string how = std::string(row.what) + (sigpipeIgnored ? ", SIGPIPE ignored" : ", SIGPIPE default") +
                                (oneCpu ? ", one CPU" : ", all CPUs");
        // Writes slow enough for the reader to be gone before the first
        // archive's files are.
        RunOptions options = inFolderOfItsOwn(
            "run" + std::to_string(++runs_), oneCpu,
            row.afterFirstArchive ? withFaults({"SOUNDPEEL_FAULT_SLOW_WRITE_US=20000"}) : RunOptions{});
        options.sigpipeIgnored = sigpipeIgnored;
        if (row.afterFirstArchive)
            options.stdoutReadLimit = head_.size();
        else
            options.readerGone = true;
        const RunResult r = runProgram(row.args, options);
        const int lostStatus = row.args.empty() ? 255 : 252;
        EXPECT_EQ(r.status, sigpipeIgnored ? lostStatus : 1000 + SIGPIPE) << how;
        EXPECT_EQ(r.err, sigpipeIgnored ? lostLine("Broken pipe") : "") << how;
        if (!row.afterFirstArchive) {
            EXPECT_EQ(listingOrder(options.cwd), std::vector<std::string>{}) << how;
            return;
        }
        EXPECT_EQ(r.out, head_) << how;
        const std::string out = options.cwd + "/BWAV-Output";
        EXPECT_EQ(listingOrder(out), std::vector<std::string>{stem_}) << how;
        EXPECT_TRUE(sameTree(readTree(out + "/" + stem_), firstFiles_)) << how;
    }

    void checkRows(bool afterFirstArchive) {
        for (const Row& row : rows()) {
            if (row.afterFirstArchive != afterFirstArchive) continue;
            for (const bool sigpipeIgnored : {false, true})
                for (const bool oneCpu : {true, false}) check(row, sigpipeIgnored, oneCpu);
        }
    }

private:
    static std::vector<fixture::Entry> pieces(const std::string& prefix, std::size_t count, std::size_t size) {
        std::vector<fixture::Entry> entries;
        for (std::size_t i = 0; i < count; ++i) entries.push_back({prefix + std::to_string(100 + i), size});
        return entries;
    }

    std::vector<std::string> order_;
    std::string stem_;
    fixture::Folder firstFiles_;
    std::string head_;
    int runs_ = 0;
};

TEST_F(ReaderGone, BeforeTheStartTheFirstLineEndsTheRunBeforeAnythingIsMade) { checkRows(false); }

TEST_F(ReaderGone, AfterTheFirstArchiveTheNextLineEndsTheRunWithThePiecesStartedWhole) {
    SKIP_WITHOUT_SHIM();
    checkRows(true);
}

}  // namespace
}  // namespace soundpeel::testing
