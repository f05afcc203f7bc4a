// The report is the one place that names a piece that failed: a run whose
// report cannot be written must not look like a success. It makes nothing
// more from the first line lost on, says why on standard error and ends
// with 252, or with the status of a failure of its own. (Where in a run the
// report is lost, and what it then still holds: see the interrupt tests.)
#include <signal.h>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using LostReport = Soundpeel;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string lostLine(const std::string& reason) { return "soundpeel: cannot write the report: " + reason + "\n"; }

// Where a report goes that takes not a single line.
struct Sink {
    const char* what;
    RunOptions options;
    std::string reason;
};

std::vector<Sink> sinksThatTakeNothing() {
    RunOptions full;
    full.stdoutFile = "/dev/full";
    RunOptions closed;
    closed.stdoutClosed = true;
    // SIGPIPE ignored, as some callers leave it: the write fails instead.
    RunOptions readerGone;
    readerGone.readerGone = true;
    readerGone.sigpipeIgnored = true;
    return {{"a full disk", full, "No space left on device"},
            {"a closed standard output", closed, "Bad file descriptor"},
            {"a pipe without a reader", readerGone, "Broken pipe"}};
}

TEST_F(LostReport, AtTheFirstLineEndsTheRunBeforeAnythingIsMade) {
    stdfs::create_directory(tmp / "music");
    writeArchive("music/Stage.bars", {{"Intro"}, {"Loop"}});
    const fixture::Folder inputs = tree();
    const struct {
        std::vector<std::string> args;
        int status;
    } runs[] = {
        {{"music", "out"}, 252},
        {{"music/Stage.bars", "out"}, 252},
        {{"music"}, 252},
        // The usage text is all that -h is asked for.
        {{"-h"}, 252},
        // Without an argument the run fails anyway, and says why by its status.
        {{}, 255},
    };
    for (const Sink& sink : sinksThatTakeNothing()) {
        for (const auto& r : runs) {
            const std::string how =
                std::string(sink.what) + ", soundpeel" +
                (r.args.empty() ? "" : " " + r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
            const RunResult result = run(r.args, sink.options);
            EXPECT_EQ(result.status, r.status) << how;
            EXPECT_EQ(result.err, lostLine(sink.reason)) << how;
            EXPECT_EQ(result.out, "") << how;
            EXPECT_EQ(tree(), inputs) << how;
        }
    }
}

// The reader of the report goes away once the first archive's lines are
// read, with SIGPIPE ignored: the next line, that of the second archive,
// fails. The first archive's pieces, being written then, are finished; the
// second archive gets no folder. (With SIGPIPE at its default the run ends
// by that signal instead, silently: see the interrupt tests.)
TEST_F(LostReport, AtALaterLineFinishesThePiecesStartedAndMakesNoMore) {
    SKIP_WITHOUT_SHIM();
    std::vector<fixture::Entry> entries;
    for (int k = 0; k < 20; ++k) entries.push_back({"p" + std::to_string(k), kMiB});
    const std::vector<std::string> order =
        writeBatch("in", {fixture::buildArchive(entries, 1).bytes, fixture::buildArchive(entries, 2).bytes});
    const std::string first = fixture::readFile(tmp / ("in/" + order[0]));
    const std::string stem = order[0].substr(0, order[0].size() - 5);
    fixture::Folder plain;
    fixture::plainSplit(first, plain);
    const std::string head =
        "BARS file to be processed in directory ../in:\n../in/" + order[0] + "\n../in/" + order[1] + "\n" +
        archiveReport(
            {.k = 1, .n = 2, .path = "../in/" + order[0], .size = first.size(), .subfolder = stem + "/", .slices = 20});
    for (const bool oneCpu : {true, false}) {
        const std::string how = oneCpu ? "one CPU" : "all CPUs";
        // Slow enough for the reader to be gone before the first archive is
        // written.
        RunOptions options =
            inFolderOfItsOwn(oneCpu ? "one" : "all", oneCpu, withFaults({"SOUNDPEEL_FAULT_SLOW_WRITE_US=20000"}));
        options.sigpipeIgnored = true;
        options.stdoutReadLimit = head.size();
        const RunResult r = runProgram({"../in"}, options);
        EXPECT_EQ(r.status, 252) << how;
        EXPECT_EQ(r.err, lostLine("Broken pipe")) << how;
        EXPECT_EQ(r.out, head) << how;
        const std::string out = options.cwd + "/BWAV-Output";
        EXPECT_EQ(listingOrder(out), std::vector<std::string>{stem}) << how;
        EXPECT_TRUE(sameTree(readTree(out + "/" + stem), plain)) << how;
    }
}

// Memory that runs short once the input folder is listed, before any
// archive: the run says so on the report, or on standard error when the
// report is lost too, and ends with 254, having made nothing.
TEST_F(LostReport, MemoryShortBeforeTheFirstArchiveIsToldWhereverItCanBe) {
    SKIP_WITHOUT_SHIM();
    stdfs::create_directory(tmp / "music");
    writeArchive("music/Stage.bars", {{"Intro"}, {"Loop"}});
    const fixture::Folder inputs = tree();
    for (const bool lost : {false, true}) {
        RunOptions options = withFaults({"SOUNDPEEL_FAULT_ALLOC_AFTER_LISTING=1"});
        if (lost) options.stdoutFile = "/dev/full";
        const RunResult r = run({"music", "out"}, options);
        EXPECT_EQ(r.status, 254) << lost;
        EXPECT_EQ(r.out, lost ? "" : "BARS file to be processed in directory music:\nNot enough memory\n") << lost;
        EXPECT_EQ(r.err, lost ? lostLine("No space left on device") + "soundpeel: not enough memory\n" : "") << lost;
        EXPECT_EQ(tree(), inputs) << lost;
    }
}

}  // namespace
}  // namespace soundpeel::testing
