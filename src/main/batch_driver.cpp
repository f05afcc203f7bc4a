#include "batch_driver.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "archive_buffer.h"
#include "file_names.h"
#include "loaded_archive.h"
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
    Confinement* confinement;
    std::int32_t countB = 0;
    std::int32_t totalBWAVCount = 0;
    // With a pool, the next archive is read into the other buffer while the
    // last slices of this one are being written.
    ArchiveBuffer buffers[2];
    std::size_t active = 0;
    std::optional<LoadedArchive> next;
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

// Reads archive k into the buffer not in use. When it cannot be opened, or
// the memory for it cannot be had beside the other buffer, it is left to be
// read later, in its turn, into the buffer that is free by then, as it would
// be without a pool: a failure that passes meanwhile then does not end the run.
void readAhead(Batch& batch, std::size_t k) {
    if (!batch.pool || k >= batch.inputs.barsFiles.size()) return;
    ArchiveBuffer& spare = batch.buffers[batch.active ^ 1];
    batch.next = loadArchiveFile(batch.platform, batch.inputs.barsFiles[k], spare, batch.pool);
    if (batch.next->failure == LoadedArchive::Failure::none) return;
    batch.next.reset();
    spare.release();
}

std::optional<ExitStatus> splitArchive(Batch& batch, std::size_t k, const LoadedArchive& archive) {
    Report& report = batch.report;
    const std::string& barsFile = batch.inputs.barsFiles[k];
    const std::string& baseOutputDir = batch.inputs.baseOutputDir;
    ReportedScanProgress progress(report);
    ScanResult scan =
        scanArchive(archive.bytes, {kLongestUsableName, VERBOSE ? &progress : nullptr, archive.tallies.get()});
    report.sliceCount(scan.startOffsets.size(), baseOutputDir);
    if (!haveFolder(batch, baseOutputDir)) return ExitStatus::folderUnavailable;
    if (batch.confinement) batch.confinement->outputFolderReady();
    if (padAudioNames(scan.startOffsets, scan.audioNames)) report.namesPadded();
    const std::string outputDir = archiveSubfolder(barsFile);
    report.outputSubdirectory(outputDir);
    if (!haveFolder(batch, baseOutputDir + outputDir)) return ExitStatus::folderUnavailable;
    // From here on this archive cannot end the run: the next one may be
    // opened and read, and is reported once this one is.
    const ArchiveSlices slices{archive.bytes, scan.startOffsets, scan.audioNames};
    const auto outcomes =
        writeBWAVFiles(batch.platform, slices, baseOutputDir, outputDir, batch.pool, [&] { readAhead(batch, k + 1); });
    reportSlices(batch, slices, outcomes);
    return std::nullopt;
}

std::optional<ExitStatus> processArchive(Batch& batch, std::size_t k) {
    Report& report = batch.report;
    const std::string& barsFile = batch.inputs.barsFiles[k];
    if (batch.next) batch.active ^= 1;
    const LoadedArchive archive =
        batch.next ? *std::exchange(batch.next, std::nullopt)
                   : loadArchiveFile(batch.platform, barsFile, batch.buffers[batch.active], batch.pool);
    if (archive.failure == LoadedArchive::Failure::open) {
        report.openFailed(barsFile);
        return ExitStatus::archiveUnreadable;
    }
    ++batch.countB;
    report.separator(batch.countB, batch.inputs.barsFiles.size());
    report.processing(barsFile, archive.size);
    if (archive.failure == LoadedArchive::Failure::memory) {
        report.notEnoughMemory(barsFile);
        return ExitStatus::archiveUnreadable;
    }
    if (!archive.complete) report.readFailed();
    try {
        return splitArchive(batch, k, archive);
    } catch (const std::bad_alloc&) {
        report.notEnoughMemory(barsFile);
        return ExitStatus::archiveUnreadable;
    }
}

}  // namespace

ExitStatus runBatch(const RunInputs& inputs, Report& report, Platform& platform, Confinement* confinement) {
    // Before the threads start: a thread is confined only with the one that
    // starts it.
    if (confinement) confinement->enter(inputs.barsFiles, inputs.baseOutputDir);
    // The threads are started only for a run that has archives to work on.
    std::optional<WorkerPool> pool;
    const std::size_t threads = usableThreads();
    if (threads > 1 && !inputs.barsFiles.empty()) {
        const auto start = [&] { pool.emplace(threads); };
        if (confinement)
            confinement->startThreads(start);
        else
            start();
    }
    if (pool && pool->size() == 0) pool.reset();
    Batch batch{inputs, report, platform, pool ? &*pool : nullptr, confinement, 0, 0, {}, 0, std::nullopt};
    for (std::size_t k = 0; k < inputs.barsFiles.size(); ++k)
        if (const auto stop = processArchive(batch, k)) return *stop;
    report.summary(inputs.barsFiles.size(), batch.totalBWAVCount);
    return ExitStatus::success;
}

ExitStatus runProgram(std::span<const char* const> args, std::ostream& out, Platform& platform,
                      Confinement* confinement) {
    Report report(out);
    auto commandLine = readCommandLine(args.first(std::min<std::size_t>(args.size(), 2)), report, platform);
    if (const auto* status = std::get_if<ExitStatus>(&commandLine)) return *status;
    return runBatch(std::get<RunInputs>(commandLine), report, platform, confinement);
}

}  // namespace soundpeel
