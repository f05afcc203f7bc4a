// Archives large enough to have their work spread over several threads:
// whatever is done at once, the report and the files are those of the slices
// handled one after another.
#include <sched.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using Parallel = Soundpeel;
using fixture::Entry;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::size_t onGrid(std::size_t size) { return std::max<std::size_t>(4, size / 4 * 4); }

// Groups of entries, each built as an archive of its own (AMTA blocks, then
// BWAV blocks) and laid end to end: one archive whose names and tags are
// spread all over it, so that wherever its work is cut, they lie on both
// sides. Slice sizes must be on the 4-byte grid to keep every tag on it.
std::string spreadArchive(const std::vector<Entry>& entries, std::size_t perGroup) {
    std::string archive;
    for (std::size_t g = 0; g < entries.size(); g += perGroup) {
        const auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(g + perGroup, entries.size()));
        archive += fixture::buildArchive({entries.begin() + static_cast<std::ptrdiff_t>(g), end},
                                         static_cast<std::uint32_t>(g))
                       .bytes;
    }
    return archive;
}

// Where the work on an archive of `size` bytes is likely to be cut: into k
// equal parts for every k up to 8, and at every 2 MiB.
std::vector<std::size_t> likelyCuts(std::size_t size) {
    std::set<std::size_t> cuts;
    for (std::size_t k = 2; k <= 8; ++k)
        for (std::size_t j = 1; j < k; ++j) cuts.insert(size * j / k);
    for (std::size_t at = 2 * kMiB; at < size; at += 2 * kMiB) cuts.insert(at);
    return {cuts.begin(), cuts.end()};
}

// An archive of `size` bytes in which small slices, with their AMTA blocks
// among them, lie within 32 KiB of every likely cut, and large slices named
// "large" fill the room between.
std::string archiveAroundCuts(std::size_t size, const std::function<Entry()>& smallEntry) {
    constexpr std::size_t kReach = 32 * 1024;
    const std::size_t largeHead = fixture::buildArchive({{"large", 4}}).bytes.size() - 4;
    std::string archive;
    const auto fillTo = [&](std::size_t end) {
        if (archive.size() + largeHead + 4 <= end)
            archive += fixture::buildArchive({{"large", onGrid(end - archive.size() - largeHead)}}).bytes;
    };
    for (const std::size_t cut : likelyCuts(size)) {
        fillTo(cut - kReach);
        std::vector<Entry> run;
        for (std::size_t end = archive.size(); end < cut + kReach; end += run.back().sliceSize + 100)
            run.push_back(smallEntry());
        archive += spreadArchive(run, 5);
    }
    fillTo(size);
    return archive;
}

std::string stemOf(const std::string& archiveName) { return archiveName.substr(0, archiveName.size() - 5); }

// Each archive split into a folder of its own by the plain rules.
std::vector<fixture::PlainSplit> splitEach(const std::vector<std::string>& archives,
                                           std::vector<fixture::Folder>& folders) {
    folders.resize(archives.size());
    std::vector<fixture::PlainSplit> splits;
    for (std::size_t k = 0; k < archives.size(); ++k) splits.push_back(fixture::plainSplit(archives[k], folders[k]));
    return splits;
}

// The whole report of a run over `folder`, whose archives, listed in `order`,
// are split into out/ as `splits` tell; `readShort` is the one read short.
std::string folderReport(const std::string& folder, const std::vector<std::string>& order,
                         const std::vector<std::string>& archives, const std::vector<fixture::PlainSplit>& splits,
                         std::optional<std::size_t> readShort = std::nullopt) {
    std::string report = "BARS file to be processed in directory " + folder + ":\n";
    for (const std::string& name : order) report += folder + "/" + name + "\n";
    std::size_t written = 0;
    for (std::size_t k = 0; k < archives.size(); ++k) {
        report += plainReport(listedArchive({.k = static_cast<int>(k + 1),
                                             .n = static_cast<int>(archives.size()),
                                             .folder = folder,
                                             .name = order[k],
                                             .size = archives[k].size(),
                                             .base = "out/",
                                             .shortRead = readShort == k}),
                              splits[k]);
        written += splits[k].written();
    }
    return report + summary(archives.size(), written);
}

TEST_F(Parallel, ThousandsOfCollidingNamesTwiceIntoOneFolderGetTheNamesOfThePlainRules) {
    // Names that become one file name, that look like numbered variants of
    // each other, and that generated names meet.
    const std::vector<std::string> lookalikes = {
        "a",    "a-1", "a-1-1", "a-01",    "a-0",     "a-2",       "-1",       "",        "-",
        "--1",  "x/",  "x\\",   "x_",      "x_-1",    "/",         "\\",       "_",       "a/b",
        "a\\b", "a_b", "a_b-1", "extra_1", "extra_2", "extra_2-1", "extra_12", "extra_01"};
    std::mt19937 random(5);
    std::string archive = archiveAroundCuts(24 * kMiB, [&] {
        return Entry{
            random() % 4 == 0 ? lookalikes[random() % lookalikes.size()] : "n" + std::to_string(random() % 1000),
            onGrid(8 + random() % 800), random() % 3 == 0};
    });
    std::uint64_t state = 99;
    for (int unnamed = 0; unnamed < 40; ++unnamed) {
        archive += "BWAV";
        fixture::appendPayload(archive, onGrid(8 + random() % 400) - 4, state);
    }
    fixture::writeFile(tmp / "names.bars", archive);

    const std::string folder = tmp / "out/names/";
    stdfs::create_directories(folder);
    fixture::writeFile(folder + "a.bwav", "before");
    fixture::writeFile(folder + "n7.bwav", "before");
    stdfs::create_directory(folder + "a-3.bwav");
    stdfs::create_directory(folder + "-1.bwav");
    stdfs::create_symlink("nowhere", folder + "x_-2.bwav");
    stdfs::create_symlink("gone", folder + "extra_5.bwav");
    fixture::Folder expected = readTree(folder);

    for (int pass = 0; pass < 2; ++pass) {
        const fixture::PlainSplit split = fixture::plainSplit(archive, expected);
        const RunResult r = run({"names.bars", "out"});
        ASSERT_EQ(r.out,
                  "BARS file to be processed: names.bars\n" +
                      plainReport({.path = "names.bars", .size = archive.size(), .base = "out/", .subfolder = "names/"},
                                  split) +
                      summary(1, split.written()))
            << "pass " << pass;
        ASSERT_EQ(r.status, 0);
    }
    EXPECT_TRUE(sameTree(readTree(folder), expected));
}

// The small archives are worked on by workers of their own; the large one
// after them waits until they are told, then has every worker to itself.
TEST_F(Parallel, ALargeArchiveAfterSmallOnesIsWorkedOnInItsTurn) {
    const std::string small = fixture::buildArchive({{"s1", 64}, {"s2", 64}}).bytes;
    const std::string large = fixture::buildArchive({{"l1", 3 * kMiB}, {"l2", 2 * kMiB}}).bytes;
    const std::vector<std::string> archives = {small, small, large};
    const std::vector<std::string> order = writeBatch("in", archives);
    std::vector<fixture::Folder> folders;
    const std::string report = folderReport("../in", order, archives, splitEach(archives, folders));
    for (const bool oneCpu : {false, true}) {
        const RunOptions options = inFolderOfItsOwn(oneCpu ? "one" : "all", oneCpu);
        const RunResult r = runProgram({"../in", "out"}, options);
        EXPECT_EQ(r.out, report) << oneCpu;
        EXPECT_EQ(r.status, 0) << oneCpu;
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_TRUE(sameTree(readTree(options.cwd + "/out/" + stemOf(order[k])), folders[k])) << oneCpu << k;
    }
}

TEST_F(Parallel, AReadFaultInTheMiddleOfALargeArchiveZeroesEveryByteFromItOn) {
    SKIP_WITHOUT_SHIM();
    std::mt19937 random(9);
    std::vector<Entry> entries;
    for (std::size_t total = 0; total < 33 * kMiB; total += entries.back().sliceSize + 100) {
        const std::size_t size = random() % 4 == 0 ? kMiB + random() % kMiB : 8 + random() % 4000;
        entries.push_back({"t" + std::to_string(random() % 50), onGrid(size)});
    }
    const std::string archive = spreadArchive(entries, 10);
    // The same archive twice, only the second one faulty: what the first one
    // left in memory must not show through.
    const std::vector<std::string> order = writeBatch("in", {archive, archive});
    const std::size_t faultAt = 13 * kMiB + 101;
    const std::string read = archive.substr(0, faultAt) + std::string(archive.size() - faultAt, '\0');
    fixture::Folder whole, cut;
    const fixture::PlainSplit wholeSplit = fixture::plainSplit(archive, whole);
    const fixture::PlainSplit cutSplit = fixture::plainSplit(read, cut);
    const std::string report = folderReport("../in", order, {archive, archive}, {wholeSplit, cutSplit}, 1);

    int runs = 0;
    // The large slices are copied by the kernel, or read and written where
    // it cannot copy them.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"SOUNDPEEL_FAULT_READ_BYTES=", "SOUNDPEEL_FAULT_NO_KERNEL_COPY=0"},
        {"SOUNDPEEL_FAULT_READ_ERROR_AT=", "SOUNDPEEL_FAULT_NO_KERNEL_COPY=0"},
        {"SOUNDPEEL_FAULT_READ_ERROR_AT=", "SOUNDPEEL_FAULT_NO_KERNEL_COPY=1"},
    };
    for (const auto& [fault, kernelCopy] : faults) {
        for (const bool oneCpu : {false, true}) {
            const RunOptions options = inFolderOfItsOwn(
                "run" + std::to_string(++runs), oneCpu,
                withFaults({fault + std::to_string(faultAt), "SOUNDPEEL_FAULT_READ_FILE=" + order[1], kernelCopy}));
            const RunResult r = run({"../in", "out"}, options);
            const std::string how = fault + ", " + kernelCopy + (oneCpu ? " on one CPU" : " on all CPUs");
            EXPECT_EQ(r.out, report) << how;
            EXPECT_TRUE(sameTree(readTree(options.cwd + "/out/" + stemOf(order[0])), whole)) << how;
            EXPECT_TRUE(sameTree(readTree(options.cwd + "/out/" + stemOf(order[1])), cut)) << how;
            stdfs::remove_all(options.cwd);
        }
    }
}

TEST_F(Parallel, AFullDiskReportsEverySliceNotWrittenInFullInOrderBeforeTheNextArchive) {
    SKIP_WITHOUT_SHIM();
    std::mt19937 random(13);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 400; ++i) {
        const std::size_t size = i % 40 == 7 ? kMiB + random() % kMiB : 4 + random() % 8000;
        entries.push_back({"s" + std::to_string(random() % 60), onGrid(size)});
    }
    const std::vector<std::string> archives = {spreadArchive(entries, 25),
                                               fixture::buildArchive({{"a"}, {"b", 500}, {"a"}}).bytes};
    const std::vector<std::string> order = writeBatch("in", archives);
    const std::size_t disk = archives[0].size() / 2;
    const RunResult r = run({"in", "out"}, withFaults({"SOUNDPEEL_FAULT_DISK_BYTES=" + std::to_string(disk)}));
    EXPECT_EQ(r.status, 0);

    // Which slices the disk had room for depends on the order of the writes;
    // the files tell, and the report must agree with them.
    std::vector<fixture::Folder> plain;
    std::vector<fixture::PlainSplit> splits = splitEach(archives, plain);
    std::size_t onDisk = 0;
    for (std::size_t k = 0; k < archives.size(); ++k) {
        const fixture::Folder files = tree("out/" + stemOf(order[k]));
        ASSERT_EQ(files.size(), plain[k].size()) << order[k];
        for (fixture::PlainSlice& slice : splits[k].slices) {
            ASSERT_TRUE(files.contains(slice.file)) << slice.file;
            const std::string& bytes = files.at(slice.file);
            EXPECT_TRUE(slice.bytes.starts_with(bytes)) << slice.file << " does not hold a prefix of its slice";
            slice.written = bytes.size() == slice.bytes.size();
            onDisk += bytes.size();
        }
    }
    EXPECT_EQ(r.out, folderReport("in", order, archives, splits));
    EXPECT_LE(onDisk, disk);
}

// Each start of a thread is logged by the fault shim, "thread 0" or, refused,
// "thread 11" (EAGAIN): the runs below must have met the fault.
struct ThreadStarts {
    std::size_t started = 0;
    std::size_t refused = 0;
};

ThreadStarts threadStartsLogged(const std::string& log) {
    ThreadStarts starts;
    std::istringstream lines(stdfs::exists(log) ? fixture::readFile(log) : "");
    for (std::string line; std::getline(lines, line);) {
        if (line == "thread 0") ++starts.started;
        if (line == "thread " + std::to_string(EAGAIN)) ++starts.refused;
    }
    return starts;
}

TEST_F(Parallel, ThreadsThatCannotBeStartedLeaveTheWorkToTheThreadsThereAre) {
    SKIP_WITHOUT_SHIM();
    // The run starts a worker for each CPU, up to eight (and, when it
    // confines itself, a thread that starts them): with fewer than three
    // CPUs, the fault below may refuse none.
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 3)
        GTEST_SKIP() << "fewer than three CPUs: the run asks for no more threads than the fault lets start";
    std::mt19937 random(17);
    std::vector<Entry> entries;
    for (std::size_t total = 0; total < 3 * kMiB; total += entries.back().sliceSize)
        entries.push_back({"t" + std::to_string(random() % 30), onGrid(8 + random() % 20000)});
    const std::vector<std::string> archives = {spreadArchive(entries, 10),
                                               fixture::buildArchive({{"a"}, {"b", 500}, {"a"}}).bytes};
    const std::vector<std::string> order = writeBatch("in", archives);
    std::vector<fixture::Folder> files;
    const std::string expected = folderReport("../in", order, archives, splitEach(archives, files));

    // None at all, or fewer than the CPUs would have.
    for (const std::size_t threads : {0, 1, 2}) {
        const std::string how = std::to_string(threads) + " threads";
        const std::string folder = "run" + std::to_string(threads);
        const std::string log = tmp / (folder + "-faults.log");
        const RunOptions options = inFolderOfItsOwn(
            folder, false,
            withFaults({"SOUNDPEEL_FAULT_THREADS=" + std::to_string(threads), "SOUNDPEEL_FAULT_LOG=" + log}));
        const RunResult r = run({"../in", "out"}, options);
        EXPECT_EQ(r.out, expected) << how;
        EXPECT_EQ(r.err, "") << how;
        EXPECT_EQ(r.status, 0) << how;
        for (std::size_t k = 0; k < archives.size(); ++k)
            EXPECT_TRUE(sameTree(readTree(options.cwd + "/out/" + stemOf(order[k])), files[k])) << how;
        const ThreadStarts starts = threadStartsLogged(log);
        EXPECT_EQ(starts.started, threads) << how;
        EXPECT_GE(starts.refused, 1u) << how;
    }
}

}  // namespace
}  // namespace soundpeel::testing
