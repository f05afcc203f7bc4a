// A run asked to stop, by a signal or by its report being lost, takes no
// more than the segment each thread reads and the file each one writes to
// end, with every piece that failed before told; a second signal ends it at
// once. (A report whose reader went away: see the lost report tests.)
#include <signal.h>

#include <chrono>
#include <thread>

#include "parallel/thread_count.h"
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

// Where a stop comes in a run of one archive: the event at which the fault
// shim sends the signal (or, for a lost report, how many bytes the report
// takes), and what the run has made and told by then.
struct StopAt {
    const char* where = "";
    int signal = 0;                         // 0: the report is lost instead
    std::string raiseAt{};                  // "read:N", "create:N" or "mkdir:N"
    std::size_t reportRoom = 0;             // for a lost report: the bytes its file takes
    Through through = Through::processing;  // how far the archive's lines go
    bool baseFolder = false;                // BWAV-Output/ made
    bool subfolder = false;                 // BWAV-Output/a/ made
    std::size_t piecesMade = 0;             // files made: those of the first slices
    int closeFails = -1;                    // the slice whose close fails (EIO), if any
    // Reads of the archive: exactly these on one CPU; with a pool, at most
    // one more for each other thread (eight at most), and none when the stop
    // came before the scan.
    std::size_t reads = 0;
};

constexpr std::size_t kSegments = 32;  // of the archive, besides a few bytes
const std::string kHeader = "BARS file to be processed: ../a.bars\n";

// The report's lines up to the stop, as they are printed; each failure line
// is that of a slice made whose file is not whole, or whose close failed.
std::string expectedReport(const StopAt& c, const fixture::Archive& a, const fixture::PlainSplit& split,
                           const fixture::Folder& files) {
    ReportOf of{.path = "../a.bars", .size = a.bytes.size(), .subfolder = "a/", .slices = split.slices.size()};
    for (std::size_t i = 0; i < c.piecesMade; ++i) {
        const auto file = files.find(split.slices[i].file);
        if (static_cast<int>(i) == c.closeFails || file == files.end() || file->second != split.slices[i].bytes)
            of.failed.push_back({i, static_cast<std::uint64_t>(split.slices[i].offset)});
    }
    return kHeader + archiveReport(of, c.through);
}

// What a stopped run left in the folder of the archive: the first pieces,
// each whole, on one CPU and with a pool alike.
::testing::AssertionResult piecesLeft(const StopAt& c, const fixture::Folder& files, const fixture::PlainSplit& split) {
    if (files.size() != c.piecesMade) return ::testing::AssertionFailure() << files.size() << " files";
    return firstSlicesWhole(files, split);
}

std::size_t readsLogged(const std::string& log) {
    const std::string lines = stdfs::exists(log) ? fixture::readFile(log) : "";
    std::size_t reads = 0;
    for (std::size_t at = lines.find("read 0\n"); at != std::string::npos; at = lines.find("read 0\n", at + 1)) ++reads;
    return reads;
}

// A stop takes effect at once wherever it comes, on one CPU and with a pool:
// the scan reads at most the segment each thread is at, the writer finishes
// the files being written and makes no more, and every piece that failed
// before it has its line. A signal ends the run by that signal, a lost
// report with 252.
TEST_F(Interrupted, AStopTakesEffectAtOnceWhereverItComesAndTheReportTellsEveryFailureBeforeIt) {
    SKIP_WITHOUT_SHIM();
    std::vector<Entry> entries = pieces("p", kSegments);
    const fixture::Archive a = writeArchive("a.bars", entries);
    fixture::Folder plain;
    const fixture::PlainSplit split = fixture::plainSplit(a.bytes, plain);
    const std::size_t separator =
        archiveReport({.path = "../a.bars", .size = a.bytes.size()}, Through::processing).find('\n') + 1;
    const std::size_t processing =
        archiveReport({.path = "../a.bars", .size = a.bytes.size()}, Through::processing).size();
    const std::size_t counted =
        archiveReport({.path = "../a.bars", .size = a.bytes.size(), .slices = kSegments}, Through::sliceCount).size();
    const StopAt rows[] = {
        {.where = "a signal during the scan", .signal = SIGTERM, .raiseAt = "read:2", .reads = 2},
        {.where = "a signal between two pieces",
         .signal = SIGINT,
         .raiseAt = "create:3",
         .through = Through::failures,
         .baseFolder = true,
         .subfolder = true,
         .piecesMade = 3},
        {.where = "a signal after a piece that failed",
         .signal = SIGHUP,
         .raiseAt = "create:4",
         .through = Through::failures,
         .baseFolder = true,
         .subfolder = true,
         .piecesMade = 4,
         .closeFails = 1},
        {.where = "a signal at the making of the output folder",
         .signal = SIGTERM,
         .raiseAt = "mkdir:1",
         .through = Through::sliceCount,
         .baseFolder = true},
        {.where = "the report lost before the scan", .reportRoom = kHeader.size() + separator},
        {.where = "the report lost before the output folder",
         .reportRoom = kHeader.size() + processing,
         .through = Through::sliceCount},
        {.where = "the report lost before the archive's subfolder",
         .reportRoom = kHeader.size() + counted,
         .through = Through::failures,
         .baseFolder = true},
    };
    int runs = 0;
    for (const StopAt& c : rows) {
        if (c.signal != 0 && kSignalsMayBeDropped) continue;
        for (const bool oneCpu : {true, false}) {
            const std::string how = c.where + cpus(oneCpu);
            const std::string folder = "run" + std::to_string(++runs);
            const std::string cwd = tmp / folder;
            const std::string log = cwd + "/faults.log";
            std::vector<std::string> faults = {
                "SOUNDPEEL_FAULT_SLOW_READ_US=" + std::string(c.reads > 0 ? "20000" : "0"),
                "SOUNDPEEL_FAULT_LOG=" + log};
            if (c.signal != 0) faults.push_back("SOUNDPEEL_FAULT_RAISE=" + std::to_string(c.signal) + ":" + c.raiseAt);
            if (c.closeFails >= 0) faults.push_back("SOUNDPEEL_FAULT_CLOSE=" + split.slices[c.closeFails].file);
            RunOptions options = inFolderOfItsOwn(folder, oneCpu, withFaults(faults));
            const std::string reportFile = cwd + "/report.txt";
            if (c.signal == 0) {
                fixture::writeFile(reportFile, "");
                options.stdoutFile = reportFile;
                options.fileSizeLimit = c.reportRoom;
            }
            RunResult r = runProgram({"../a.bars"}, options);
            if (c.signal == 0) r.out = fixture::readFile(reportFile);
            EXPECT_EQ(r.status, c.signal != 0 ? 1000 + c.signal : 252) << how;
            EXPECT_EQ(r.err, c.signal != 0 ? "" : "soundpeel: cannot write the report: File too large\n") << how;
            const std::string out = cwd + "/BWAV-Output";
            EXPECT_EQ(stdfs::exists(out), c.baseFolder) << how;
            EXPECT_EQ(stdfs::exists(out + "/a"), c.subfolder) << how;
            const fixture::Folder files = c.subfolder ? readTree(out + "/a") : fixture::Folder{};
            EXPECT_TRUE(piecesLeft(c, files, split)) << how;
            std::string expected = expectedReport(c, a, split, files);
            if (c.signal == 0) expected.resize(c.reportRoom);
            EXPECT_EQ(r.out, expected) << how;
            if (c.through == Through::processing) {
                // One CPU reads exactly up to the stop; each worker of a pool
                // reads at most the segment it is at, far from all of them.
                const std::size_t reads = readsLogged(log);
                if (oneCpu)
                    EXPECT_EQ(reads, c.reads) << how;
                else
                    EXPECT_LE(reads, c.reads == 0 ? 0 : c.reads + usableThreads()) << how;
            }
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
        const RunOptions options =
            inFolderOfItsOwn(oneCpu ? "one" : "all", oneCpu, withFaults({"SOUNDPEEL_FAULT_SLOW_WRITE_US=2000000"}));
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

}  // namespace
}  // namespace soundpeel::testing
