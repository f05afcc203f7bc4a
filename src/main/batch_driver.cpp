#include "batch_driver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "archive_file.h"
#include "output_dirs.h"
#include "slice_writer.h"
#include "tag_scan.h"

namespace soundpeel {

bool VERBOSE = false;

namespace {

const std::string spliter(40, '-');

struct Batch {
    const RunInputs& inputs;
    std::ostream& out;
    ArchiveBuffer buffer;
    std::int32_t countB = 0;
    std::int32_t totalBWAVCount = 0;
};

std::optional<ExitStatus> writeSlices(Batch& batch, const std::string& barsFile, std::span<const char> bytes) {
    std::ostream& out = batch.out;
    const std::string& baseOutputDir = batch.inputs.baseOutputDir;
    ScanResult scan = scanArchive(bytes, VERBOSE ? &out : nullptr);
    out << '\n';
    out << "Found all BWAV files. Total count: " << scan.startOffsets.size() << ". Writing bwav files to "
        << baseOutputDir << std::endl;
    if (!createDirIfNotExist(baseOutputDir, out)) return ExitStatus::folderUnavailable;
    padAudioNames(scan.startOffsets, scan.audioNames, out);
    const std::string outputDir = archiveSubfolder(barsFile);
    if (!makeArchiveSubfolder(baseOutputDir, outputDir, out)) return ExitStatus::folderUnavailable;
    writeBWAVFiles(bytes, scan.startOffsets, scan.audioNames, baseOutputDir, outputDir, batch.totalBWAVCount, out,
                   VERBOSE ? &out : nullptr);
    return std::nullopt;
}

std::optional<ExitStatus> processArchive(Batch& batch, const std::string& barsFile) {
    std::ostream& out = batch.out;
    ArchiveFile file(barsFile);
    if (!file.opened()) {
        out << "Failed to open BARS file " << barsFile << std::endl;
        return ExitStatus::archiveUnreadable;
    }
    ++batch.countB;
    out << spliter << '(' << batch.countB << '/' << batch.inputs.barsFiles.size() << ')' << spliter << std::endl;
    out << "Processing BARS file " << barsFile << " size: " << file.size() << std::endl;

    const auto bytes = batch.buffer.take(file.size());
    if (!bytes) {
        out << "Not enough memory to read BARS file " << barsFile << std::endl;
        return ExitStatus::archiveUnreadable;
    }
    const std::size_t got = file.readInto(*bytes);
    if (got < bytes->size()) {
        std::memset(bytes->data() + got, 0, bytes->size() - got);
        out << "Read file failed." << std::endl;
    }
    try {
        return writeSlices(batch, barsFile, *bytes);
    } catch (const std::bad_alloc&) {
        out << "Not enough memory to read BARS file " << barsFile << std::endl;
        return ExitStatus::archiveUnreadable;
    }
}

}  // namespace

ExitStatus runBatch(const RunInputs& inputs, std::ostream& out) {
    Batch batch{inputs, out, {}};
    for (const std::string& barsFile : inputs.barsFiles)
        if (const auto stop = processArchive(batch, barsFile)) return *stop;
    out << spliter << spliter << std::endl;
    out << "Done! Processed " << inputs.barsFiles.size() << " BARS files and generated " << batch.totalBWAVCount
        << " BWAV files in total." << std::endl;
    return ExitStatus::success;
}

ExitStatus runProgram(std::span<const char* const> args, std::ostream& out) {
    auto commandLine = readCommandLine(args.first(std::min<std::size_t>(args.size(), 2)), out);
    if (const auto* status = std::get_if<ExitStatus>(&commandLine)) return *status;
    return runBatch(std::get<RunInputs>(commandLine), out);
}

}  // namespace soundpeel
