// What a run leaves on disk is whole pieces, or pieces told as failed: the
// same with one CPU and with all, whatever ends it early, and an archive is
// never passed over in silence.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using LeftBehind = Soundpeel;
using LeftBehindAsNobody = SoundpeelAsNobody;
using fixture::Entry;

std::string cpus(bool oneCpu) { return oneCpu ? " on one CPU" : " on all CPUs"; }

// Four pieces of 200,000 bytes onto a disk of 448 KiB: two fit, whichever
// threads write them, and the two after them fail and hold nothing. The
// space goes to the pieces in piece order, so all CPUs keep what one CPU
// keeps.
TEST_F(LeftBehind, AFullDiskKeepsTheSamePiecesOnOneCpuAndOnAll) {
    const fixture::Archive a = writeArchive("d.bars", {{"w0", 200000}, {"w1", 200000}, {"w2", 200000}, {"w3", 200000}});
    for (const bool oneCpu : {true, false}) {
        const RunOptions options = inFolderOfItsOwn(oneCpu ? "one" : "all", oneCpu);
        const SmallDisk disk(options.cwd + "/out", 448 * 1024);
        if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        const RunResult r = runProgram({"../d.bars", "out"}, options);
        EXPECT_EQ(r.out, "BARS file to be processed: ../d.bars\n" +
                             archiveReport({.path = "../d.bars",
                                            .size = a.bytes.size(),
                                            .base = "out/",
                                            .subfolder = "d/",
                                            .slices = 4,
                                            .failed = failedSlices(a, {2, 3})}) +
                             summary(1, 2))
            << cpus(oneCpu);
        EXPECT_EQ(r.status, 0) << cpus(oneCpu);
        EXPECT_EQ(readTree(options.cwd + "/out/d"),
                  (fixture::Folder{{"w0.bwav", a.slice(0)}, {"w1.bwav", a.slice(1)}, {"w2.bwav", ""}, {"w3.bwav", ""}}))
            << cpus(oneCpu);
    }
}

// With slow writes, a signal while the first archive's pieces are made ends
// the run there: nothing of the second archive is begun or told. On all CPUs
// a small second archive may have been begun before the stop, on a worker of
// its own, while the first one's pieces were made; a large one runs alone,
// once the first is told, so it never is.
TEST_F(LeftBehind, AStopDuringAnArchivesPiecesBeginsNoFurtherArchive) {
    SKIP_WITHOUT_SHIM();
    const fixture::Archive first = fixture::buildArchive({{"a0"}, {"a1"}, {"a2"}, {"a3"}});
    const struct {
        const char* what;
        fixture::Archive second;
        bool oneCpu;
    } rows[] = {
        {"a small archive after it on one CPU", fixture::buildArchive({{"b0"}, {"b1"}}), true},
        {"a large archive after it on one CPU", fixture::buildArchive({{"b0", 3 << 20}, {"b1", 3 << 20}}), true},
        {"a large archive after it on all CPUs", fixture::buildArchive({{"b0", 3 << 20}, {"b1", 3 << 20}}), false},
    };
    int runs = 0;
    for (const auto& row : rows) {
        if (!row.oneCpu && kSignalsMayBeDropped) continue;
        const std::string in = "in" + std::to_string(++runs);
        const std::vector<std::string> names = writeBatch(in, {first.bytes, row.second.bytes});
        const RunOptions options =
            inFolderOfItsOwn("run" + std::to_string(runs), row.oneCpu,
                             withFaults({"SOUNDPEEL_FAULT_SLOW_WRITE_US=20000", "SOUNDPEEL_FAULT_RAISE=15:create:3"}));
        const RunResult r = runProgram({"../" + in}, options);
        EXPECT_EQ(r.status, 1000 + SIGTERM) << row.what;
        ReportOf of =
            listedArchive({.k = 1, .n = 2, .folder = "../" + in, .name = names[0], .size = first.bytes.size()});
        of.slices = 4;
        EXPECT_EQ(r.out, "BARS file to be processed in directory ../" + in + ":\n../" + in + "/" + names[0] + "\n../" +
                             in + "/" + names[1] + "\n" + archiveReport(of))
            << row.what;
        const std::string folder = names[0].substr(0, names[0].size() - 5);
        EXPECT_EQ(readTree(options.cwd + "/BWAV-Output"), (fixture::Folder{{folder, "<dir>"},
                                                                           {folder + "/a0.bwav", first.slice(0)},
                                                                           {folder + "/a1.bwav", first.slice(1)},
                                                                           {folder + "/a2.bwav", first.slice(2)}}))
            << row.what;
    }
}

// An entry named like an archive that cannot be examined (a folder that may
// be listed but not searched) is taken as an archive, whose open fails and
// ends the run with 254: a script that trusts the status learns of it.
TEST_F(LeftBehindAsNobody, AnArchiveInAFolderThatCannotBeSearchedEndsTheRunWith254) {
    stdfs::create_directory(tmp / "locked");
    writeArchive("locked/a.bars", {{"n"}});
    ::chmod((tmp / "locked").c_str(), 0644);
    const RunResult r = run({"locked"}, asNobody());
    EXPECT_EQ(
        r.out,
        "BARS file to be processed in directory locked:\nlocked/a.bars\nFailed to open BARS file locked/a.bars\n");
    EXPECT_EQ(r.status, 254);
}

// A loop of links named x.bars beside an archive ends the run where the
// listing brings it, as an archive that cannot be opened; a dangling link
// is nothing there and is passed over.
TEST_F(LeftBehind, ALoopOfLinksNamedLikeAnArchiveIsToldAndADanglingLinkIsNot) {
    stdfs::create_directory(tmp / "in");
    const fixture::Archive a = writeArchive("in/a.bars", {{"n"}});
    stdfs::create_symlink("x.bars", tmp / "in/x.bars");
    stdfs::create_symlink("nowhere", tmp / "in/dangling.bars");
    std::vector<std::string> listed;
    for (const std::string& name : listingOrder(tmp / "in"))
        if (name != "dangling.bars") listed.push_back(name);
    const RunResult r = run({"in"});
    std::string expected = "BARS file to be processed in directory in:\nin/" + listed[0] + "\nin/" + listed[1] + "\n";
    if (listed[0] == "a.bars") {
        ReportOf of = listedArchive({.k = 1, .n = 2, .folder = "in", .name = "a.bars", .size = a.bytes.size()});
        of.slices = 1;
        expected += archiveReport(of);
    }
    expected += "Failed to open BARS file in/x.bars\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 254);
}

}  // namespace
}  // namespace soundpeel::testing
