#include "main/batch_driver.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "archive/archive_image.h"
#include "archive/name_reader.h"
#include "archive/read_buffers.h"
#include "interrupts/interrupts.h"
#include "main/scans_ahead.h"
#include "names/entry_name.h"
#include "output/output_dirs.h"
#include "output/slice_writer.h"
#include "parallel/thread_count.h"
#include "parallel/worker_pool.h"
#include "scan/tag_scan.h"

namespace soundpeel {

bool VERBOSE = false;

namespace {

struct Batch {
    Batch(const RunInputs& runInputs, Report& runReport, Platform& runPlatform, const Stop& runStop)
        : inputs(runInputs), report(runReport), platform(runPlatform), stop(runStop) {}

    // The pool every room takes: the workers, or, with a single CPU or when
    // they cannot be had, one of no threads, whose tasks run on this thread.
    // (First, as they are aligned to whole cache lines.)
    WorkerPool noThreads{0};
    std::unique_ptr<WorkerPool> workers;
    WorkerPool* pool = &noThreads;
    // One for this thread and one for each worker; none when even this
    // thread's could not be had.
    std::optional<ReadBuffers> buffers;
    const RunInputs& inputs;
    Report& report;
    Platform& platform;
    const Stop& stop;
    Confinement* confinement = nullptr;
    // Whether the descriptors the process may still open leave room for an
    // archive ahead while the last one's files are written.
    bool roomAhead = false;
    std::int32_t countB = 0;
    std::int32_t totalBWAVCount = 0;
    // Last, as its scans read through the buffers and run on the pool.
    std::optional<ScansAhead> ahead;
};

// The workers, and the buffers every thread reads through. Workers whose
// threads or buffers cannot be had are done without: the run then reads and
// writes on this thread alone, as on one CPU.
void startWorkers(Batch& batch, std::size_t threads) {
    if (threads > 1) {
        // The workers (and the thread that may start them) hold the stop
        // signals off, and leave them to this thread, which writes the
        // report: a SIGPIPE from it is then noted at the line that raised it.
        const InterruptsHeldOff heldOff;
        const auto start = [&] {
            try {
                batch.workers = std::make_unique<WorkerPool>(threads);
            } catch (const std::bad_alloc&) {
            }
        };
        if (batch.confinement)
            batch.confinement->startThreads(start);
        else
            start();
    }
    if (batch.workers && batch.workers->size() > 0) batch.pool = batch.workers.get();
    for (;;) {
        try {
            batch.buffers.emplace(batch.pool->size());
            return;
        } catch (const std::bad_alloc&) {
            if (batch.pool == &batch.noThreads) return;
            batch.pool = &batch.noThreads;
        }
    }
}

ScanResult scan(Batch& batch, const ArchiveImage& archive) {
    ScanOptions options;
    options.everyTag = VERBOSE;
    return scanArchive(archive, *batch.buffers, batch.stop, *batch.pool, options);
}

// How a run that was asked to stop ends: by the signal that asked, else with
// the status of a lost report (it could no longer tell of its failures).
// Nothing while it was not asked.
std::optional<ExitStatus> stopped(const Batch& batch) {
    if (!batch.stop.requested()) return std::nullopt;
    return batch.stop.signal() != 0 ? ExitStatus::interrupted : ExitStatus::reportLost;
}

BWAVWrites startWrites(Batch& batch, const ArchiveSlices& slices, const std::string& outputDir) {
    return writeBWAVFiles(batch.platform, slices, batch.inputs.baseOutputDir, outputDir, batch.stop, *batch.pool);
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

// An archive on its way: opened, scanned, its folders made and its files
// created, with what its report has told so far; its files may still be
// written. Held where it is made, as its writes copy from its image.
struct ArchiveInFlight {
    std::unique_ptr<ArchiveReader> file;
    std::unique_ptr<ArchiveImage> image;
    ScanResult found;
    // Scanned ahead of its turn.
    bool scanned = false;
    std::optional<BWAVWrites> writes;
    // Its report lines, while those of the archive before it are still to
    // come.
    std::ostringstream heldLines;
    std::optional<Report> held;
    // The run ends at this archive.
    std::optional<ExitStatus> end;

    bool underway() const { return writes && writes->underway(); }
};

// Makes `path`.
std::optional<ExitStatus> haveFolder(Batch& batch, Report& report, const std::string& path) {
    if (!createDirIfNotExist(batch.platform, path)) return std::nullopt;
    report.folderFailed(path);
    return ExitStatus::folderUnavailable;
}

// The archive's names as the scan found them, read again for its lines.
NameReader namesOf(Batch& batch, const ArchiveInFlight& archive) {
    return {*archive.image, batch.buffers->names(), batch.buffers->forThread(WorkerPool::threadIndex())};
}

// The lines of a scanned archive, its folders, and its files created.
std::optional<ExitStatus> makeFiles(Batch& batch, std::size_t k, ArchiveInFlight& archive, Report& report) {
    const std::string& baseOutputDir = batch.inputs.baseOutputDir;
    const ScanResult& found = archive.found;
    if (found.readable < archive.image->size) report.readFailed();
    NameReader names = namesOf(batch, archive);
    reportTagsSeen(report, found, names);
    report.sliceCount(found.slices.size(), baseOutputDir);
    if (const auto stop = stopped(batch)) return stop;
    if (const auto failed = haveFolder(batch, report, baseOutputDir)) return failed;
    if (batch.confinement) batch.confinement->outputFolderReady();
    if (found.namesPadded) report.namesPadded();
    if (const auto stop = stopped(batch)) return stop;
    const std::string outputDir = archiveSubfolder(batch.inputs.barsFiles[k]);
    report.outputSubdirectory(outputDir);
    if (const auto stop = stopped(batch)) return stop;
    if (const auto failed = haveFolder(batch, report, baseOutputDir + outputDir)) return failed;
    // From here on only a stop ends the run at this archive; the writer asks
    // it before every file.
    archive.writes.emplace(startWrites(batch, {*archive.image, found, *batch.buffers}, outputDir));
    return std::nullopt;
}

// Archive k, opened (or not, `opened`), up to its files created: what ends
// the run here is told on `report` and returned.
std::optional<ExitStatus> startArchive(Batch& batch, std::size_t k, ArchiveInFlight& archive, bool opened,
                                       Report& report) {
    const std::string& barsFile = batch.inputs.barsFiles[k];
    if (!opened) {
        report.openFailed(barsFile);
        return ExitStatus::archiveUnreadable;
    }
    ++batch.countB;
    report.separator(batch.countB, batch.inputs.barsFiles.size());
    report.processing(barsFile, archive.file->size());
    try {
        if (!batch.buffers) throw std::bad_alloc();
        if (!archive.image) archive.image = std::make_unique<ArchiveImage>(*archive.file);
        if (!archive.scanned) archive.found = scan(batch, *archive.image);
        // A scan that was stopped has nothing to tell.
        if (archive.found.stopped) return stopped(batch);
        return makeFiles(batch, k, archive, report);
    } catch (const std::bad_alloc&) {
        report.notEnoughMemory(barsFile);
        return ExitStatus::archiveUnreadable;
    }
}

// Archive k as it was opened and scanned ahead, or opened now; the next ones
// are looked at meanwhile. False when it does not open.
bool takeOrOpen(Batch& batch, std::size_t k, ArchiveInFlight& archive) {
    std::unique_ptr<ScannedAhead> early = batch.ahead ? batch.ahead->take(k) : nullptr;
    if (batch.ahead) batch.ahead->fill(k);
    if (!early) return !batch.platform.openArchive(batch.inputs.barsFiles[k], archive.file);
    archive.file = std::move(early->file);
    archive.image = std::move(early->image);
    archive.scanned = early->scanned;
    if (early->scanned) archive.found = std::move(early->found);
    return true;
}

// Waits for the archive's files, and tells of every piece that failed (a
// stop included, so that the report names what is on disk).
void settle(Batch& batch, ArchiveInFlight& archive) {
    if (!archive.writes) return;
    const std::vector<std::error_code> outcomes = archive.writes->finish();
    NameReader names = namesOf(batch, archive);
    reportSlices(batch, archive.found.slices, outcomes, names);
    archive.writes.reset();
}

// The archives in turn. With a pool, an archive's files are written while
// the next one is scanned and its folders and files are made, its report
// lines held back until those of the one before are out: one archive ahead
// at most, and only one small enough to be scanned on this thread, since a
// scan by the pool waits for the pool. One that ends the run makes nothing of
// the archives after it; everything made ahead is told before the run ends.
std::optional<ExitStatus> runArchives(Batch& batch) {
    std::unique_ptr<ArchiveInFlight> last;
    const auto settleLast = [&] {
        if (last) settle(batch, *last);
        last.reset();
    };
    for (std::size_t k = 0; k < batch.inputs.barsFiles.size(); ++k) {
        if (const auto stop = stopped(batch)) {
            settleLast();
            return stop;
        }
        if (!batch.roomAhead) settleLast();
        auto current = std::make_unique<ArchiveInFlight>();
        const bool opened = takeOrOpen(batch, k, *current);
        if (last && opened && current->file->size() >= kScannedInChunksFrom) settleLast();
        Report* report = &batch.report;
        if (last) report = &current->held.emplace(current->heldLines, batch.report.stop());
        current->end = startArchive(batch, k, *current, opened, *report);
        if (last) {
            settleLast();
            batch.report.replay(current->heldLines.view());
        }
        if (!current->end && !batch.stop.requested() && current->underway()) {
            last = std::move(current);
            continue;
        }
        settle(batch, *current);
        if (current->end) return current->end;
    }
    settleLast();
    return stopped(batch);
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
    // An archive ahead holds its file and folder, and one of the files it
    // makes, beside the last archive's file and the files it writes.
    // Archives scanned ahead hold one each.
    if (batch.pool->size() > 0) {
        const std::size_t workers = batch.pool->size(), spare = platform.spareDescriptors();
        batch.roomAhead = spare >= 2 * workers + 8;
        if (spare >= 4 * workers + 8 && !VERBOSE)
            batch.ahead.emplace(platform, inputs.barsFiles, *batch.buffers, stop, *batch.pool, 2 * workers);
    }
    if (const auto end = runArchives(batch)) return *end;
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
