#include "batch_driver.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "archive_image.h"
#include "file_names.h"
#include "interrupts.h"
#include "name_reader.h"
#include "output_dirs.h"
#include "read_buffers.h"
#include "slice_writer.h"
#include "tag_scan.h"
#include "thread_count.h"
#include "worker_pool.h"

namespace soundpeel {

bool VERBOSE = false;

namespace {

// An archive opened and scanned, whose report lines are still to be printed:
// so that the next archive of a batch is scanned while the last slices of
// the one before are written, and reported once they are.
struct ScannedArchive {
    std::unique_ptr<ArchiveReader> file;
    ScanResult found;
};

struct Batch {
    Batch(const RunInputs& runInputs, Report& runReport, Platform& runPlatform, const Stop& runStop)
        : inputs(runInputs), report(runReport), platform(runPlatform), stop(runStop) {}

    // None with a single CPU: then all work is done on this thread, and
    // nothing of a pool is touched. This is the one place that decides: the
    // rooms take a pool by reference, or work on the calling thread alone.
    // (First, as it is aligned to whole cache lines.)
    std::optional<WorkerPool> pool;
    // One for this thread and one for each worker; none when even this
    // thread's could not be had.
    std::optional<ReadBuffers> buffers;
    const RunInputs& inputs;
    Report& report;
    Platform& platform;
    const Stop& stop;
    Confinement* confinement = nullptr;
    std::optional<ScannedArchive> next;
    std::int32_t countB = 0;
    std::int32_t totalBWAVCount = 0;
};

// The workers, and the buffers every thread reads through. A pool whose
// threads or buffers cannot be had is no pool: the run then reads and writes
// on this thread alone, as on one CPU.
void startWorkers(Batch& batch, std::size_t threads) {
    if (threads > 1) {
        // The workers (and the thread that may start them) hold the stop
        // signals off, and leave them to this thread, which writes the
        // report: a SIGPIPE from it is then noted at the line that raised it.
        const InterruptsHeldOff heldOff;
        const auto start = [&] { batch.pool.emplace(threads); };
        if (batch.confinement)
            batch.confinement->startThreads(start);
        else
            start();
    }
    if (batch.pool && batch.pool->size() == 0) batch.pool.reset();
    for (;;) {
        try {
            batch.buffers.emplace(batch.pool ? batch.pool->size() : 0);
            break;
        } catch (const std::bad_alloc&) {
            if (!batch.pool) return;
            batch.pool.reset();
        }
    }
}

ScanResult scan(Batch& batch, const ArchiveImage& archive) {
    if (batch.pool && !VERBOSE) return scanArchive(archive, *batch.buffers, batch.stop, *batch.pool);
    return scanArchive(archive, *batch.buffers, batch.stop, VERBOSE);
}

// Scans archive k, when it is small enough to be scanned on this thread
// alone, while the pool writes. What cannot be had now (the archive does not
// open, memory runs short) is left to its turn, so that a failure that passes
// meanwhile does not end the run, and one that stays is met where it would be
// without.
void scanAhead(Batch& batch, std::size_t k) {
    if (k >= batch.inputs.barsFiles.size()) return;
    std::unique_ptr<ArchiveReader> file;
    if (batch.platform.openArchive(batch.inputs.barsFiles[k], file) || file->size() >= kScannedInChunksFrom) return;
    try {
        ScanResult found = scanArchive(ArchiveImage(*file), *batch.buffers, batch.stop, VERBOSE);
        if (!found.stopped) batch.next.emplace(ScannedArchive{std::move(file), std::move(found)});
    } catch (const std::bad_alloc&) {
        batch.next.reset();
    }
}

// How a run that was asked to stop ends: by the signal that asked, else with
// the status of a lost report (it could no longer tell of its failures).
// Nothing while it was not asked.
std::optional<ExitStatus> stopped(const Batch& batch) {
    if (!batch.stop.requested()) return std::nullopt;
    return batch.stop.signal() != 0 ? ExitStatus::interrupted : ExitStatus::reportLost;
}

BWAVWrites startWrites(Batch& batch, const ArchiveSlices& slices, const std::string& outputDir) {
    const std::string& baseOutputDir = batch.inputs.baseOutputDir;
    if (!batch.pool) return writeBWAVFiles(batch.platform, slices, baseOutputDir, outputDir, batch.stop);
    return writeBWAVFiles(batch.platform, slices, baseOutputDir, outputDir, batch.stop, *batch.pool);
}

void reportTagsSeen(Report& report, const ScanResult& found, NameReader& names) {
    for (const TagSeen& tag : found.tagsSeen) {
        if (tag.amta)
            report.foundAmta(tag.offset, names.textOf(tag.name));
        else
            report.foundBwav(tag.offset);
    }
}

// The outcome of every slice, in slice order: its progress line when
// VERBOSE is set, its failure line when it was not written in full. A slice
// whose file a stop kept from being made tells nothing.
void reportSlices(Batch& batch, std::span<const Slice> slices, const std::vector<std::error_code>& outcomes,
                  NameReader& names) {
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const Slice& slice = slices[i];
        if (outcomes[i] == kNeverMade) continue;
        if (VERBOSE) {
            std::string_view stem;
            const bool known = !slice.name.unsettled && !names.stemOf(slice.name, stem);
            const std::string fileStem = known ? sliceFileStem(slice.name, stem) : std::string();
            batch.report.writing(i, slices.size(), fileStem + std::string(kSliceExtension), slice.offset);
        }
        if (outcomes[i])
            batch.report.writeFailed(i, slice.offset);
        else
            ++batch.totalBWAVCount;
    }
}

// Makes `path`.
std::optional<ExitStatus> haveFolder(Batch& batch, const std::string& path) {
    if (!createDirIfNotExist(batch.platform, path)) return std::nullopt;
    batch.report.folderFailed(path);
    return ExitStatus::folderUnavailable;
}

std::optional<ExitStatus> splitArchive(Batch& batch, std::size_t k, ArchiveImage& archive, const ScanResult& found) {
    Report& report = batch.report;
    const std::string& baseOutputDir = batch.inputs.baseOutputDir;
    // A scan that was stopped has nothing to tell.
    if (found.stopped) return stopped(batch);
    // The slices are copied from the bytes the scan saw.
    archive.readable = found.readable;
    if (found.readable < archive.size) report.readFailed();
    NameReader names(archive, batch.buffers->names());
    reportTagsSeen(report, found, names);
    report.sliceCount(found.slices.size(), baseOutputDir);
    if (const auto stop = stopped(batch)) return stop;
    if (const auto failed = haveFolder(batch, baseOutputDir)) return failed;
    if (batch.confinement) batch.confinement->outputFolderReady();
    if (found.namesPadded) report.namesPadded();
    if (const auto stop = stopped(batch)) return stop;
    const std::string outputDir = archiveSubfolder(batch.inputs.barsFiles[k]);
    report.outputSubdirectory(outputDir);
    if (const auto stop = stopped(batch)) return stop;
    if (const auto failed = haveFolder(batch, baseOutputDir + outputDir)) return failed;
    // From here on only a stop ends the run at this archive; the writer asks
    // it before every file.
    BWAVWrites writes = startWrites(batch, {archive, found.slices, *batch.buffers}, outputDir);
    if (writes.underway() && !batch.stop.requested()) scanAhead(batch, k + 1);
    const std::vector<std::error_code> outcomes = writes.finish();
    // Every piece that failed before a stop is told, as without one.
    reportSlices(batch, found.slices, outcomes, names);
    return stopped(batch);
}

// Archive k: the one scanned ahead, or opened now and scanned once its first
// lines are out.
std::optional<ExitStatus> processArchive(Batch& batch, std::size_t k) {
    Report& report = batch.report;
    const std::string& barsFile = batch.inputs.barsFiles[k];
    if (const auto stop = stopped(batch)) return stop;
    std::optional<ScannedArchive> scanned = std::exchange(batch.next, std::nullopt);
    std::unique_ptr<ArchiveReader> file = scanned ? std::move(scanned->file) : nullptr;
    if (!file && batch.platform.openArchive(barsFile, file)) {
        report.openFailed(barsFile);
        return ExitStatus::archiveUnreadable;
    }
    ++batch.countB;
    report.separator(batch.countB, batch.inputs.barsFiles.size());
    report.processing(barsFile, file->size());
    try {
        if (!batch.buffers) throw std::bad_alloc();
        ArchiveImage archive(*file);
        const ScanResult found = scanned ? std::move(scanned->found) : scan(batch, archive);
        return splitArchive(batch, k, archive, found);
    } catch (const std::bad_alloc&) {
        report.notEnoughMemory(barsFile);
        return ExitStatus::archiveUnreadable;
    }
}

}  // namespace

ExitStatus runBatch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop,
                    Confinement* confinement) {
    // Before the threads start: a thread is confined only with the one that
    // starts it.
    if (confinement) confinement->enter(inputs.barsFiles, inputs.baseOutputDir);
    Batch batch{inputs, report, platform, stop};
    batch.confinement = confinement;
    // The threads and buffers are had only for a run that has archives to
    // work on.
    if (!inputs.barsFiles.empty()) startWorkers(batch, usableThreads());
    for (std::size_t k = 0; k < inputs.barsFiles.size(); ++k)
        if (const auto end = processArchive(batch, k)) return *end;
    report.summary(inputs.barsFiles.size(), batch.totalBWAVCount);
    return report.failed() ? ExitStatus::reportLost : ExitStatus::success;
}

namespace {

ExitStatus runCommandLine(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                          Confinement* confinement) {
    auto commandLine = readCommandLine(args.first(std::min<std::size_t>(args.size(), 2)), report, platform);
    if (const auto* status = std::get_if<ExitStatus>(&commandLine))
        return *status == ExitStatus::success && report.failed() ? ExitStatus::reportLost : *status;
    if (report.failed()) return ExitStatus::reportLost;
    return runBatch(std::get<RunInputs>(commandLine), report, platform, stop, confinement);
}

}  // namespace

// A run that fails for a reason of its own keeps that status, whether its
// report was lost or not. A signal, whenever it came, ends the run by it.
ExitStatus runProgram(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                      Confinement* confinement) {
    const ExitStatus status = runCommandLine(args, report, platform, stop, confinement);
    return stop.signal() != 0 ? ExitStatus::interrupted : status;
}

}  // namespace soundpeel
