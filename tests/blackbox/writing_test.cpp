/*
 * Runs the program where its output cannot be written, or must not be, and checks the report, the
 * exit status and the files left behind. A test puts an archive into its temporary folder and runs
 * the program there, and the slices of the archive it built serve as the expected bytes. Two
 * outcomes are kept apart: a slice that cannot be written is listed as failed and the run still
 * ends with 0, while an output folder or subfolder that cannot be made ends it with 253. Output
 * stays in the temporary folder between runs of one test, so tests that run the program repeatedly
 * clear it, change folders or count on the leftovers.
 */
#include <sys/stat.h>

#include <thread>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using Writing = Soundpeel;
using WritingAsNobody = SoundpeelAsNobody;
using fixture::Entry;

// The subfolder exists already, so making it is no obstacle; mode 0555 lets nobody enter it but
// create no file in it. All three slices therefore fail one by one, and the summary counts one
// archive and no slice written.
TEST_F(WritingAsNobody, ASubfolderThatCannotBeWrittenFailsEverySliceButNotTheRun) {
    const fixture::Archive a = writeArchive("Stage.bars", {{"a"}, {"b"}, {"c"}});
    stdfs::create_directories(tmp / "BWAV-Output/Stage");
    ::chmod((tmp / "BWAV-Output/Stage").c_str(), 0555);
    const RunResult r = run({"Stage.bars"}, asNobody());
    EXPECT_EQ(r.out, "BARS file to be processed: Stage.bars\n" +
                         archiveReport({.path = "Stage.bars",
                                        .size = a.bytes.size(),
                                        .subfolder = "Stage/",
                                        .slices = 3,
                                        .failed = failedSlices(a, {0, 1, 2})}) +
                         summary(1, 0));
    EXPECT_EQ(r.status, 0);
}

// On one CPU the slices are written in slice order, so which of them meet
// the full disk is fixed. A disk whose write takes nothing without an error
// is full too, not a write to try for ever.
TEST_F(Writing, AFullDiskFailsLargeAndSmallSlicesAndKeepsWhatWasWritten) {
    SKIP_WITHOUT_SHIM();
    const fixture::Archive a = writeArchive("d.bars", {{"small", 64}, {"large", 100000}, {"tiny", 16}});
    for (const char* full : {"SOUNDPEEL_FAULT_DISK_TAKES_NOTHING=0", "SOUNDPEEL_FAULT_DISK_TAKES_NOTHING=1"}) {
        // The disk has room for 1064 bytes: 64 for "small", then the first 1000 of the 100000 of
        // "large", and nothing for "tiny".
        RunOptions oneCpu = withFaults({"SOUNDPEEL_FAULT_DISK_BYTES=1064", full});
        oneCpu.oneCpu = true;
        // Without this the second round would find the names of the first one taken, and the tree
        // compared below would hold the files of both.
        stdfs::remove_all(tmp / "BWAV-Output");
        const RunResult r = run({"d.bars"}, oneCpu);
        EXPECT_EQ(r.out, "BARS file to be processed: d.bars\n" +
                             archiveReport({.path = "d.bars",
                                            .size = a.bytes.size(),
                                            .subfolder = "d/",
                                            .slices = 3,
                                            .failed = failedSlices(a, {1, 2})}) +
                             summary(1, 1))
            << full;
        EXPECT_EQ(r.status, 0) << full;
        // A failed slice keeps its file: "large" is cut after 1000 bytes, and "tiny" is there but
        // empty.
        EXPECT_EQ(tree("BWAV-Output/d"),
                  (std::map<std::string, std::string>{
                      {"small.bwav", a.slice(0)}, {"large.bwav", a.slice(1).substr(0, 1000)}, {"tiny.bwav", ""}}))
            << full;
    }
}

// A close can be the first to report that the bytes did not make it (a
// network file system, say): the slice is not written, though its file holds
// every byte, and the run goes on.
TEST_F(Writing, ACloseThatFailsFailsItsSliceButNotTheRun) {
    SKIP_WITHOUT_SHIM();
    const fixture::Archive a = writeArchive("c.bars", {{"first", 64}, {"second", 300}, {"third", 16}});
    for (const bool oneCpu : {true, false}) {
        RunOptions options = withFaults({"SOUNDPEEL_FAULT_CLOSE=second.bwav"});
        options.oneCpu = oneCpu;
        // Each round gets a working folder of its own, so the second one finds no file names taken
        // by the first. The archive lies one level up, and the report must show its path as it was
        // given, "../c.bars".
        options.cwd = tmp / (oneCpu ? "one" : "all");
        stdfs::create_directory(options.cwd);
        const RunResult r = run({"../c.bars"}, options);
        const std::string how = oneCpu ? "one CPU" : "all CPUs";
        EXPECT_EQ(r.out, "BARS file to be processed: ../c.bars\n" +
                             archiveReport({.path = "../c.bars",
                                            .size = a.bytes.size(),
                                            .subfolder = "c/",
                                            .slices = 3,
                                            .failed = failedSlices(a, {1})}) +
                             summary(1, 2))
            << how;
        EXPECT_EQ(r.status, 0) << how;
        EXPECT_EQ(
            readTree(options.cwd + "/BWAV-Output/c"),
            (fixture::Folder{{"first.bwav", a.slice(0)}, {"second.bwav", a.slice(1)}, {"third.bwav", a.slice(2)}}))
            << how;
    }
}

// By default, a write beyond the file size limit of a process raises SIGXFSZ, which ends it.
// Status 0 and a full report show that the run outlives the limit.
TEST_F(Writing, AFileSizeLimitFailsTheSliceInsteadOfEndingTheProgram) {
    const fixture::Archive a = writeArchive("f.bars", {{"fits", 512}, {"toobig", 4096}, {"fits too", 512}});
    RunOptions limited;
    // The limit holds for each file, not for their sum: 512 bytes fit below 1024, 4096 do not.
    limited.fileSizeLimit = 1024;
    const RunResult r = run({"f.bars"}, limited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "BARS file to be processed: f.bars\n" +
                         archiveReport({.path = "f.bars",
                                        .size = a.bytes.size(),
                                        .subfolder = "f/",
                                        .slices = 3,
                                        .failed = failedSlices(a, {1})}) +
                         summary(1, 2));
    // This slice comes after the one that failed, so it shows that the run went on to write the
    // rest in full.
    EXPECT_EQ(fixture::readFile(tmp / "BWAV-Output/f/fits too.bwav"), a.slice(2));
}

TEST_F(Writing, LinksPlantedInTheOutputFolderAreNeverWrittenThrough) {
    const fixture::Archive a = writeArchive("Stage.bars", {{"Intro"}, {"Loop"}});
    stdfs::create_directories(tmp / "BWAV-Output/Stage");
    // This link dangles: a check that follows links would call the name free, and creating the
    // file through it would make "victim". The link to "precious" covers the other case, a target
    // that exists and could be overwritten. Both names must count as taken, which moves the slices
    // on to "-1".
    stdfs::create_symlink(tmp / "victim", tmp / "BWAV-Output/Stage/Intro.bwav");
    fixture::writeFile(tmp / "precious", "keep");
    stdfs::create_symlink(tmp / "precious", tmp / "BWAV-Output/Stage/Loop.bwav");
    const RunResult r = run({"Stage.bars"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(summary(1, 2)), std::string::npos);
    EXPECT_FALSE(stdfs::exists(tmp / "victim"));
    EXPECT_EQ(fixture::readFile(tmp / "precious"), "keep");
    EXPECT_EQ(fixture::readFile(tmp / "BWAV-Output/Stage/Intro-1.bwav"), a.slice(0));
    EXPECT_EQ(fixture::readFile(tmp / "BWAV-Output/Stage/Loop-1.bwav"), a.slice(1));
}

// A link in place of the subfolder fails its slices but not the run, unlike a plain file there,
// which ends it with 253. A link given as the output folder itself is followed; OutputFolderCases
// checks both of those.
TEST_F(Writing, AnArchiveSubfolderThatIsALinkIsNotWrittenThrough) {
    const fixture::Archive a = writeArchive("Stage.bars", {{"Intro"}, {"Loop"}});
    stdfs::create_directories(tmp / "BWAV-Output");
    stdfs::create_directory(tmp / "elsewhere");
    stdfs::create_directory_symlink(tmp / "elsewhere", tmp / "BWAV-Output/Stage");
    const RunResult r = run({"Stage.bars"});
    EXPECT_EQ(r.out, "BARS file to be processed: Stage.bars\n" +
                         archiveReport({.path = "Stage.bars",
                                        .size = a.bytes.size(),
                                        .subfolder = "Stage/",
                                        .slices = 2,
                                        .failed = failedSlices(a, {0, 1})}) +
                         summary(1, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(stdfs::is_empty(tmp / "elsewhere"));
}

TEST_F(Writing, RunsAtTheSameTimeNeverOverwriteEachOther) {
    stdfs::create_directory(tmp / "in");
    std::vector<fixture::Archive> archives;
    for (int i = 0; i < 3; ++i) {
        std::vector<Entry> entries;
        // One name for every slice makes all runs compete for the same numbered names. The sizes
        // differ within an archive (64, 68, 72 and so on for the first), so no two of its slices
        // have equal bytes and a file can be matched to its slice by content.
        for (int s = 0; s < 40; ++s) entries.push_back({"same", static_cast<std::size_t>(64 + 4 * s + i)});
        archives.push_back(writeArchive("in/a" + std::to_string(i) + ".bars", entries));
    }
    constexpr int kRuns = 8;
    // Sized before the threads start, so that each thread fills its own element without a lock and
    // no element moves; the results are read only after every join.
    std::vector<RunResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int k = 0; k < kRuns; ++k) runs.emplace_back([&, k] { results[static_cast<std::size_t>(k)] = run({"in"}); });
    for (std::thread& t : runs) t.join();
    for (const RunResult& r : results) {
        EXPECT_EQ(r.status, 0);
        // Each run must report all 3 * 40 = 120 slices as written, whatever names the other runs
        // took first.
        EXPECT_NE(r.out.find(summary(3, 120)), std::string::npos) << r.out;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        std::map<std::string, int> copies;  // slice bytes -> files holding them
        for (const auto& [name, bytes] : tree("BWAV-Output/a" + std::to_string(i))) ++copies[bytes];
        // A file cut short or mixed from two slices would add a 41st content here; an overwritten
        // one would leave its slice with fewer than eight copies below.
        ASSERT_EQ(copies.size(), 40u);
        for (std::size_t s = 0; s < 40; ++s) EXPECT_EQ(copies[archives[i].slice(s)], kRuns);
    }
}

// Both archives hold a slice that fails, so whichever is listed first, a failure line with its hex
// offset comes before the numbers of the second. Were the output still in hex then, the size of
// that archive would come out wrong.
TEST_F(Writing, NumbersAfterAHexOffsetAreDecimalAgain) {
    stdfs::create_directory(tmp / "in");
    const std::string tooLong(300, 'n');  // no file name can be that long
    const fixture::Archive a = writeArchive("in/a.bars", {{"ok", 416}, {tooLong, 1000}});
    const fixture::Archive b = writeArchive("in/b.bars", {{"ok", 64}, {tooLong, 1000}});
    const RunResult r = run({"in"});
    // The listing can be read after the run because the output goes to BWAV-Output beside "in",
    // not into it.
    const std::vector<std::string> order = listingOrder(tmp / "in");
    std::string expected = "BARS file to be processed in directory in:\nin/" + order[0] + "\nin/" + order[1] + "\n";
    for (int k = 1; k <= 2; ++k) {
        // The listing order is not fixed, so the name decides which archive the k-th report is
        // about; k counts from 1 as the report does, the names from 0.
        const fixture::Archive& archive = order[static_cast<std::size_t>(k - 1)] == "a.bars" ? a : b;
        ReportOf report = listedArchive({.k = k,
                                         .n = 2,
                                         .folder = "in",
                                         .name = order[static_cast<std::size_t>(k - 1)],
                                         .size = archive.bytes.size()});
        report.slices = 2;
        report.failed = failedSlices(archive, {1});
        expected += archiveReport(report);
    }
    EXPECT_EQ(r.out, expected + summary(2, 2));
    EXPECT_EQ(r.status, 0);
}

// Without its ".bars" the name is "..", which as a subfolder would lead from in/out/ back up into
// "in". The subfolder becomes "./" instead, so the slice lands directly in the output folder.
TEST_F(Writing, AnArchiveNamedTripleDotBarsStaysInTheOutputFolder) {
    stdfs::create_directory(tmp / "in");
    const fixture::Archive a = writeArchive("in/...bars", {{"n"}});
    const RunResult r = run({"in/...bars", "in/out"});
    EXPECT_EQ(
        r.out,
        "BARS file to be processed: in/...bars\n" +
            archiveReport(
                {.path = "in/...bars", .size = a.bytes.size(), .base = "in/out/", .subfolder = "./", .slices = 1}) +
            summary(1, 1));
    EXPECT_EQ(tree("in/out"), (std::map<std::string, std::string>{{"n.bwav", a.slice(0)}}));
}

TEST_F(Writing, OutputFolderCases) {
    const fixture::Archive a = writeArchive("Voice.bars", {{"n"}});
    stdfs::create_directory(tmp / "real");
    stdfs::create_directory_symlink("real", tmp / "linked");
    EXPECT_EQ(run({"Voice.bars", "linked"}).status, 0);
    EXPECT_EQ(fixture::readFile(tmp / "real/Voice/n.bwav"), a.slice(0)) << "a link to a folder is used";

    // A backslash is part of a name: the subfolder is a sibling.
    EXPECT_EQ(run({"Voice.bars", "out\\"}).status, 0);
    // The folder "out\" is made as named, and no slash is put after it: joined with "Voice/" it
    // gives "out\Voice/".
    EXPECT_TRUE(stdfs::is_directory(tmp / "out\\"));
    EXPECT_EQ(fixture::readFile(tmp / "out\\Voice/n.bwav"), a.slice(0));

    // Unlike "linked", this link has no folder behind it. The run must stop there and not create
    // the target.
    stdfs::create_directory_symlink("nowhere", tmp / "dangling");
    const RunResult dangling = run({"Voice.bars", "dangling"});
    EXPECT_EQ(dangling.status, 253);
    EXPECT_TRUE(dangling.out.ends_with("Failed to create directory: dangling/\n"));
    EXPECT_FALSE(stdfs::exists(tmp / "nowhere"));

    // Here the output folder is fine but a file has the name of the subfolder, so the run gets as
    // far as announcing the subfolder before it ends.
    stdfs::create_directory(tmp / "taken");
    fixture::writeFile(tmp / "taken/Voice", "a file");
    const RunResult file = run({"Voice.bars", "taken"});
    EXPECT_EQ(file.status, 253);
    EXPECT_TRUE(file.out.ends_with("Output subdirectory: Voice/\nFailed to create directory: taken/Voice/\n"));
}

TEST_F(WritingAsNobody, AnOutputFolderBehindAFolderThatCannotBeSearchedEndsWith253) {
    writeArchive("Voice.bars", {{"n"}});
    // The output folder exists, yet with mode 0700 on its parent nobody cannot reach it, so the
    // run ends before any slice is tried. In the 0555 case above the folder could be reached, and
    // only its slices failed.
    stdfs::create_directories(tmp / "closed/out");
    ::chmod((tmp / "closed").c_str(), 0700);
    const RunResult r = run({"Voice.bars", "closed/out"}, asNobody());
    EXPECT_EQ(r.status, 253);
    EXPECT_TRUE(r.out.ends_with("Failed to create directory: closed/out/\n")) << r.out;
}

}  // namespace
}  // namespace soundpeel::testing
