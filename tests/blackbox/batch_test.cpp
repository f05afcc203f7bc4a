/*
 * Runs the whole program on archives written into the test's folder and compares what it prints,
 * its exit status and the files it leaves with values worked out from the archives' own bytes. An
 * expected report follows the order of the run: the list of inputs, a part for each archive
 * reached, then the summary or the message that ended the run. Expected trees map a path below the
 * output folder to a file's contents, or to "<dir>". Where buffers or the order of work matter,
 * the same case runs on one CPU and on all.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using Batch = Soundpeel;
using BatchAsNobody = SoundpeelAsNobody;
using fixture::Entry;

// "Intro" comes twice, so one run already has to number a name: the slices become Intro, Loop and
// Intro-1.
const std::vector<Entry> kStage = {{"Intro", 320}, {"Loop", 200, true}, {"Intro", 177}};

TEST_F(Batch, TypicalRunWritesEverySliceAndASecondRunNumbersThem) {
    stdfs::create_directory(tmp / "music");
    const fixture::Archive stage = writeArchive("music/Stage.bars", kStage);
    // Both runs are held to this one text, so the report must not change when the output folder
    // already holds files.
    const std::string report =
        "BARS file to be processed in directory music:\nmusic/Stage.bars\n" +
        archiveReport({.path = "music/Stage.bars", .size = stage.bytes.size(), .subfolder = "Stage/", .slices = 3}) +
        summary(1, 3);

    const RunResult first = run({"music"});
    EXPECT_EQ(first.out, report);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    const RunResult second = run({"music"});
    EXPECT_EQ(second.out, report);

    // The second run numbers against the files of the first, starting from each slice's name
    // within the archive. Intro finds Intro and Intro-1 taken and becomes Intro-2; the third slice
    // is already called Intro-1, so it becomes Intro-1-1 and not Intro-3.
    EXPECT_EQ(tree("BWAV-Output"), (std::map<std::string, std::string>{
                                       {"Stage", "<dir>"},
                                       {"Stage/Intro.bwav", stage.slice(0)},
                                       {"Stage/Loop.bwav", stage.slice(1)},
                                       {"Stage/Intro-1.bwav", stage.slice(2)},
                                       {"Stage/Intro-2.bwav", stage.slice(0)},
                                       {"Stage/Loop-1.bwav", stage.slice(1)},
                                       {"Stage/Intro-1-1.bwav", stage.slice(2)},
                                   }));
}

TEST_F(Batch, MissingNamesAreFilledAndBytesBeforeTheFirstTagAreInNoFile) {
    // The second name is empty but still counts as a name: its slice becomes ".bwav" and takes no
    // "extra_" name.
    const fixture::Archive a = writeArchive("x.bars", {{"a", 64}, {"", 64}});
    // Three more slices than names: the archive's tail gets BWAV tags.
    std::string bytes = a.bytes + "BWAV0000BWAV1111BWAV2222x";
    // Replaces the archive written above, under the same path. The first added tag ends slice 1
    // exactly where the old archive ended, so a.slice(1) still holds.
    fixture::writeFile(tmp / "x.bars", bytes);
    const RunResult r = run({"x.bars", "out"});
    EXPECT_EQ(r.out, "BARS file to be processed: x.bars\n" +
                         archiveReport({.path = "x.bars",
                                        .size = bytes.size(),
                                        .base = "out/",
                                        .subfolder = "x/",
                                        .slices = 5,
                                        .namesPadded = true}) +
                         summary(1, 5));
    // The added slices start 8 bytes apart, a tag and four digits each. The last runs to the end
    // of the archive and so takes the closing "x" too, 9 bytes in all.
    const std::size_t tail = a.bytes.size();
    EXPECT_EQ(tree("out"), (std::map<std::string, std::string>{
                               {"x", "<dir>"},
                               {"x/a.bwav", a.slice(0)},
                               {"x/.bwav", a.slice(1)},
                               {"x/extra_1.bwav", bytes.substr(tail, 8)},
                               {"x/extra_2.bwav", bytes.substr(tail + 8, 8)},
                               {"x/extra_3.bwav", bytes.substr(tail + 16)},
                           }));
}

TEST_F(BatchAsNobody, AnArchiveThatCannotBeOpenedEndsTheRunWith254) {
    stdfs::create_directory(tmp / "in");
    for (const char* name : {"one.bars", "two.bars", "three.bars"}) writeArchive(std::string("in/") + name, {{name}});
    // The order of a directory listing is up to the file system, so the archive made unreadable is
    // chosen by its place, the second, and not by its name.
    const std::vector<std::string> order = listingOrder(tmp / "in");
    ::chmod((tmp / ("in/" + order[1])).c_str(), 0);
    stdfs::create_directory(tmp / "out");
    // The run has another user's rights, and that user must be able to create folders here.
    stdfs::permissions(tmp / "out", stdfs::perms::all);

    const RunResult r = run({"in", "out"}, asNobody());
    // Each archive's only entry bears its own file name, so the contents of whichever came first
    // can be built again from order[0]. For "one.bars" the file is one/one.bars.bwav.
    const fixture::Archive first = fixture::buildArchive({{order[0]}});
    const std::string stem = order[0].substr(0, order[0].size() - 5);
    ReportOf opened =
        listedArchive({.k = 1, .n = 3, .folder = "in", .name = order[0], .size = first.bytes.size(), .base = "out/"});
    opened.slices = 1;
    // All three inputs are listed, but the run ends at the second: no part for the third and no
    // summary. What the first archive gave stays on disk.
    EXPECT_EQ(r.out, "BARS file to be processed in directory in:\nin/" + order[0] + "\nin/" + order[1] + "\nin/" +
                         order[2] + "\n" + archiveReport(opened) + "Failed to open BARS file in/" + order[1] + "\n");
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(tree("out"),
              (std::map<std::string, std::string>{{stem, "<dir>"}, {stem + "/" + order[0] + ".bwav", first.slice(0)}}));
}

TEST_F(Batch, AnEmptyArchiveStillGetsItsFolders) {
    fixture::writeFile(tmp / "Empty.bars", "");
    const RunResult r = run({"Empty.bars"});
    EXPECT_EQ(r.out, "BARS file to be processed: Empty.bars\n" +
                         archiveReport({.path = "Empty.bars", .subfolder = "Empty/"}) + summary(1, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree("BWAV-Output"), (std::map<std::string, std::string>{{"Empty", "<dir>"}}));
}

TEST_F(Batch, AShortReadIsReportedAndTheRestReadsAsZeros) {
    SKIP_WITHOUT_SHIM();
    const fixture::Archive a = writeArchive("s.bars", {{"a", 64}, {"b", 400}});
    // The cut lies 100 bytes into the second slice, behind both tags, so two slices are still
    // found and only the contents of b change: 100 bytes read, then 300 zeros.
    const std::size_t kept = a.slices[1].offset + 100;
    const RunResult r = run({"s.bars"}, withFaults({"SOUNDPEEL_FAULT_READ_BYTES=" + std::to_string(kept)}));
    EXPECT_EQ(r.out,
              "BARS file to be processed: s.bars\n" +
                  archiveReport(
                      {.path = "s.bars", .size = a.bytes.size(), .subfolder = "s/", .shortRead = true, .slices = 2}) +
                  summary(1, 2));
    EXPECT_EQ(fixture::readFile(tmp / "BWAV-Output/s/b.bwav"), a.slice(1).substr(0, 100) + std::string(300, '\0'));
}

// Buffers are reused from one archive to the next (with several CPUs two of
// them take turns), so the small archive read short comes third, after two
// larger ones.
TEST_F(Batch, TheMissingBytesOfAShortReadAreZerosNotThoseOfAnEarlierArchive) {
    SKIP_WITHOUT_SHIM();
    const fixture::Archive large = fixture::buildArchive({{"large", std::size_t{1} << 20}}, 7);
    const fixture::Archive small = fixture::buildArchive({{"a", 300}, {"b", 2000}}, 8);
    const std::vector<std::string> order = writeBatch("in", {large.bytes, large.bytes, small.bytes});
    const std::size_t kept = small.slices[1].offset + 100;
    // The small archive as the program should see it, its full size kept. Splitting this by the
    // plain rules gives the expected files.
    const std::string read = small.bytes.substr(0, kept) + std::string(small.bytes.size() - kept, '\0');
    fixture::Folder largeFiles, smallFiles;
    const fixture::PlainSplit largeSplit = fixture::plainSplit(large.bytes, largeFiles);
    const fixture::PlainSplit smallSplit = fixture::plainSplit(read, smallFiles);
    const auto reportOf = [&](int k, std::size_t size, bool shortRead, const std::string& base) {
        return listedArchive({.k = k,
                              .n = 3,
                              .folder = "in",
                              .name = order[static_cast<std::size_t>(k - 1)],
                              .size = size,
                              .base = base,
                              .shortRead = shortRead});
    };
    for (const bool oneCpu : {true, false}) {
        const std::string out = oneCpu ? "out-one/" : "out-all/";
        // The fault is tied to the third file's name, so the two large archives are read whole and
        // leave their bytes in the buffers.
        RunOptions options =
            withFaults({"SOUNDPEEL_FAULT_READ_FILE=" + order[2], "SOUNDPEEL_FAULT_READ_BYTES=" + std::to_string(kept)});
        options.oneCpu = oneCpu;
        const RunResult r = run({"in", out}, options);
        EXPECT_EQ(r.out, "BARS file to be processed in directory in:\nin/" + order[0] + "\nin/" + order[1] + "\nin/" +
                             order[2] + "\n" + plainReport(reportOf(1, large.bytes.size(), false, out), largeSplit) +
                             plainReport(reportOf(2, large.bytes.size(), false, out), largeSplit) +
                             plainReport(reportOf(3, small.bytes.size(), true, out), smallSplit) + summary(3, 4));
        // Only the third folder is compared, since stale bytes of a large archive would show there
        // behind the cut.
        EXPECT_TRUE(sameTree(tree(out + order[2].substr(0, order[2].size() - 5)), smallFiles)) << out;
    }
}

// Opening a pipe to read normally waits for a writer, and none ever comes here, so a program that
// tried it could hang instead of printing its message.
TEST_F(Batch, InputsWithoutASizeAreNotOpened) {
    ::mkfifo((tmp / "pipe.bars").c_str(), 0644);
    const RunResult r = run({"pipe.bars"});
    EXPECT_EQ(r.out, "BARS file to be processed: pipe.bars\nFailed to open BARS file pipe.bars\n");
    EXPECT_EQ(r.status, 254);
}

// Memory does not grow with the archive: one far larger than a limit on the
// address space allows is split in full, on one CPU and on all.
TEST_F(Batch, AnArchiveFarLargerThanTheMemoryLimitIsSplitInFull) {
    if (!std::string_view(SOUNDPEEL_SANITIZERS).empty())
        GTEST_SKIP() << "the sanitizers reserve far more address space than the limit leaves";
    const fixture::Archive tail = fixture::buildArchive({{"a", 4096}, {"b", 100}});
    // A multiple of 4, so the tags appended behind the hole stay on the 4-byte grid the scan looks
    // at.
    constexpr std::uintmax_t kHole = std::uintmax_t{1} << 30;  // sparse: takes no disk
    fixture::writeFile(tmp / "huge.bars", "");
    stdfs::resize_file(tmp / "huge.bars", kHole);
    std::ofstream(tmp / "huge.bars", std::ios::binary | std::ios::app) << tail.bytes;
    RunOptions options;
    // 128 MiB, an eighth of the hole alone, so neither mapping nor loading the whole archive can
    // succeed.
    options.limits = {{RLIMIT_AS, 128UL << 20}};
    for (const bool oneCpu : {true, false}) {
        options.oneCpu = oneCpu;
        const RunResult r = run({"huge.bars"}, options);
        EXPECT_EQ(r.out,
                  "BARS file to be processed: huge.bars\n" +
                      archiveReport(
                          {.path = "huge.bars", .size = kHole + tail.bytes.size(), .subfolder = "huge/", .slices = 2}) +
                      summary(1, 2));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree("BWAV-Output"),
                  (std::map<std::string, std::string>{
                      {"huge", "<dir>"}, {"huge/a.bwav", tail.slice(0)}, {"huge/b.bwav", tail.slice(1)}}));
        // Without this the second pass would find a.bwav and b.bwav taken and write numbered
        // names.
        stdfs::remove_all(tmp / "BWAV-Output");
    }
}

TEST_F(Batch, AMissingParentOfTheOutputFolderEndsTheRunWith253) {
    const fixture::Archive a = writeArchive("a.bars", {{"n"}});
    const RunResult r = run({"a.bars", "x/y/z"});
    // The report gets as far as the slice count before the folder fails, so the archive is scanned
    // before any output folder is made.
    EXPECT_EQ(r.out, "BARS file to be processed: a.bars\n" +
                         archiveReport({.path = "a.bars", .size = a.bytes.size(), .base = "x/y/z/", .slices = 1},
                                       Through::sliceCount) +
                         "Failed to create directory: x/y/z/\n");
    EXPECT_EQ(r.status, 253);
    // Not even the outermost missing parent may be left behind.
    EXPECT_FALSE(stdfs::exists(tmp / "x"));
}

// ".bars" and "...bars" both write into the base folder: the one listed
// second numbers its names after every file of the first, on all CPUs as on
// one, however many pieces the first has to make.
TEST_F(Batch, TwoArchivesWritingIntoTheBaseFolderAreMadeInTheirOrder) {
    stdfs::create_directory(tmp / "in");
    // Equal names make the order visible: if this archive is listed first it takes a to a-299, and
    // the other's "a" must become a-300.
    std::vector<Entry> many(300, Entry{"a", 64});
    writeArchive("in/.bars", many);
    writeArchive("in/...bars", {{"a", 64}, {"b", 64}});
    // Which archive is listed first is not known here, so the one-CPU run, which comes first, sets
    // the tree that the others must match.
    std::optional<fixture::Folder> first;
    for (const bool oneCpu : {true, false}) {
        // Work on several threads may fall into the right order by luck, so that case is repeated.
        for (int round = 0; round < (oneCpu ? 1 : 5); ++round) {
            // A fresh folder for each run, such as "run0one" or "run3all", keeps its names from
            // being numbered after an earlier run's files.
            RunOptions options = inFolderOfItsOwn("run" + std::to_string(round) + (oneCpu ? "one" : "all"), oneCpu);
            const RunResult r = runProgram({"../in", "out"}, options);
            EXPECT_EQ(r.status, 0);
            const fixture::Folder files = readTree(options.cwd + "/out");
            if (!first) first = files;
            EXPECT_TRUE(sameTree(files, *first)) << oneCpu << round;
        }
    }
}

}  // namespace
}  // namespace soundpeel::testing
