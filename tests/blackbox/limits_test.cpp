// Limits that a run on one CPU lives with change nothing with all CPUs: the
// same report, the same status, the same files. What one CPU needs depends
// on the build, so each row measures it first, by bisection.
#include <sys/resource.h>

#include <functional>
#include <string_view>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using fixture::Entry;

constexpr unsigned long kMiB = 1UL << 20;
// Room for the worker threads, their stacks and read buffers beside what one
// CPU needs. Memory rows also run at the need itself (to the MiB), where the
// run must give them up rather than fail.
constexpr unsigned long kThreadsAllowance = 16 * kMiB;

enum class Input {
    smallSlices,    // one archive, 200 slices of 64 to 860 bytes, names repeated
    longNames,      // the same, with names too long to be stored inline in a string
    twoArchives,    // a folder of two archives of 100 small slices each
    largeSlices,    // one archive of 24 slices of 1 MiB
    largeThenMany,  // a folder: 5 slices of 1 MiB, then 60,000 of 64 bytes whose lists need more
    manyArchives,   // a folder of 40 archives of 10 small slices each, several on their way at once
    denseNames,     // one archive of 16 MiB, an AMTA tag every 8 bytes: 2 million names over several chunks
    manySlices      // a folder: 2 MiB of 262,144 slices that need more than the buffers, amid small archives
};

enum class Limit { openFiles, addressSpace, data, failedAllocation };

struct Row {
    const char* name;
    Input input;
    Limit limit;
    // From the one-CPU need: how far above it (or below) each run is; the
    // failed allocation takes them as the number of files created before it.
    std::vector<long> settings;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

struct Outcome {
    RunResult result;
    fixture::Folder files;
};

std::vector<Entry> smallEntries(std::size_t count, std::size_t offset, const std::string& prefix) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({prefix + std::to_string((i + offset) % 37), 64 + 4 * ((i * 53 + offset) % 200)});
    return entries;
}

class UnderLimits : public Soundpeel, public ::testing::WithParamInterface<Row> {
protected:
    void writeInput(Input input) {
        switch (input) {
            case Input::smallSlices:
                writeArchive("a.bars", smallEntries(200, 0, "s"));
                args_ = {"../a.bars"};
                break;
            case Input::longNames:
                writeArchive("a.bars", smallEntries(200, 0, "a name longer than short strings hold "));
                args_ = {"../a.bars"};
                break;
            case Input::twoArchives:
                writeBatch("in", {fixture::buildArchive(smallEntries(100, 0, "s")).bytes,
                                  fixture::buildArchive(smallEntries(100, 7, "s")).bytes});
                args_ = {"../in"};
                break;
            case Input::largeSlices: {
                std::vector<Entry> entries;
                for (int i = 0; i < 24; ++i) entries.push_back({"large" + std::to_string(i), kMiB});
                writeArchive("a.bars", entries);
                args_ = {"../a.bars"};
                break;
            }
            case Input::largeThenMany: {
                // Each archive is large enough for every thread to read a part
                // of it. A name costs the scan the same however long it is,
                // and one too long for a file makes no file, only a failure
                // line: the lists are those of 60,000 slices, but the run
                // makes 1,000 files and takes a fraction of a second.
                const std::string tooLong(fixture::kNameMax, 'x');
                std::vector<Entry> large, many;
                for (int i = 0; i < 5; ++i) large.push_back({"large" + std::to_string(i), kMiB});
                for (int i = 0; i < 60000; ++i)
                    many.push_back({"n" + std::to_string(i) + (i % 60 == 0 ? "" : tooLong), 64});
                writeBatch("in", {fixture::buildArchive(large).bytes, fixture::buildArchive(many).bytes});
                args_ = {"../in"};
                break;
            }
            case Input::manyArchives: {
                std::vector<std::string> archives;
                for (std::size_t k = 0; k < 40; ++k)
                    archives.push_back(fixture::buildArchive(smallEntries(10, k, "s")).bytes);
                writeBatch("in", archives);
                args_ = {"../in"};
                break;
            }
            case Input::manySlices: {
                // A tag every four bytes and no zero byte: every name runs to
                // the end, and only the last few are short enough for a file.
                // Small archives before and after it are on their way with
                // it, and are told as one CPU tells them.
                std::string bytes;
                for (int k = 0; k < (1 << 18); ++k) bytes += "AMTABWAV";
                writeBatch("in", {fixture::buildArchive(smallEntries(10, 0, "s")).bytes, bytes + "end",
                                  fixture::buildArchive(smallEntries(10, 3, "s")).bytes,
                                  fixture::buildArchive(smallEntries(10, 5, "s")).bytes});
                args_ = {"../in"};
                break;
            }
            case Input::denseNames: {
                // Every chunk of the scan meets more names than it may keep,
                // and keeps its share of what the scan may keep in all.
                std::string bytes;
                while (bytes.size() < 16 * kMiB) bytes += std::string("AMTA\0\0\0\0", 8);
                bytes.replace(bytes.size() - 8, 4, "BWAV");
                fixture::writeFile(tmp / "a.bars", bytes);
                args_ = {"../a.bars"};
                break;
            }
        }
    }

    // Runs in a folder of its own; `files` tells whether to read what the
    // run wrote.
    Outcome run(RunOptions options, bool oneCpu, bool files = true) {
        options = inFolderOfItsOwn("run" + std::to_string(++runs_), oneCpu, options);
        Outcome outcome{runProgram(args_, options), {}};
        if (files && stdfs::exists(options.cwd + "/BWAV-Output"))
            outcome.files = readTree(options.cwd + "/BWAV-Output");
        stdfs::remove_all(options.cwd);
        return outcome;
    }

    static RunOptions limited(int resource, unsigned long value) {
        RunOptions options;
        options.limits = {{resource, value}};
        return options;
    }

    // The least multiple of `step` from `low` up at which a run on one CPU
    // gives the report and status it gives without the limit (which tell
    // on one CPU which files it made); `low` is too little.
    unsigned long oneCpuNeed(int resource, unsigned long step, unsigned long low, unsigned long high) {
        const Outcome free = run({}, true, false);
        const auto enough = [&](unsigned long steps) {
            const Outcome o = run(limited(resource, steps * step), true, false);
            return o.result.status == free.result.status && o.result.out == free.result.out;
        };
        low /= step;
        high /= step;
        EXPECT_TRUE(enough(high)) << "even " << high * step << " is not enough";
        while (high - low > 1) {
            const unsigned long middle = low + (high - low) / 2;
            (enough(middle) ? high : low) = middle;
        }
        return high * step;
    }

    // The runs of a row, near the one-CPU need.
    std::vector<std::pair<std::string, RunOptions>> runsOf(const Row& row) {
        std::vector<std::pair<std::string, RunOptions>> runs;
        const auto near = [&](int resource, unsigned long need, const char* unit, unsigned long scale) {
            for (const long offset : row.settings) {
                const unsigned long value = need + static_cast<unsigned long>(offset);
                runs.emplace_back(std::to_string(value / scale) + unit + " (one CPU needs " +
                                      std::to_string(need / scale) + unit + ")",
                                  limited(resource, value));
            }
        };
        // The archives are never held, so what one CPU needs lies far below
        // the largest of them.
        const unsigned long largest = largestArchive() / kMiB * kMiB;
        switch (row.limit) {
            case Limit::openFiles:
                near(RLIMIT_NOFILE, oneCpuNeed(RLIMIT_NOFILE, 1, 0, 64), " descriptors", 1);
                break;
            case Limit::addressSpace:
                near(RLIMIT_AS, oneCpuNeed(RLIMIT_AS, kMiB, 0, largest + 128 * kMiB), " MiB of address space", kMiB);
                break;
            case Limit::data:
                near(RLIMIT_DATA, oneCpuNeed(RLIMIT_DATA, kMiB, 0, largest + 128 * kMiB), " MiB of data", kMiB);
                break;
            case Limit::failedAllocation:
                for (const long creates : row.settings)
                    runs.emplace_back("an allocation failing after " + std::to_string(creates) + " creates",
                                      withFaults({"SOUNDPEEL_FAULT_ALLOC_AFTER_CREATES=" + std::to_string(creates)}));
                break;
        }
        return runs;
    }

    std::size_t largestArchive() const {
        std::size_t largest = 0;
        for (const auto& entry : stdfs::recursive_directory_iterator(tmp.path()))
            if (entry.path().extension() == ".bars") largest = std::max<std::size_t>(largest, entry.file_size());
        return largest;
    }

    std::vector<std::string> args_;
    int runs_ = 0;
};

TEST_P(UnderLimits, AllCpusGiveWhatOneCpuGives) {
    const Row& row = GetParam();
    const std::string_view sanitizers = SOUNDPEEL_SANITIZERS;
    const bool memory = row.limit == Limit::addressSpace || row.limit == Limit::data;
    if (memory && !sanitizers.empty())
        GTEST_SKIP() << "the sanitizers reserve far more address space than the program needs";
    // Its check of a virtual call tests the vtable's memory through a pipe
    // of its own, and takes a pipe that the limit refuses for a bad vtable.
    if (row.limit == Limit::openFiles && sanitizers.find("undefined") != std::string_view::npos)
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors beyond those of the program";
    if (row.limit == Limit::failedAllocation) SKIP_WITHOUT_SHIM();
    writeInput(row.input);
    for (const auto& [how, options] : runsOf(row)) {
        const Outcome one = run(options, true);
        const Outcome all = run(options, false);
        EXPECT_EQ(all.result.out, one.result.out) << how;
        EXPECT_EQ(all.result.err, one.result.err) << how;
        EXPECT_EQ(all.result.status, one.result.status) << how;
        EXPECT_TRUE(sameTree(all.files, one.files)) << how;
    }
}

const long kAllowance = static_cast<long>(kThreadsAllowance);

INSTANTIATE_TEST_SUITE_P(
    Rows, UnderLimits,
    ::testing::Values(Row{"DescriptorsForOneArchive", Input::smallSlices, Limit::openFiles, {0, 1, 3}},
                      Row{"DescriptorsForTwoArchives", Input::twoArchives, Limit::openFiles, {0, 1, 3}},
                      Row{"AddressSpaceForOneArchive", Input::largeSlices, Limit::addressSpace, {0, kAllowance}},
                      Row{"AddressSpaceForABatch", Input::largeThenMany, Limit::addressSpace, {0, kAllowance}},
                      Row{"DataForOneArchive", Input::largeSlices, Limit::data, {0, kAllowance}},
                      Row{"DataForABatch", Input::largeThenMany, Limit::data, {0, kAllowance}},
                      Row{"DescriptorsForManyArchives", Input::manyArchives, Limit::openFiles, {0, 1, 2, 3, 4, 6}},
                      Row{"DataForDenseNames", Input::denseNames, Limit::data, {0, kAllowance}},
                      Row{"DataForManySlices", Input::manySlices, Limit::data, {0, kMiB, 4 * kMiB}},
                      Row{"AddressSpaceForManySlices", Input::manySlices, Limit::addressSpace, {0, kMiB, 4 * kMiB}},
                      Row{"AFailedAllocation", Input::smallSlices, Limit::failedAllocation, {1, 5, 150}},
                      Row{"AFailedAllocationOfAName", Input::longNames, Limit::failedAllocation, {5}}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// Memory that runs short while an archive's files are made (an allocation
// that fails once, after so many files were created) ends the run there with
// 254, as for an archive whose lists do not fit: its line follows those of
// the archive's folders, nothing more is made, and the files made are whole.
// On all CPUs as on one for a single archive, whose files one worker makes
// while no other thread allocates; for a batch, where the second archive's
// files meet it, on one CPU.
TEST_F(Soundpeel, MemoryShortWhileMakingFilesEndsTheRunWith254) {
    SKIP_WITHOUT_SHIM();
    // Names too long to be held inline in a string: each file's name takes
    // an allocation of its own.
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 40; ++i)
        entries.push_back({"a piece with a name longer than short strings hold " + std::to_string(i), 64 + 4 * i});
    const fixture::Archive named = writeArchive("a.bars", entries);
    const fixture::Archive small = fixture::buildArchive({{"s0"}, {"s1"}});
    const std::vector<std::string> order = writeBatch("in", {small.bytes, named.bytes});
    // The first `made` pieces of `archive`, in its folder below BWAV-Output.
    const auto addPieces = [](fixture::Folder& files, const fixture::Archive& archive, const std::string& stem,
                              std::size_t made) {
        fixture::Folder plain;
        const fixture::PlainSplit split = fixture::plainSplit(archive.bytes, plain);
        files["BWAV-Output/" + stem] = "<dir>";
        for (std::size_t i = 0; i < made; ++i)
            files["BWAV-Output/" + stem + "/" + split.slices[i].file] = split.slices[i].bytes;
    };
    const auto stemOf = [&](std::size_t k) { return order[k].substr(0, order[k].size() - 5); };
    const struct {
        bool batch;
        std::size_t creates;  // before the allocation that fails
        bool allCpusToo;
    } rows[] = {{false, 1, true}, {false, 5, true}, {false, 39, true}, {true, 2 + 1, false}, {true, 2 + 20, false}};
    int runs = 0;
    for (const auto& row : rows) {
        std::string report;
        fixture::Folder files{{"BWAV-Output", "<dir>"}};
        ReportOf shortOfMemory{
            .path = "../a.bars", .size = named.bytes.size(), .subfolder = "a/", .slices = entries.size()};
        if (row.batch) {
            ReportOf first =
                listedArchive({.k = 1, .n = 2, .folder = "../in", .name = order[0], .size = small.bytes.size()});
            first.slices = 2;
            shortOfMemory =
                listedArchive({.k = 2, .n = 2, .folder = "../in", .name = order[1], .size = named.bytes.size()});
            shortOfMemory.slices = entries.size();
            report = "BARS file to be processed in directory ../in:\n../in/" + order[0] + "\n../in/" + order[1] + "\n" +
                     archiveReport(first);
            addPieces(files, small, stemOf(0), 2);
            addPieces(files, named, stemOf(1), row.creates - 2);
        } else {
            report = "BARS file to be processed: ../a.bars\n";
            addPieces(files, named, "a", row.creates);
        }
        report += archiveReport(shortOfMemory) + "Not enough memory to read BARS file " + shortOfMemory.path + "\n";
        for (const bool oneCpu : {true, false}) {
            if (!oneCpu && !row.allCpusToo) continue;
            const std::string how = std::string(row.batch ? "a batch" : "one archive") +
                                    ", an allocation failing after " + std::to_string(row.creates) + " creates" +
                                    (oneCpu ? " on one CPU" : " on all CPUs");
            const RunOptions options =
                inFolderOfItsOwn("run" + std::to_string(++runs), oneCpu,
                                 withFaults({"SOUNDPEEL_FAULT_ALLOC_AFTER_CREATES=" + std::to_string(row.creates)}));
            const RunResult r = runProgram({row.batch ? "../in" : "../a.bars"}, options);
            EXPECT_EQ(r.status, 254) << how;
            EXPECT_EQ(r.err, "") << how;
            EXPECT_EQ(r.out, report) << how;
            EXPECT_TRUE(sameTree(readTree(options.cwd), files)) << how;
        }
    }
}

// Half a million AMTA tags, each beside a BWAV tag, and no zero byte: every
// name runs to the end of the archive. Keeping each name's usable bytes would
// take 2 GiB; under a limit of 256 MiB of address space, the names too long
// for a file fail their slices, and the last few, short enough, are written,
// on one CPU and on all.
TEST_F(Soundpeel, NamesWithoutEndOverHalfAMillionTagsFitInAFewBytesEach) {
    if (!std::string_view(SOUNDPEEL_SANITIZERS).empty())
        GTEST_SKIP() << "the sanitizers reserve far more address space than the program needs";
    constexpr std::size_t kPairs = 1 << 19;
    std::string bytes;
    bytes.reserve(8 * kPairs + 3);
    for (std::size_t k = 0; k < kPairs; ++k) bytes += "AMTABWAV";
    bytes += "end";
    fixture::writeFile(tmp / "a.bars", bytes);

    // Only the last names are short enough to be numbered as files; the
    // long ones, which end in "end", equal none of them.
    const std::size_t firstShort = kPairs - 64;
    std::vector<std::string> shortNames;
    for (std::size_t k = firstShort; k < kPairs; ++k)
        shortNames.push_back(bytes.substr(std::min(8 * k + 72, bytes.size())));
    shortNames = fixture::plainUniqueNames(shortNames);
    std::string failures;
    fixture::Folder files{{"a", "<dir>"}};
    for (std::size_t k = 0; k < kPairs; ++k) {
        const std::size_t slice = 8 * k + 4;
        const std::size_t next = k + 1 < kPairs ? slice + 8 : bytes.size();
        if (k < firstShort || shortNames[k - firstShort].size() + 5 > fixture::kNameMax)
            failures += failureLine(k, slice);
        else
            files["a/" + shortNames[k - firstShort] + ".bwav"] = bytes.substr(slice, next - slice);
    }
    ReportOf report{.path = "../a.bars", .size = bytes.size(), .subfolder = "a/", .slices = kPairs};
    const std::string expected =
        "BARS file to be processed: ../a.bars\n" + archiveReport(report) + failures + summary(1, files.size() - 1);
    for (const bool oneCpu : {true, false}) {
        RunOptions options = inFolderOfItsOwn(oneCpu ? "one" : "all", oneCpu);
        options.limits = {{RLIMIT_AS, 256 * kMiB}};
        const RunResult result = runProgram({"../a.bars"}, options);
        EXPECT_EQ(result.status, 0) << oneCpu;
        EXPECT_TRUE(result.out == expected) << oneCpu << ": " << result.out.substr(0, 2000);
        EXPECT_TRUE(sameTree(readTree(options.cwd + "/BWAV-Output"), files)) << oneCpu;
    }
}

}  // namespace
}  // namespace soundpeel::testing
