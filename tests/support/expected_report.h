#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bars_builder.h"
#include "plain_rules.h"

// The report a run is expected to print, built from what each archive is and
// what became of it: the one way the tests spell the program's lines.
namespace soundpeel::fixture {

inline const std::string kSpliter(40, '-');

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

inline std::vector<FailedSlice> failedSlices(const Archive& archive, std::vector<std::size_t> indices) {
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

// Where archive k of n of a batch listed from `folder` stands.
struct Listed {
    int k = 1;
    int n = 1;
    std::string folder{};
    std::string name{};
    std::size_t size = 0;
    std::string base = "BWAV-Output/";
    bool shortRead = false;
};

// How a listed archive is reported: its subfolder is its name less ".bars".
inline ReportOf listedArchive(const Listed& listed) {
    return {.k = listed.k,
            .n = listed.n,
            .path = listed.folder + "/" + listed.name,
            .size = listed.size,
            .base = listed.base,
            .subfolder = listed.name.substr(0, listed.name.size() - 5) + "/",
            .shortRead = listed.shortRead};
}

// The report of `archive` split as `split` tells: a failure line for each
// slice not written in full.
inline std::string plainReport(ReportOf archive, const PlainSplit& split) {
    archive.slices = split.slices.size();
    archive.namesPadded = split.namesPadded;
    for (std::size_t i = 0; i < split.slices.size(); ++i)
        if (!split.slices[i].written) archive.failed.push_back({i, static_cast<std::uint64_t>(split.slices[i].offset)});
    return archiveReport(archive);
}

inline std::string summary(std::size_t archives, std::size_t files) {
    return kSpliter + kSpliter + "\n" + "Done! Processed " + std::to_string(archives) + " BARS files and generated " +
           std::to_string(files) + " BWAV files in total.\n";
}

}  // namespace soundpeel::fixture
