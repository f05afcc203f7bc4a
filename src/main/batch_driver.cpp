#include "batch_driver.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "archive_buffer.h"
#include "descriptors.h"
#include "file_names.h"
#include "interrupts.h"
#include "loaded_archive.h"
#include "output_dirs.h"
#include "slice_file_name.h"
#include "slice_writer.h"
#include "tag_scan.h"
#include "thread_count.h"
#include "worker_pool.h"

namespace soundpeel {

bool VERBOSE = false;

namespace {

struct Batch {
    Batch(const RunInputs& runInputs, Report& runReport, Platform& runPlatform)
        : inputs(runInputs), report(runReport), platform(runPlatform) {}

    // None with a single CPU: then all work is done on this thread, and
    // nothing of a pool is touched. This is the one place that decides: the
    // rooms take a pool by reference, or work on the calling thread alone.
    // (First, as it is aligned to whole cache lines.)
    std::optional<WorkerPool> pool;
    std::size_t filesInFlight = 1;  // with the pool
    const RunInputs& inputs;
    Report& report;
    Platform& platform;
    Confinement* confinement = nullptr;
    std::int32_t countB = 0;
    std::int32_t totalBWAVCount = 0;
    // With a pool, the next archive is read into the other buffer while the
    // last slices of this one are being written. The buffer not in use, the
    // spare, is kept for that; whatever runs short of memory while it is
    // held gives it back and tries again, so that it never costs the run
    // anything a single buffer would not.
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

// About two files in flight for each thread keep them all busy while this
// thread creates the next. The descriptors left at the start must also hold
// the file being created, the archive's folder, the next archive (read
// meanwhile) and the memory check's file (it reads one at a time); a create
// that meets the limit all the same waits for the files in flight.
std::size_t filesInFlight(std::size_t threads, std::size_t descriptorsLeftAtStart) {
    constexpr std::size_t kBesides = 4;
    const std::size_t room = descriptorsLeftAtStart > kBesides ? descriptorsLeftAtStart - kBesides : 0;
    return std::clamp<std::size_t>(room, 1, 2 * threads);
}

LoadedArchive load(Batch& batch, std::size_t k, ArchiveBuffer& buffer) {
    const std::string& barsFile = batch.inputs.barsFiles[k];
    if (batch.pool) return loadArchiveFile(batch.platform, barsFile, buffer, *batch.pool);
    return loadArchiveFile(batch.platform, barsFile, buffer);
}

// Gives the spare buffer back; false when there was none to give.
bool giveBackSpare(Batch& batch) {
    ArchiveBuffer& spare = batch.buffers[batch.active ^ 1];
    if (!spare.held()) return false;
    spare.release();
    return true;
}

// Archive k, read in its turn into the buffer in use.
LoadedArchive loadInTurn(Batch& batch, std::size_t k) {
    LoadedArchive archive = load(batch, k, batch.buffers[batch.active]);
    if (archive.failure == LoadedArchive::Failure::memory && giveBackSpare(batch))
        archive = load(batch, k, batch.buffers[batch.active]);
    return archive;
}

ScanResult scan(Batch& batch, LoadedArchive& archive) {
    ReportedScanProgress progress(batch.report);
    ScanProgress* const shown = VERBOSE ? &progress : nullptr;
    try {
        return scanArchive(archive.bytes, std::move(archive.tallies), shown);
    } catch (const std::bad_alloc&) {
        if (!giveBackSpare(batch)) throw;
    }
    // The tallies went with the first try; the scan takes a pass of its own.
    return scanArchive(archive.bytes, {}, shown);
}

BWAVWrites startWrites(Batch& batch, const ArchiveSlices& slices, const std::string& outputDir) {
    const std::string& baseOutputDir = batch.inputs.baseOutputDir;
    if (!batch.pool) return writeBWAVFiles(batch.platform, slices, baseOutputDir, outputDir);
    const auto start = [&] {
        return writeBWAVFiles(batch.platform, slices, baseOutputDir, outputDir, *batch.pool, batch.filesInFlight);
    };
    // What the start needs before its first file (the outcomes, the folder,
    // the names) may find memory short beside the spare: had again without it.
    std::optional<BWAVWrites> started;
    try {
        started.emplace(start());
    } catch (const std::bad_alloc&) {
        if (!giveBackSpare(batch)) throw;
        started.emplace(start());
    }
    BWAVWrites writes = std::move(*started);
    if (writes.shortOfMemory()) {
        if (!giveBackSpare(batch)) throw std::bad_alloc();
        writes.resume();
    }
    return writes;
}

// The outcome of every slice, in slice order: its progress line when
// VERBOSE is set, its failure line when it was not written in full.
void reportSlices(Batch& batch, std::span<const Slice> slices, const std::vector<std::error_code>& outcomes) {
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const Slice& slice = slices[i];
        if (VERBOSE) {
            const std::string stem = slice.name.unsettled ? std::string() : sliceFileStem(slice.name);
            batch.report.writing(i, slices.size(), stem + std::string(kSliceExtension), slice.offset);
        }
        if (outcomes[i])
            batch.report.writeFailed(i, slice.offset);
        else
            ++batch.totalBWAVCount;
    }
}

// A run asked to stop, or whose report is lost (it could no longer tell of
// its failures), makes no more folders or files.
std::optional<ExitStatus> mustStop(const Batch& batch) {
    if (interrupted()) return ExitStatus::interrupted;
    if (batch.report.failed()) return ExitStatus::reportLost;
    return std::nullopt;
}

// Makes `path` unless the run must stop.
std::optional<ExitStatus> haveFolder(Batch& batch, const std::string& path) {
    if (const auto stop = mustStop(batch)) return stop;
    if (!createDirIfNotExist(batch.platform, path)) return std::nullopt;
    batch.report.folderFailed(path);
    return ExitStatus::folderUnavailable;
}

// Reads archive k into the buffer not in use. When it cannot be opened, or
// the memory for it cannot be had beside the other buffer, it is left to be
// read later, in its turn, into the buffer that is free by then, as it would
// be without a pool: a failure that passes meanwhile then does not end the run.
void readAhead(Batch& batch, std::size_t k) {
    if (k >= batch.inputs.barsFiles.size()) return;
    ArchiveBuffer& spare = batch.buffers[batch.active ^ 1];
    batch.next = load(batch, k, spare);
    if (batch.next->failure == LoadedArchive::Failure::none) return;
    batch.next.reset();
    spare.release();
}

std::optional<ExitStatus> splitArchive(Batch& batch, std::size_t k, LoadedArchive& archive) {
    Report& report = batch.report;
    const std::string& baseOutputDir = batch.inputs.baseOutputDir;
    const ScanResult found = scan(batch, archive);
    report.sliceCount(found.slices.size(), baseOutputDir);
    if (const auto stop = haveFolder(batch, baseOutputDir)) return stop;
    if (batch.confinement) batch.confinement->outputFolderReady();
    if (found.namesPadded) report.namesPadded();
    const std::string outputDir = archiveSubfolder(batch.inputs.barsFiles[k]);
    report.outputSubdirectory(outputDir);
    if (const auto stop = haveFolder(batch, baseOutputDir + outputDir)) return stop;
    // From here on only a stop signal ends the run at this archive: while
    // its last writes go on, the next archive is read, and reported once
    // this one is.
    BWAVWrites writes = startWrites(batch, {archive.bytes, found.slices}, outputDir);
    if (writes.underway() && !interrupted()) readAhead(batch, k + 1);
    const std::vector<std::error_code> outcomes = writes.finish();
    // The files it made are written in full: a run asked to stop ends here.
    if (interrupted()) return ExitStatus::interrupted;
    reportSlices(batch, found.slices, outcomes);
    return std::nullopt;
}

std::optional<ExitStatus> processArchive(Batch& batch, std::size_t k) {
    Report& report = batch.report;
    const std::string& barsFile = batch.inputs.barsFiles[k];
    if (const auto stop = mustStop(batch)) return stop;
    if (batch.next) batch.active ^= 1;
    LoadedArchive archive = batch.next ? *std::exchange(batch.next, std::nullopt) : loadInTurn(batch, k);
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
    Batch batch{inputs, report, platform};
    batch.confinement = confinement;
    // The threads are started only for a run that has archives to work on;
    // a pool that could start none is no pool.
    const std::size_t threads = usableThreads();
    if (threads > 1 && !inputs.barsFiles.empty()) {
        // The workers (and the thread that may start them) hold the stop
        // signals off, and leave them to this thread, which looks for them
        // between its steps.
        const InterruptsHeldOff heldOff;
        const auto start = [&] { batch.pool.emplace(threads); };
        if (confinement)
            confinement->startThreads(start);
        else
            start();
    }
    if (batch.pool && batch.pool->size() == 0) batch.pool.reset();
    if (batch.pool) batch.filesInFlight = filesInFlight(batch.pool->size(), descriptorsLeft());
    for (std::size_t k = 0; k < inputs.barsFiles.size(); ++k)
        if (const auto stop = processArchive(batch, k)) return *stop;
    report.summary(inputs.barsFiles.size(), batch.totalBWAVCount);
    return report.failed() ? ExitStatus::reportLost : ExitStatus::success;
}

// A run that fails for a reason of its own keeps that status, whether its
// report was lost or not.
ExitStatus runProgram(std::span<const char* const> args, Report& report, Platform& platform, Confinement* confinement) {
    auto commandLine = readCommandLine(args.first(std::min<std::size_t>(args.size(), 2)), report, platform);
    if (const auto* status = std::get_if<ExitStatus>(&commandLine))
        return *status == ExitStatus::success && report.failed() ? ExitStatus::reportLost : *status;
    if (report.failed()) return ExitStatus::reportLost;
    return runBatch(std::get<RunInputs>(commandLine), report, platform, confinement);
}

}  // namespace soundpeel
