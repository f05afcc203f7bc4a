#include "report.h"

namespace soundpeel {
namespace {

const std::string spliter(40, '-');

// Progress lines overwrite each other on a terminal: 40 spaces clear what a
// longer predecessor left, the carriage return goes back, and nothing is
// flushed, so a scan of millions of tags does not pay a write per tag.
constexpr std::string_view kProgressEnd = "                                        \r";

// Each offset formats its own number, so no stream base is ever left behind
// for the next line to trip over.
struct Hex {
    std::uint64_t value;
};

std::ostream& operator<<(std::ostream& out, Hex h) {
    const auto flags = out.flags();
    out << std::hex << h.value;
    out.flags(flags);
    return out;
}

Hex hex(std::int64_t offset) { return Hex{static_cast<std::uint64_t>(offset)}; }

}  // namespace

void Report::line(std::string_view text) { out_ << text << std::endl; }

void Report::missingArguments() { line("Missing file arguments!"); }

void Report::displayHelp() {
    line("Usage: soundpeel <bars file or folder containing bars files> [bwav output folder]");
    line("or: `soundpeel -h` to bring out this menu.");
}

void Report::folderHeader(const std::string& folder) {
    out_ << "BARS file to be processed in directory " << folder << ':' << std::endl;
}

void Report::listedArchive(const std::string& path) { line(path); }

void Report::listFailed(const std::string& folder) { out_ << "Failed to read directory: " << folder << std::endl; }

void Report::singleArchive(const std::string& path) { out_ << "BARS file to be processed: " << path << std::endl; }

void Report::openFailed(const std::string& barsFile) { out_ << "Failed to open BARS file " << barsFile << std::endl; }

void Report::separator(std::int32_t countB, std::size_t archives) {
    out_ << spliter << '(' << countB << '/' << archives << ')' << spliter << std::endl;
}

void Report::processing(const std::string& barsFile, std::int64_t barsSize) {
    out_ << "Processing BARS file " << barsFile << " size: " << barsSize << std::endl;
}

void Report::notEnoughMemory(const std::string& barsFile) {
    out_ << "Not enough memory to read BARS file " << barsFile << std::endl;
}

void Report::readFailed() { line("Read file failed."); }

void Report::foundBwav(std::int64_t offset) { out_ << "Found BWAV at offset 0x" << hex(offset) << kProgressEnd; }

void Report::foundAmta(std::int64_t offset, const EntryName& name) {
    const std::string text = name.text();
    out_ << "Found AMTA tag at offset 0x" << hex(offset) << " Name: ";
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_ << kProgressEnd;
}

void Report::sliceCount(std::size_t slices, const std::string& baseOutputDir) {
    // The lone newline ends a pending progress line of the scan.
    out_ << '\n';
    out_ << "Found all BWAV files. Total count: " << slices << ". Writing bwav files to " << baseOutputDir << std::endl;
}

void Report::folderFailed(const std::string& path) { out_ << "Failed to create directory: " << path << std::endl; }

void Report::namesPadded() { line("BWAV names count is not the same as BWAV counts!"); }

void Report::outputSubdirectory(const std::string& outputDir) {
    out_ << "Output subdirectory: " << outputDir << std::endl;
}

void Report::writing(std::size_t i, std::size_t slices, std::string_view fileName, std::int64_t offset) {
    out_ << '(' << i + 1 << '/' << slices << ") Writing " << fileName << " from offset 0x" << hex(offset)
         << kProgressEnd;
}

void Report::writeFailed(std::size_t i, std::int64_t offset) {
    out_ << "Write bwav failed. Count: " << i << " Offset: 0x" << hex(offset) << std::endl;
}

void Report::summary(std::size_t archives, std::int32_t totalBWAVCount) {
    out_ << spliter << spliter << std::endl;
    out_ << "Done! Processed " << archives << " BARS files and generated " << totalBWAVCount << " BWAV files in total."
         << std::endl;
}

}  // namespace soundpeel
