#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "entry_name.h"

namespace soundpeel {

// The run report: every line the program prints, and only here. Each line
// ends with a newline and a flush, except the in-place progress lines,
// which end in 40 spaces and a carriage return so that the next one
// overwrites them on a terminal, and are not flushed. Byte offsets are shown
// as "0x" and lowercase hex; every other number is decimal.
class Report {
public:
    explicit Report(std::ostream& out) : out_(out) {}

    // The command line.
    void missingArguments();
    void displayHelp();
    void folderHeader(const std::string& folder);
    void listedArchive(const std::string& path);
    void listFailed(const std::string& folder);
    void singleArchive(const std::string& path);

    // One archive, in the order the lines appear.
    void openFailed(const std::string& barsFile);
    void separator(std::int32_t countB, std::size_t archives);
    void processing(const std::string& barsFile, std::int64_t barsSize);
    void notEnoughMemory(const std::string& barsFile);
    void readFailed();
    void foundBwav(std::int64_t offset);
    void foundAmta(std::int64_t offset, const EntryName& name);
    void sliceCount(std::size_t slices, const std::string& baseOutputDir);
    void folderFailed(const std::string& path);
    void namesPadded();
    void outputSubdirectory(const std::string& outputDir);
    void writing(std::size_t i, std::size_t slices, std::string_view fileName, std::int64_t offset);
    void writeFailed(std::size_t i, std::int64_t offset);

    // The end of a run that processed every archive.
    void summary(std::size_t archives, std::int32_t totalBWAVCount);

private:
    void line(std::string_view text);

    std::ostream& out_;
};

}  // namespace soundpeel
