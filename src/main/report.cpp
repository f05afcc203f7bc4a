#include "main/report.h"

#include <cerrno>
#include <charconv>

namespace soundpeel {
namespace {

const std::string spliter(40, '-');

// Progress lines overwrite each other on a terminal: 40 spaces clear what a
// longer predecessor left, the carriage return goes back, and nothing is
// flushed, so a scan of millions of tags does not pay a write per tag.
constexpr std::string_view kProgressEnd = "                                        \r";

// A number's digits, held where the line that shows it is put together.
class Digits {
public:
    template <class Integer>
    Digits(Integer value, int base) : size_(std::to_chars(text_, text_ + sizeof text_, value, base).ptr - text_) {}
    operator std::string_view() const { return {text_, static_cast<std::size_t>(size_)}; }

private:
    char text_[24];
    std::ptrdiff_t size_;
};

template <class Integer>
Digits decimal(Integer n) {
    return {n, 10};
}
// Offsets are shown as "0x" and lowercase hex.
Digits hex(std::int64_t offset) { return {static_cast<std::uint64_t>(offset), 16}; }

}  // namespace

void Report::put(std::initializer_list<std::string_view> parts, std::string_view end, bool flush) {
    if (failure_) return;
    // A stream says only that it failed; the reason is the errno of the
    // write that failed, the last call it made.
    errno = 0;
    for (const std::string_view part : parts) out_.write(part.data(), static_cast<std::streamsize>(part.size()));
    out_.write(end.data(), static_cast<std::streamsize>(end.size()));
    if (flush) out_.flush();
    if (out_) return;
    failure_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    stop_.noteReportLost();
}

void Report::line(std::initializer_list<std::string_view> parts) { put(parts, "\n", true); }

void Report::replay(std::string_view held) {
    while (!held.empty()) {
        const std::size_t newline = held.find('\n');
        const std::size_t length = newline == std::string_view::npos ? held.size() : newline + 1;
        put({held.substr(0, length)}, "", newline != std::string_view::npos);
        held.remove_prefix(length);
    }
}

void Report::progress(std::initializer_list<std::string_view> parts) { put(parts, kProgressEnd, false); }

void Report::missingArguments() { line({"Missing file arguments!"}); }

void Report::displayHelp() {
    line({"Usage: soundpeel <bars file or folder containing bars files> [bwav output folder]"});
    line({"or: `soundpeel -h` to bring out this menu."});
}

void Report::folderHeader(const std::string& folder) { line({"BARS file to be processed in directory ", folder, ":"}); }

void Report::listedArchive(const std::string& path) { line({path}); }

void Report::listFailed(const std::string& folder) { line({"Failed to read directory: ", folder}); }

void Report::singleArchive(const std::string& path) { line({"BARS file to be processed: ", path}); }

void Report::openFailed(const std::string& barsFile) { line({"Failed to open BARS file ", barsFile}); }

void Report::separator(std::int32_t countB, std::size_t archives) {
    line({spliter, "(", decimal(countB), "/", decimal(archives), ")", spliter});
}

void Report::processing(const std::string& barsFile, std::int64_t barsSize) {
    line({"Processing BARS file ", barsFile, " size: ", decimal(barsSize)});
}

void Report::notEnoughMemory(const std::string& barsFile) { line({"Not enough memory to read BARS file ", barsFile}); }

void Report::notEnoughMemory() { line({"Not enough memory"}); }

void Report::noRandomBytes() { line({"Cannot get random bytes from the system"}); }

void Report::readFailed() { line({"Read file failed."}); }

void Report::foundBwav(std::int64_t offset) { progress({"Found BWAV at offset 0x", hex(offset)}); }

void Report::foundAmta(std::int64_t offset, std::string_view name) {
    progress({"Found AMTA tag at offset 0x", hex(offset), " Name: ", name});
}

void Report::sliceCount(std::size_t slices, const std::string& baseOutputDir) {
    // The lone newline ends a pending progress line of the scan.
    line({"\nFound all BWAV files. Total count: ", decimal(slices), ". Writing bwav files to ", baseOutputDir});
}

void Report::folderFailed(const std::string& path) { line({"Failed to create directory: ", path}); }

void Report::namesPadded() { line({"BWAV names count is not the same as BWAV counts!"}); }

void Report::outputSubdirectory(const std::string& outputDir) { line({"Output subdirectory: ", outputDir}); }

void Report::writing(std::size_t i, std::size_t slices, std::string_view fileName, std::int64_t offset) {
    progress({"(", decimal(i + 1), "/", decimal(slices), ") Writing ", fileName, " from offset 0x", hex(offset)});
}

void Report::writeFailed(std::size_t i, std::int64_t offset) {
    line({"Write bwav failed. Count: ", decimal(i), " Offset: 0x", hex(offset)});
}

void Report::summary(std::size_t archives, std::int32_t totalBWAVCount) {
    line({spliter, spliter});
    line({"Done! Processed ", decimal(archives), " BARS files and generated ", decimal(totalBWAVCount),
          " BWAV files in total."});
}

}  // namespace soundpeel
