#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bars_builder.h"
#include "elf_program.h"
#include "plain_rules.h"
#include "run_program.h"

namespace soundpeel::testing {

namespace stdfs = std::filesystem;

inline const std::string kSpliter(40, '-');
inline const std::string kUsage =
    "Usage: soundpeel <bars file or folder containing bars files> [bwav output folder]\n"
    "or: `soundpeel -h` to bring out this menu.\n";

// Names in a folder in the order the directory listing returns them.
inline std::vector<std::string> listingOrder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// Every test runs the real program in a fresh folder of its own.
class Soundpeel : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
        if (options.cwd.empty()) options.cwd = tmp.path();
        return runProgram(args, options);
    }

    // `options` for a run on one CPU or on all, in the fresh folder `name`
    // below the test's own.
    RunOptions inFolderOfItsOwn(const std::string& name, bool oneCpu, RunOptions options = {}) {
        options.oneCpu = oneCpu;
        options.cwd = tmp / name;
        stdfs::create_directory(options.cwd);
        return options;
    }

    // Options for a run as nobody, with the program copied where nobody can
    // reach it.
    RunOptions asNobody() {
        RunOptions options;
        options.unprivileged = true;
        options.binary = copyBinaryTo(tmp.path());
        return options;
    }

    // Why the fault shim cannot be preloaded into the program under test
    // (a test that needs it skips); empty when it can.
    static std::string withoutShim() {
        static const bool linkedStatically = soundpeel::testing::linkedStatically(SOUNDPEEL_BINARY);
        if (!linkedStatically) return "";
        return "the program is linked statically: LD_PRELOAD cannot bring the fault shim into it";
    }

    // Options that preload the fault shim with the settings given.
    static RunOptions withFaults(std::vector<std::string> settings) {
        RunOptions options;
        settings.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
        settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        options.extraEnv = std::move(settings);
        return options;
    }

    fixture::Archive writeArchive(const std::string& path, const std::vector<fixture::Entry>& entries) {
        fixture::Archive archive = fixture::buildArchive(entries);
        fixture::writeFile(tmp / path, archive.bytes);
        return archive;
    }

    std::map<std::string, std::string> tree(const std::string& dir = "") { return readTree(tmp / dir); }

    // Writes `archives` into the new folder `dir` under names that its listing
    // gives in the same order, so a batch over `dir` takes them in that order;
    // returns those names.
    std::vector<std::string> writeBatch(const std::string& dir, const std::vector<std::string>& archives) {
        stdfs::create_directory(tmp / dir);
        for (std::size_t k = 0; k < archives.size(); ++k)
            fixture::writeFile(tmp / (dir + "/b" + std::to_string(k) + ".bars"), "");
        const std::vector<std::string> order = listingOrder(tmp / dir);
        for (std::size_t k = 0; k < archives.size(); ++k) fixture::writeFile(tmp / (dir + "/" + order[k]), archives[k]);
        return order;
    }

    TempDir tmp;
};

// A test that preloads the fault shim skips where it cannot be preloaded.
#define SKIP_WITHOUT_SHIM() \
    if (const std::string why = withoutShim(); !why.empty()) GTEST_SKIP() << why

// For tests that run the program as nobody: only root can become that user.
class SoundpeelAsNobody : public Soundpeel {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "not root: this test runs the program as nobody (setpriv), which needs root";
    }
};

inline std::string failureLine(std::size_t count, std::uint64_t offset) {
    std::ostringstream line;
    line << "Write bwav failed. Count: " << count << " Offset: 0x" << std::hex << offset << "\n";
    return line.str();
}

// A slice not written in full: its index and its offset.
struct FailedSlice {
    std::size_t index;
    std::uint64_t offset;
};

inline std::vector<FailedSlice> failedSlices(const fixture::Archive& archive, std::vector<std::size_t> indices) {
    std::vector<FailedSlice> failed;
    for (const std::size_t i : indices) failed.push_back({i, archive.slices[i].offset});
    return failed;
}

// Where an archive stands in a run and what became of it, for the lines of
// its report.
struct ReportOf {
    int k = 1;
    int n = 1;
    std::string path{};
    std::size_t size = 0;
    std::string base = "BWAV-Output/";
    std::string subfolder{};
    bool shortRead = false;
    std::size_t slices = 0;
    bool namesPadded = false;
    std::vector<FailedSlice> failed{};  // in slice order
};

// How far the lines of an archive go: a run that stops at the archive ends
// them early, with a line of its own.
enum class Through { processing, sliceCount, failures };

// The report of one archive from its separator line on, as the driver prints
// it: through its last write failure line, or only as far as `through`.
inline std::string archiveReport(const ReportOf& archive, Through through = Through::failures) {
    std::string report = kSpliter + "(" + std::to_string(archive.k) + "/" + std::to_string(archive.n) + ")" + kSpliter +
                         "\nProcessing BARS file " + archive.path + " size: " + std::to_string(archive.size) + "\n";
    if (archive.shortRead) report += "Read file failed.\n";
    if (through == Through::processing) return report;
    report += "\nFound all BWAV files. Total count: " + std::to_string(archive.slices) + ". Writing bwav files to " +
              archive.base + "\n";
    if (through == Through::sliceCount) return report;
    if (archive.namesPadded) report += "BWAV names count is not the same as BWAV counts!\n";
    report += "Output subdirectory: " + archive.subfolder + "\n";
    for (const FailedSlice& slice : archive.failed) report += failureLine(slice.index, slice.offset);
    return report;
}

// How archive k of n of a batch listed from `folder` is reported: its
// subfolder is its name less ".bars".
inline ReportOf listedArchive(int k, int n, const std::string& folder, const std::string& name, std::size_t size,
                              const std::string& base, bool shortRead = false) {
    return {.k = k,
            .n = n,
            .path = folder + "/" + name,
            .size = size,
            .base = base,
            .subfolder = name.substr(0, name.size() - 5) + "/",
            .shortRead = shortRead};
}

// The report of `archive` split as `split` tells: a failure line for each
// slice not written in full.
inline std::string plainReport(ReportOf archive, const fixture::PlainSplit& split) {
    archive.slices = split.slices.size();
    archive.namesPadded = split.namesPadded;
    for (std::size_t i = 0; i < split.slices.size(); ++i)
        if (!split.slices[i].written) archive.failed.push_back({i, static_cast<std::uint64_t>(split.slices[i].offset)});
    return archiveReport(archive);
}

// Equal trees, told without printing megabytes: the first entry that differs
// and the first byte at which it does.
inline ::testing::AssertionResult sameTree(const fixture::Folder& actual, const fixture::Folder& expected) {
    for (auto a = actual.begin(), e = expected.begin(); a != actual.end() || e != expected.end(); ++a, ++e) {
        if (a == actual.end() || e == expected.end() || a->first != e->first)
            return ::testing::AssertionFailure() << "entry " << (a == actual.end() ? "(none)" : a->first) << " where "
                                                 << (e == expected.end() ? "(none)" : e->first) << " was expected";
        if (a->second != e->second) {
            const auto at = std::mismatch(a->second.begin(), a->second.end(), e->second.begin(), e->second.end());
            return ::testing::AssertionFailure()
                   << a->first << " holds " << a->second.size() << " bytes, " << e->second.size()
                   << " expected, first difference at byte " << (at.first - a->second.begin());
        }
    }
    return ::testing::AssertionSuccess();
}

inline std::string summary(std::size_t archives, std::size_t files) {
    return kSpliter + kSpliter + "\n" + "Done! Processed " + std::to_string(archives) + " BARS files and generated " +
           std::to_string(files) + " BWAV files in total.\n";
}

}  // namespace soundpeel::testing
