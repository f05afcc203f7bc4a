#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bars_builder.h"
#include "elf_program.h"
#include "expected_report.h"
#include "plain_rules.h"
#include "run_program.h"

namespace soundpeel::testing {

namespace stdfs = std::filesystem;

inline const std::string kUsage =
    "Usage: soundpeel <bars file or folder containing bars files> [bwav output folder]\n"
    "or: `soundpeel -h` to bring out this menu.\n";

// Names in a folder in the order its listing returns them.
inline std::vector<std::string> listingOrder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// A tmpfs of `bytes` mounted at a new folder, unmounted when it goes; none
// where this process may not mount one.
class SmallDisk {
public:
    SmallDisk(const std::string& path, std::size_t bytes) : path_(path) {
        stdfs::create_directory(path);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount(path_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// ThreadSanitizer runs a program's handlers of asynchronous signals at points
// of its own choosing, and under load was seen to drop a signal sent from
// outside (1 run in 5), so the runs that stop by such a signal would test it,
// not the program. SIGPIPE from a write is synchronous and is tested in every
// build.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSignalsMayBeDropped = true;
#define SKIP_UNDER_THREAD_SANITIZER() \
    GTEST_SKIP() << "ThreadSanitizer may drop a signal sent from outside; tested in the other builds"
#else
inline constexpr bool kSignalsMayBeDropped = false;
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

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

using fixture::archiveReport;
using fixture::FailedSlice;
using fixture::failedSlices;
using fixture::failureLine;
using fixture::kSpliter;
using fixture::listedArchive;
using fixture::plainReport;
using fixture::ReportOf;
using fixture::summary;
using fixture::Through;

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

// Equal reports, told without printing megabytes: the first line that
// differs, as each of them has it.
inline ::testing::AssertionResult sameReport(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto offset = static_cast<std::size_t>(at.first - actual.begin());
    const std::size_t start = offset == 0 ? 0 : expected.rfind('\n', offset - 1) + 1;
    const auto lineAt = [&](const std::string& text) {
        if (start >= text.size()) return std::string("(the end)");
        return "\"" + text.substr(start, std::min<std::size_t>(text.find('\n', start) - start, 200)) + "\"";
    };
    return ::testing::AssertionFailure() << "line " << std::count(expected.begin(), expected.begin() + start, '\n') + 1
                                         << " is " << lineAt(actual) << " where " << lineAt(expected)
                                         << " was expected (" << actual.size() << " bytes, " << expected.size()
                                         << " expected)";
}

}  // namespace soundpeel::testing
