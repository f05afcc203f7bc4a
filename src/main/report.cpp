#include "report.h"

#include <cerrno>
#include <charconv>
#include <string>

namespace soundpeel {
namespace {

const std::string spliter(40, '-');

// Progress lines overwrite each other on a terminal: 40 spaces clear what a
// longer predecessor left, the carriage return goes back, and nothing is
// flushed, so a scan of millions of tags does not pay a write per tag.
constexpr std::string_view kProgressEnd = "                                        \r";

// "0x" and the offset in lowercase hex.
std::string hex(std::int64_t offset) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(offset), 16).ptr;
    return "0x" + std::string(digits, end);
}

}  // namespace

void Report::put(std::string_view text, bool flush) {
    if (failure_) return;
    // A stream says only that it failed; the reason is the errno of the
    // write that failed, the last call it made.
    errno = 0;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (flush) out_.flush();
    if (!out_) failure_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

void Report::line(std::string_view text) { put(std::string(text) + '\n', true); }

void Report::progress(std::string_view text) { put(std::string(text) + std::string(kProgressEnd), false); }

void Report::missingArguments() { line("Missing file arguments!"); }

void Report::displayHelp() {
    line("Usage: soundpeel <bars file or folder containing bars files> [bwav output folder]");
    line("or: `soundpeel -h` to bring out this menu.");
}

void Report::folderHeader(const std::string& folder) { line("BARS file to be processed in directory " + folder + ':'); }

void Report::listedArchive(const std::string& path) { line(path); }

void Report::listFailed(const std::string& folder) { line("Failed to read directory: " + folder); }

void Report::singleArchive(const std::string& path) { line("BARS file to be processed: " + path); }

void Report::openFailed(const std::string& barsFile) { line("Failed to open BARS file " + barsFile); }

void Report::separator(std::int32_t countB, std::size_t archives) {
    line(spliter + '(' + std::to_string(countB) + '/' + std::to_string(archives) + ')' + spliter);
}

void Report::processing(const std::string& barsFile, std::int64_t barsSize) {
    line("Processing BARS file " + barsFile + " size: " + std::to_string(barsSize));
}

void Report::notEnoughMemory(const std::string& barsFile) { line("Not enough memory to read BARS file " + barsFile); }

void Report::readFailed() { line("Read file failed."); }

void Report::foundBwav(std::int64_t offset) { progress("Found BWAV at offset " + hex(offset)); }

void Report::foundAmta(std::int64_t offset, const EntryName& name) {
    progress("Found AMTA tag at offset " + hex(offset) + " Name: " + name.text());
}

void Report::sliceCount(std::size_t slices, const std::string& baseOutputDir) {
    // The lone newline ends a pending progress line of the scan.
    line("\nFound all BWAV files. Total count: " + std::to_string(slices) + ". Writing bwav files to " + baseOutputDir);
}

void Report::folderFailed(const std::string& path) { line("Failed to create directory: " + path); }

void Report::namesPadded() { line("BWAV names count is not the same as BWAV counts!"); }

void Report::outputSubdirectory(const std::string& outputDir) { line("Output subdirectory: " + outputDir); }

void Report::writing(std::size_t i, std::size_t slices, std::string_view fileName, std::int64_t offset) {
    progress('(' + std::to_string(i + 1) + '/' + std::to_string(slices) + ") Writing " + std::string(fileName) +
             " from offset " + hex(offset));
}

void Report::writeFailed(std::size_t i, std::int64_t offset) {
    line("Write bwav failed. Count: " + std::to_string(i) + " Offset: " + hex(offset));
}

void Report::summary(std::size_t archives, std::int32_t totalBWAVCount) {
    line(spliter + spliter);
    line("Done! Processed " + std::to_string(archives) + " BARS files and generated " + std::to_string(totalBWAVCount) +
         " BWAV files in total.");
}

}  // namespace soundpeel
