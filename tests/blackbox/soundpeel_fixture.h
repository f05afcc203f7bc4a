#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bars_builder.h"
#include "run_program.h"

namespace soundpeel::testing {

namespace stdfs = std::filesystem;

inline const std::string kSpliter(40, '-');
inline const std::string kUsage =
    "Usage: soundpeel <bars file or folder containing bars files> [bwav output folder]\n"
    "or: `soundpeel -h` to bring out this menu.\n";

// Every test runs the real program in a fresh folder of its own.
class Soundpeel : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
        if (options.cwd.empty()) options.cwd = tmp.path();
        return runProgram(args, options);
    }

    // Options for a run as nobody, with the program copied where nobody can
    // reach it.
    RunOptions asNobody() {
        RunOptions options;
        options.unprivileged = true;
        options.binary = copyBinaryTo(tmp.path());
        return options;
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

    TempDir tmp;
};

// The report of one archive from its separator line through the line
// "Output subdirectory: ", as the driver prints it when nothing goes wrong.
inline std::string archiveReport(int k, int n, const std::string& path, std::size_t size, std::size_t slices,
                                 const std::string& base, const std::string& subfolder) {
    return kSpliter + "(" + std::to_string(k) + "/" + std::to_string(n) + ")" + kSpliter + "\n" +
           "Processing BARS file " + path + " size: " + std::to_string(size) + "\n" + "\n" +
           "Found all BWAV files. Total count: " + std::to_string(slices) + ". Writing bwav files to " + base + "\n" +
           "Output subdirectory: " + subfolder + "\n";
}

inline std::string summary(std::size_t archives, std::size_t files) {
    return kSpliter + kSpliter + "\n" + "Done! Processed " + std::to_string(archives) + " BARS files and generated " +
           std::to_string(files) + " BWAV files in total.\n";
}

// Names in a folder in the order the directory listing returns them.
inline std::vector<std::string> listingOrder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace soundpeel::testing
