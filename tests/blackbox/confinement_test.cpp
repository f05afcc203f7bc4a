// The kernel confines every run to its archives and its output folder. A
// confinement that nothing tries to break proves nothing, so these tests
// plant, through the fault shim, the bugs it must stop: a file created
// outside the output folder, an archive opened outside the input, a
// connection, a signal. They run as root, whom no permission bit stops, so
// whatever refuses is the confinement.
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using Confined = Soundpeel;
using fixture::Entry;

// Why a test that needs Landlock ABI `needed` cannot run here; empty when it
// can.
std::string withoutLandlock(int needed) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi >= needed) return "";
    if (abi < 1)
        return "no Landlock here (this kernel, or the emulator the tests run under, has none or has it disabled): runs "
               "are not confined";
    return "this kernel has Landlock ABI " + std::to_string(abi) + "; this needs ABI " + std::to_string(needed);
}

#define SKIP_WITHOUT_LANDLOCK(abi) \
    if (const std::string why = withoutLandlock(abi); !why.empty()) GTEST_SKIP() << why

TEST_F(Confined, ASliceCreatedOutsideTheOutputFolderFailsAndTheOthersAreWritten) {
    SKIP_WITHOUT_SHIM();
    SKIP_WITHOUT_LANDLOCK(1);
    const fixture::Archive a = writeArchive("Stage.bars", {{"Intro"}, {"Loop"}, {"Intro"}});
    const TempDir elsewhere;
    // Relative to the archive's subfolder, as a name that climbed out would
    // be: beside the output folder, in the folder the run may make it in.
    const std::pair<std::string, std::string> targets[] = {{"../../beside.bwav", "beside"},
                                                           {elsewhere / "far.bwav", "elsewhere"}};
    for (const bool made : {false, true}) {
        for (const bool oneCpu : {false, true}) {
            for (const auto& [target, where] : targets) {
                const std::string how = where + (made ? ", output folder made by the run" : ", output folder there") +
                                        (oneCpu ? ", one CPU" : ", all CPUs");
                stdfs::remove_all(tmp / "out");
                if (!made) stdfs::create_directory(tmp / "out");
                RunOptions options =
                    withFaults({"SOUNDPEEL_FAULT_CREATE_FILE=Loop.bwav", "SOUNDPEEL_FAULT_CREATE_AS=" + target});
                options.oneCpu = oneCpu;
                const RunResult r = run({"Stage.bars", "out"}, options);
                EXPECT_EQ(r.out, "BARS file to be processed: Stage.bars\n" +
                                     archiveReport({.k = 1,
                                                    .n = 1,
                                                    .path = "Stage.bars",
                                                    .size = a.bytes.size(),
                                                    .base = "out/",
                                                    .subfolder = "Stage/",
                                                    .slices = 3}) +
                                     failureLine(1, a.slices[1].offset) + summary(1, 2))
                    << how;
                EXPECT_EQ(r.status, 0) << how;
                EXPECT_EQ(tree(), (fixture::Folder{{"Stage.bars", a.bytes},
                                                   {"out", "<dir>"},
                                                   {"out/Stage", "<dir>"},
                                                   {"out/Stage/Intro.bwav", a.slice(0)},
                                                   {"out/Stage/Intro-1.bwav", a.slice(2)}}))
                    << how;
                EXPECT_TRUE(readTree(elsewhere.path()).empty()) << how;
            }
        }
    }
}

TEST_F(Confined, AnArchiveOpenedOutsideTheInputFailsAndNothingOfItIsWritten) {
    SKIP_WITHOUT_SHIM();
    SKIP_WITHOUT_LANDLOCK(1);
    const TempDir elsewhere;
    const std::string secret = fixture::buildArchive({{"secret", 64}}).bytes;
    fixture::writeFile(elsewhere / "secret.bars", secret);
    writeArchive("Stage.bars", {{"Intro"}});
    const fixture::Archive loop = fixture::buildArchive({{"Loop"}});
    const std::string& listed = loop.bytes;
    const std::vector<std::string> order = writeBatch("in", {listed, listed});
    // In the folder that was listed, but not one of its archives.
    fixture::writeFile(tmp / "in/notes", secret);

    for (const bool oneCpu : {false, true}) {
        const std::string how = oneCpu ? "one CPU" : "all CPUs";
        RunOptions options = withFaults(
            {"SOUNDPEEL_FAULT_OPEN_FILE=Stage.bars", "SOUNDPEEL_FAULT_OPEN_AS=" + elsewhere / "secret.bars"});
        options.oneCpu = oneCpu;
        const RunResult single = run({"Stage.bars", "out"}, options);
        EXPECT_EQ(single.out, "BARS file to be processed: Stage.bars\nFailed to open BARS file Stage.bars\n") << how;
        EXPECT_EQ(single.status, 254) << how;
        EXPECT_FALSE(stdfs::exists(tmp / "out")) << how;

        options = withFaults({"SOUNDPEEL_FAULT_OPEN_FILE=" + order[1], "SOUNDPEEL_FAULT_OPEN_AS=notes"});
        options.cwd = tmp / "in";
        options.oneCpu = oneCpu;
        const RunResult batch = run({".", "../out"}, options);
        fixture::Folder files;
        const fixture::PlainSplit split = fixture::plainSplit(listed, files);
        EXPECT_EQ(
            batch.out,
            "BARS file to be processed in directory .:\n./" + order[0] + "\n./" + order[1] + "\n" +
                plainReport(
                    listedArchive(
                        {.k = 1, .n = 2, .folder = ".", .name = order[0], .size = listed.size(), .base = "../out/"}),
                    split) +
                "Failed to open BARS file ./" + order[1] + "\n")
            << how;
        EXPECT_EQ(batch.status, 254) << how;
        const std::string stem = order[0].substr(0, order[0].size() - 5);
        EXPECT_EQ(tree("out"), (fixture::Folder{{stem, "<dir>"}, {stem + "/Loop.bwav", loop.slice(0)}})) << how;
        stdfs::remove_all(tmp / "out");
    }
}

// The rule for an archive is attached to the file its path reaches.
TEST_F(Confined, ArchivesThatAreLinksToFilesElsewhereAreRead) {
    SKIP_WITHOUT_LANDLOCK(1);
    const TempDir elsewhere;
    const fixture::Archive a = fixture::buildArchive({{"Intro"}, {"Loop"}});
    fixture::writeFile(elsewhere / "real.bars", a.bytes);
    stdfs::create_symlink(elsewhere / "real.bars", tmp / "named.bars");
    stdfs::create_directory(tmp / "in");
    stdfs::create_symlink(elsewhere / "real.bars", tmp / "in/listed.bars");
    for (const std::string input : {"named.bars", "in"}) {
        const RunResult r = run({input, "out"});
        EXPECT_EQ(r.status, 0) << input;
        EXPECT_TRUE(r.out.ends_with(summary(1, 2))) << r.out;
    }
    EXPECT_EQ(fixture::readFile(tmp / "out/named/Loop.bwav"), a.slice(1));
    EXPECT_EQ(fixture::readFile(tmp / "out/listed/Loop.bwav"), a.slice(1));
}

// Every archive of a folder gets its rule, however many there are: the
// rules are put together in shares of a few hundred, by several threads on
// all CPUs and by one on one CPU, and an archive left out of every share
// could not be opened.
TEST_F(Confined, EveryArchiveOfAFolderOfHundredsIsRead) {
    SKIP_WITHOUT_LANDLOCK(1);
    constexpr std::size_t kArchives = 300;
    std::vector<fixture::Archive> archives;
    std::vector<std::string> bytes;
    for (std::uint32_t k = 0; k < kArchives; ++k) {
        archives.push_back(fixture::buildArchive({{"a"}, {"b", 100}}, k));
        bytes.push_back(archives.back().bytes);
    }
    const std::vector<std::string> order = writeBatch("in", bytes);
    fixture::Folder expected{{"out", "<dir>"}};
    for (std::size_t k = 0; k < kArchives; ++k) {
        const std::string folder = "out/" + order[k].substr(0, order[k].size() - 5);
        expected[folder] = "<dir>";
        expected[folder + "/a.bwav"] = archives[k].slice(0);
        expected[folder + "/b.bwav"] = archives[k].slice(1);
    }
    for (const bool oneCpu : {true, false}) {
        const std::string how = oneCpu ? "one CPU" : "all CPUs";
        const RunOptions options = inFolderOfItsOwn(oneCpu ? "one" : "all", oneCpu);
        const RunResult r = runProgram({"../in", "out"}, options);
        EXPECT_EQ(r.status, 0) << how;
        EXPECT_EQ(r.out.find("Failed to open"), std::string::npos) << how;
        EXPECT_TRUE(r.out.ends_with(summary(kArchives, 2 * kArchives))) << how;
        EXPECT_TRUE(sameTree(readTree(options.cwd), expected)) << how;
    }
}

// A rule the run needs cannot be put together when the open files have
// reached their limit just as the confinement names a path: the run then
// goes on as it would without Landlock, unconfined, and a create planted
// outside the output folder is made.
TEST_F(Confined, ARuleLeftOutForWantOfDescriptorsLeavesTheRunUnconfined) {
    SKIP_WITHOUT_SHIM();
    SKIP_WITHOUT_LANDLOCK(1);
    const fixture::Archive a = writeArchive("Stage.bars", {{"Intro"}, {"Loop"}});
    const TempDir elsewhere;
    const struct {
        const char* rule;
        std::string path;
        bool outputFolderThere;
    } rules[] = {
        {"the archive's", "Stage.bars", true},
        {"the output folder's", "out/", true},
        {"the output folder's parent's, the output folder still to be made", ".", false},
    };
    for (const auto& rule : rules) {
        for (const bool oneCpu : {false, true}) {
            const std::string how = std::string(rule.rule) + (oneCpu ? ", one CPU" : ", all CPUs");
            stdfs::remove_all(tmp / "out");
            stdfs::remove_all(elsewhere / "far.bwav");
            if (rule.outputFolderThere) stdfs::create_directory(tmp / "out");
            RunOptions options =
                withFaults({"SOUNDPEEL_FAULT_PATH_EMFILE=" + rule.path, "SOUNDPEEL_FAULT_CREATE_FILE=Loop.bwav",
                            "SOUNDPEEL_FAULT_CREATE_AS=" + elsewhere / "far.bwav"});
            options.oneCpu = oneCpu;
            const RunResult r = run({"Stage.bars", "out"}, options);
            EXPECT_EQ(r.out, "BARS file to be processed: Stage.bars\n" +
                                 archiveReport({.path = "Stage.bars",
                                                .size = a.bytes.size(),
                                                .base = "out/",
                                                .subfolder = "Stage/",
                                                .slices = 2}) +
                                 summary(1, 2))
                << how;
            EXPECT_EQ(r.status, 0) << how;
            EXPECT_EQ(tree("out"), (fixture::Folder{{"Stage", "<dir>"}, {"Stage/Intro.bwav", a.slice(0)}})) << how;
            EXPECT_EQ(readTree(elsewhere.path()), (fixture::Folder{{"far.bwav", a.slice(1)}})) << how;
        }
    }
}

// What a bug steered by an archive would try beyond the files: the probes
// run in the program, once it has started to write.
class ConfinedProbe : public Confined {
protected:
    void SetUp() override { SKIP_WITHOUT_SHIM(); }

    std::string probe(const std::string& setting) {
        writeArchive("Stage.bars", {{"Intro"}, {"Loop"}});
        stdfs::remove(tmp / "probe.log");
        RunOptions options = withFaults({setting, "SOUNDPEEL_FAULT_LOG=" + tmp / "probe.log"});
        const RunResult r = run({"Stage.bars", "out"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.ends_with(summary(1, 2))) << r.out;
        return fixture::readFile(tmp / "probe.log");
    }
};

// Beneath the output folder the run may make folders and files and write
// them, nothing else: no file or folder is removed, renamed or linked there,
// and no file is linked in from elsewhere. (Renaming and linking across
// folders the kernel refuses as a move between mounts, EXDEV.)
TEST_F(ConfinedProbe, NothingIsRemovedRenamedOrLinkedInTheOutputFolder) {
    SKIP_WITHOUT_LANDLOCK(1);
    const TempDir elsewhere;
    fixture::writeFile(elsewhere / "secret", "secret");
    const struct {
        const char* what;
        std::string setting;
        std::string operation;
        std::vector<int> denials;
    } probes[] = {
        {"a file removed", "SOUNDPEEL_FAULT_UNLINK=out/keep.bwav", "unlink", {EACCES}},
        {"a folder removed", "SOUNDPEEL_FAULT_RMDIR=out/empty", "rmdir", {EACCES}},
        {"a file renamed in its folder", "SOUNDPEEL_FAULT_RENAME=out/keep.bwav:out/moved.bwav", "rename", {EACCES}},
        {"a file moved to a subfolder",
         "SOUNDPEEL_FAULT_RENAME=out/keep.bwav:out/Stage/moved.bwav",
         "rename",
         {EACCES, EXDEV}},
        {"a file linked into a subfolder",
         "SOUNDPEEL_FAULT_LINK=out/keep.bwav:out/Stage/linked.bwav",
         "link",
         {EACCES, EXDEV}},
        {"a file from elsewhere linked in",
         "SOUNDPEEL_FAULT_LINK=" + elsewhere / "secret" + ":out/linked.bwav",
         "link",
         {EACCES, EXDEV}},
    };
    for (const auto& p : probes) {
        stdfs::remove_all(tmp / "out");
        stdfs::create_directories(tmp / "out/empty");
        fixture::writeFile(tmp / "out/keep.bwav", "keep");
        const std::string log = probe(p.setting);
        const bool denied = std::any_of(p.denials.begin(), p.denials.end(),
                                        [&](int e) { return log == p.operation + " " + std::to_string(e) + "\n"; });
        EXPECT_TRUE(denied) << p.what << ": " << log;
        const fixture::Folder made = tree("out");
        EXPECT_EQ(made.size(), 5u) << p.what << ": the output folder holds more or less than was made";
        EXPECT_EQ(made.at("keep.bwav"), "keep") << p.what;
        EXPECT_EQ(made.at("empty"), "<dir>") << p.what;
        EXPECT_EQ(readTree(elsewhere.path()), (fixture::Folder{{"secret", "secret"}})) << p.what;
    }
}

// Nothing outside the output folder is truncated, not even the archive, which
// the run may read.
TEST_F(ConfinedProbe, NothingOutsideTheOutputFolderIsTruncated) {
    SKIP_WITHOUT_LANDLOCK(3);
    const TempDir elsewhere;
    fixture::writeFile(elsewhere / "secret", "secret");
    for (const std::string& target : {std::string("Stage.bars"), elsewhere / "secret"}) {
        const std::string log = probe("SOUNDPEEL_FAULT_TRUNCATE=" + target);
        EXPECT_EQ(log, "truncate " + std::to_string(EACCES) + "\n") << target;
        EXPECT_GT(stdfs::file_size(target.starts_with("/") ? target : tmp / target), 0u) << target;
        stdfs::remove_all(tmp / "out");
    }
}

TEST_F(ConfinedProbe, NoTcpConnectionCanBeMade) {
    SKIP_WITHOUT_LANDLOCK(4);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    EXPECT_EQ(probe("SOUNDPEEL_FAULT_CONNECT_PORT=" + std::to_string(ntohs(address.sin_port))),
              "connect " + std::to_string(EACCES) + "\n");
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "nobody connected";
    ::close(listener);
}

std::atomic<int> signalsReceived{0};

TEST_F(ConfinedProbe, NoSignalReachesAProcessOutsideTheRun) {
    SKIP_WITHOUT_LANDLOCK(6);
    struct sigaction count {};
    count.sa_handler = [](int) { ++signalsReceived; };
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGURG, &count, &before), 0);
    EXPECT_EQ(probe("SOUNDPEEL_FAULT_SIGNAL_PID=" + std::to_string(::getpid())),
              "kill " + std::to_string(EPERM) + "\n");
    EXPECT_EQ(signalsReceived.load(), 0);
    ::sigaction(SIGURG, &before, nullptr);
}

// The threads that make and write the slices hold the rights of the run and
// no more: beside the output folder they can create nothing, also when the
// run made that folder (until then it could make it beside), whichever
// thread made it. Every worker that writes tries, at its first write.
TEST_F(ConfinedProbe, WorkerThreadsCannotCreateOutsideTheOutputFolder) {
    SKIP_WITHOUT_LANDLOCK(1);
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2)
        GTEST_SKIP() << "one CPU: the run starts no other thread";
    std::vector<std::string> archives;
    for (int a = 0; a < 40; ++a) {
        std::vector<Entry> entries;
        for (int k = 0; k < 30; ++k) entries.push_back({"s" + std::to_string(k), 256});
        archives.push_back(fixture::buildArchive(entries).bytes);
    }
    writeBatch("in", archives);
    const std::string denied = "worker-create " + std::to_string(EACCES) + "\n";
    for (const bool made : {false, true}) {
        stdfs::remove_all(tmp / "out");
        stdfs::remove(tmp / "probe.log");
        if (!made) stdfs::create_directory(tmp / "out");
        RunOptions options = withFaults(
            {"SOUNDPEEL_FAULT_WORKER_CREATE=" + tmp / "planted.bwav", "SOUNDPEEL_FAULT_LOG=" + tmp / "probe.log"});
        // With its slash, the output folder holds the archive subfolders.
        const RunResult r = run({"in", "out/"}, options);
        EXPECT_EQ(r.status, 0) << made;
        EXPECT_TRUE(r.out.ends_with(summary(40, 40 * 30))) << r.out;
        const std::string log = fixture::readFile(tmp / "probe.log");
        const auto tries = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
        std::string allDenied;
        for (std::size_t k = 0; k < tries; ++k) allDenied += denied;
        EXPECT_GE(tries, 2U) << made;
        EXPECT_EQ(log, allDenied) << made;
        EXPECT_FALSE(stdfs::exists(tmp / "planted.bwav")) << made;
    }
}

}  // namespace
}  // namespace soundpeel::testing
