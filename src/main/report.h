#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "interrupts/stop.h"

namespace soundpeel {

// The run report: every line the program prints on standard output, and only
// here. When the report is lost, main alone writes on standard error: the
// line that says why, and one more when memory ran short before any archive.
// Each line ends with a newline and a flush, except the in-place progress lines,
// which end in 40 spaces and a carriage return so that the next one
// overwrites them on a terminal, and are not flushed. Byte offsets are shown
// as "0x" and lowercase hex; every other number is decimal.
//
// A report that cannot be written (a full disk, an I/O error, a closed
// descriptor) is lost from its first failed write on: nothing more is tried,
// and the run, which can no longer tell of its failures, is asked to stop
// (`stop`) and makes nothing more.
class Report {
public:
    Report(std::ostream& out, Stop& stop) : out_(out), stop_(stop) {}

    // The stop that a lost report asks.
    Stop& stop() const { return stop_; }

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
    // Memory ran short before or between the archives.
    void notEnoughMemory();
    // The system gave no random bytes for the key that names are hashed
    // with: the run does not start.
    void noRandomBytes();
    void readFailed();
    void foundBwav(std::int64_t offset);
    void foundAmta(std::int64_t offset, std::string_view name);
    void sliceCount(std::size_t slices, const std::string& baseOutputDir);
    void folderFailed(const std::string& path);
    void namesPadded();
    void outputSubdirectory(const std::string& outputDir);
    void writing(std::size_t i, std::size_t slices, std::string_view fileName, std::int64_t offset);
    void writeFailed(std::size_t i, std::int64_t offset);

    // What a report over another stream held back, printed now as it would
    // have been then: each line flushed as it ends, progress lines not.
    void replay(std::string_view held);

    // The end of a run that processed every archive.
    void summary(std::size_t archives, std::int32_t totalBWAVCount);

    // Whether a write of the report failed, and why: the first failure.
    bool failed() const { return static_cast<bool>(failure_); }
    std::error_code failure() const { return failure_; }

private:
    // A line of these parts, ended and flushed. The parts are written one by
    // one: a report that allocated nothing before must not fail for want of
    // memory now.
    void line(std::initializer_list<std::string_view> parts);
    // An in-place progress line, left in the stream's buffer.
    void progress(std::initializer_list<std::string_view> parts);
    void put(std::initializer_list<std::string_view> parts, std::string_view end, bool flush);

    std::ostream& out_;
    Stop& stop_;
    std::error_code failure_;
};

}  // namespace soundpeel
