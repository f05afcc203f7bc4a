#include "batch_driver.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "archive_buffer.h"
#include "archive_loader.h"
#include "file_names.h"
#include "output_dirs.h"
#include "slice_writer.h"
#include "tag_scan.h"
#include "thread_count.h"
#include "worker_pool.h"

namespace soundpeel {

bool VERBOSE = false;

namespace {

struct Batch {
    const RunInputs& inputs;
    Report& report;
    Platform& platform;
    WorkerPool* pool;  // none with a single CPU: all work is done here
    ArchiveBuffer buffer;
    std::int32_t countB = 0;
    std::int32_t totalBWAVCount = 0;
};

class ReportedScanProgress final : public ScanProgress {
public:
    explicit ReportedScanProgress(Report& report) : report_(report) {}
    void foundBwav(std::int64_t offset) override { report_.foundBwav(offset); }
    void foundAmta(std::int64_t offset, const EntryName& name) override { report_.foundAmta(offset, name); }

private:
    Report& report_;
};

// The outcome of every slice, in slice order: its progress line when
// VERBOSE is set, its failure line when it was not written in full.
void reportSlices(Batch& batch, const ArchiveSlices& slices, const std::vector<std::error_code>& outcomes) {
    const std::size_t count = slices.startOffsets.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t offset = slices.startOffsets[i];
        if (VERBOSE) {
            const EntryName& name = slices.audioNames[i];
            const std::string stem = name.unsettled ? std::string() : sliceFileStem(name);
            batch.report.writing(i, count, stem + std::string(kSliceExtension), offset);
        }
        if (outcomes[i])
            batch.report.writeFailed(i, offset);
        else
            ++batch.totalBWAVCount;
    }
}

bool haveFolder(Batch& batch, const std::string& path) {
    if (!createDirIfNotExist(batch.platform, path)) return true;
    batch.report.folderFailed(path);
    return false;
}

std::optional<ExitStatus> splitArchive(Batch& batch, const std::string& barsFile, std::span<const char> bytes,
                                       PieceTallies* tallied) {
    Report& report = batch.report;
    const std::string& baseOutputDir = batch.inputs.baseOutputDir;
    ReportedScanProgress progress(report);
    ScanResult scan = scanArchive(bytes, {kLongestUsableName, VERBOSE ? &progress : nullptr, batch.pool, tallied});
    report.sliceCount(scan.startOffsets.size(), baseOutputDir);
    if (!haveFolder(batch, baseOutputDir)) return ExitStatus::folderUnavailable;
    if (padAudioNames(scan.startOffsets, scan.audioNames)) report.namesPadded();
    const std::string outputDir = archiveSubfolder(barsFile);
    report.outputSubdirectory(outputDir);
    if (!haveFolder(batch, baseOutputDir + outputDir)) return ExitStatus::folderUnavailable;
    const ArchiveSlices slices{bytes, scan.startOffsets, scan.audioNames};
    reportSlices(batch, slices, writeBWAVFiles(batch.platform, slices, baseOutputDir, outputDir, batch.pool));
    return std::nullopt;
}

std::optional<ExitStatus> processArchive(Batch& batch, const std::string& barsFile) {
    Report& report = batch.report;
    std::unique_ptr<ArchiveReader> file;
    if (batch.platform.openArchive(barsFile, file)) {
        report.openFailed(barsFile);
        return ExitStatus::archiveUnreadable;
    }
    ++batch.countB;
    report.separator(batch.countB, batch.inputs.barsFiles.size());
    report.processing(barsFile, file->size());

    const auto bytes = batch.buffer.take(file->size(), batch.platform);
    if (!bytes) {
        report.notEnoughMemory(barsFile);
        return ExitStatus::archiveUnreadable;
    }
    try {
        // Each piece is tallied right after it was read, while it is still in
        // the cache; after a short read the tallies are of bytes that are no
        // longer there, and the scan makes a pass of its own.
        PieceTallies tallies(bytes->size());
        const bool complete = loadArchive(*file, *bytes, batch.pool,
                                          [&](std::size_t from, std::size_t to) { tallies.tally(*bytes, from, to); });
        if (!complete) report.readFailed();
        return splitArchive(batch, barsFile, *bytes, complete ? &tallies : nullptr);
    } catch (const std::bad_alloc&) {
        report.notEnoughMemory(barsFile);
        return ExitStatus::archiveUnreadable;
    }
}

}  // namespace

ExitStatus runBatch(const RunInputs& inputs, Report& report, Platform& platform) {
    // The threads are started only for a run that has archives to work on.
    std::optional<WorkerPool> pool;
    const std::size_t threads = usableThreads();
    if (threads > 1 && !inputs.barsFiles.empty()) pool.emplace(threads);
    Batch batch{inputs, report, platform, pool ? &*pool : nullptr, {}};
    for (const std::string& barsFile : inputs.barsFiles)
        if (const auto stop = processArchive(batch, barsFile)) return *stop;
    report.summary(inputs.barsFiles.size(), batch.totalBWAVCount);
    return ExitStatus::success;
}

ExitStatus runProgram(std::span<const char* const> args, std::ostream& out, Platform& platform) {
    Report report(out);
    auto commandLine = readCommandLine(args.first(std::min<std::size_t>(args.size(), 2)), report, platform);
    if (const auto* status = std::get_if<ExitStatus>(&commandLine)) return *status;
    return runBatch(std::get<RunInputs>(commandLine), report, platform);
}

}  // namespace soundpeel
