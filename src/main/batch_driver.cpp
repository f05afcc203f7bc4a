#include "main/batch_driver.h"

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/read_buffers.h"
#include "interrupts/interrupts.h"
#include "main/archive_run.h"
#include "main/held_lines.h"
#include "main/in_flight_bounds.h"
#include "parallel/ordered_pipeline.h"
#include "parallel/thread_annotations.h"
#include "parallel/thread_count.h"
#include "parallel/worker_pool.h"
#include "scan/tag_scan.h"

namespace soundpeel {

namespace {

// An archive on its way: its run, the lines of its folder step while those
// of the archives before it are still to come, and how its step ended.
struct InFlight {
    InFlight(const RunContext& run, std::size_t k) : archive(run, k), index(k) {}

    ArchiveRun archive;
    std::size_t index;
    // Its lines have begun: it is part of the report.
    bool begun = false;
    std::optional<HeldLines> held;
    bool holding = false;
    std::optional<ArchiveEnd> end;
};

// The room a folder step's lines take at most: they name the archive, the
// base folder and the subfolder (no longer than the archive's path) twice at
// most, and a number or two, within the fixed part.
std::size_t heldLinesCapacity(const RunInputs& inputs, const std::string& barsFile) {
    return 1024 + 2 * (2 * barsFile.size() + inputs.baseOutputDir.size());
}

// The archive ends the run where it stands: its own status, or none (a stop,
// whose status the stop tells).
ExitStatus ownStatus(ArchiveEnd end) {
    switch (end) {
        case ArchiveEnd::stopped:
            return ExitStatus::success;
        case ArchiveEnd::unreadable:
            return ExitStatus::archiveUnreadable;
        case ArchiveEnd::folderUnavailable:
            return ExitStatus::folderUnavailable;
    }
    return ExitStatus::archiveUnreadable;
}

class Batch {
public:
    Batch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop, const RunSettings& settings,
          std::optional<std::uint64_t> memoryRoom);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    ExitStatus run();

private:
    struct RunEnd {
        std::size_t index;
        ArchiveEnd why;
    };

    // The stages of every archive, in order.
    std::vector<Stage> stages();
    StageEnd scan(const StageCall& call);
    StageEnd step(const StageCall& call);
    StageEnd files(const StageCall& call);
    StageEnd tell(const StageCall& call);
    StageEnd dropped(InFlight& archive, std::size_t item);

    std::size_t feedFrom(std::size_t k);
    bool feedOne(InFlight& archive);
    bool admits(const InFlight& archive) EXCLUDES(mutex_);
    bool runsAlone(std::size_t k, std::int64_t size) EXCLUDES(mutex_);
    bool mustHold() EXCLUDES(mutex_);

    void startWorkers(std::size_t threads);
    void startPipeline();
    void goOnAlone();
    InFlight& at(std::size_t item) { return *slots_[item % slots_.size()]; }
    void beginLines(InFlight& archive, Report& report);
    void endAt(std::size_t k, ArchiveEnd why) EXCLUDES(mutex_);
    bool endedBefore(std::size_t k) REQUIRES(mutex_);
    bool mayBegin(std::size_t k) REQUIRES(mutex_);
    bool mayStep(InFlight& archive) EXCLUDES(mutex_);
    void countOnItsWay(std::size_t item, const InFlight& archive, bool on) EXCLUDES(mutex_);
    void letGoLocked(std::size_t slot) REQUIRES(mutex_);
    bool roomToOpen() EXCLUDES(mutex_);

    const RunInputs& inputs_;
    Report& report_;
    const Stop& stop_;
    const RunSettings& settings_;
    Platform& platform_;
    // The room a limit on memory leaves, as the run starts.
    std::optional<std::uint64_t> memoryRoom_;
    std::unique_ptr<WorkerPool> workers_;
    WorkerPool* pool_ = &WorkerPool::none();
    std::optional<ReadBuffers> buffers_;
    std::optional<RunContext> context_;
    InFlightBounds bounds_;
    // Item n of the pipeline is in slots_[n % size]: the feed fills a slot
    // once its last item is through.
    std::vector<std::unique_ptr<InFlight>> slots_;
    std::int32_t totalBWAVCount_ = 0;

    Mutex mutex_;
    // The first archive in list order that ends the run, and why.
    std::optional<RunEnd> end_ GUARDED_BY(mutex_);
    // An archive whose scan ran short of memory beside the others: the run
    // goes on from it alone, as one CPU runs it.
    std::optional<std::size_t> retryFrom_ GUARDED_BY(mutex_);
    // Whether that archive's lines had begun: they are not begun again.
    bool retryBegun_ GUARDED_BY(mutex_) = false;
    // The archive fed again whose lines have begun; the feed's own.
    std::optional<std::size_t> begunBefore_;
    std::size_t nextToTell_ GUARDED_BY(mutex_) = 0;
    // Whether its turn came before a stop was asked: one by one, it would
    // have been opened and begun then.
    bool turnBeforeStop_ GUARDED_BY(mutex_) = true;
    // For each slot, while its archive is on its way: its size, and the
    // folder its pieces go into.
    std::vector<std::int64_t> sizes_ GUARDED_BY(mutex_);
    std::vector<std::string_view> folders_ GUARDED_BY(mutex_);
    // What the archives whose step is done may still write.
    std::int64_t diskNeed_ GUARDED_BY(mutex_) = 0;
    std::vector<std::int64_t> needs_ GUARDED_BY(mutex_);
    // The archives on their way that hold their files open, by slot, and
    // how many they are.
    std::vector<bool> holds_ GUARDED_BY(mutex_);
    std::size_t holdingFiles_ GUARDED_BY(mutex_) = 0;

    // Declared last, so that it goes before what its stages use.
    std::optional<OrderedPipeline> pipeline_;
};

Batch::Batch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop, const RunSettings& settings,
             std::optional<std::uint64_t> memoryRoom)
    : inputs_(inputs), report_(report), stop_(stop), settings_(settings), platform_(platform), memoryRoom_(memoryRoom) {
    // The threads and buffers are had only for a run that has archives to
    // work on.
    if (!inputs.barsFiles.empty()) startWorkers(usableThreads());
    context_.emplace(RunContext{.inputs = inputs,
                                .platform = platform,
                                .stop = stop,
                                .buffers = buffers_ ? &*buffers_ : nullptr,
                                .confinement = settings.confinement,
                                .verbose = settings.verbose});
    startPipeline();
}

// The workers, and the buffers every thread reads through. Workers whose
// threads or buffers cannot be had are left out: the run then reads and
// writes on this thread alone, as on one CPU.
void Batch::startWorkers(std::size_t threads) {
    if (threads > 1) {
        // The workers leave the signals that ask for a stop to this thread;
        // a SIGPIPE stays with the thread whose write to the report raised it.
        const InterruptsHeldOff heldOff;
        try {
            workers_ = std::make_unique<WorkerPool>(threads);
        } catch (const std::bad_alloc&) {
        }
    }
    if (workers_ && workers_->size() > 0) pool_ = workers_.get();
    for (;;) {
        try {
            buffers_.emplace(pool_->size());
            return;
        } catch (const std::bad_alloc&) {
            if (!workers_) return;
            // Workers without buffers hold memory and do nothing.
            workers_.reset();
            pool_ = &WorkerPool::none();
        }
    }
}

std::vector<Stage> Batch::stages() {
    return {{StageOrder::parallel, [this](const StageCall& call) { return scan(call); }},
            {StageOrder::serialInOrder, [this](const StageCall& call) { return step(call); }},
            {StageOrder::parallel, [this](const StageCall& call) { return files(call); }},
            {StageOrder::serialInOrder, [this](const StageCall& call) { return tell(call); }}};
}

// The open is the feed, on this thread, in order; the bound on the archives
// on their way follows from the workers and the descriptors.
void Batch::startPipeline() {
    bounds_ = inFlightBounds(pool_->size(), platform_.spareDescriptors(), memoryRoom_);
    const std::size_t bound = pool_->size() > 0 ? bounds_.waiting : 1;
    pipeline_.reset();
    slots_.clear();
    slots_.resize(bound);
    const MutexLock lock(mutex_);
    sizes_.assign(bound, 0);
    holds_.assign(bound, false);
    holdingFiles_ = 0;
    folders_.assign(bound, {});
    needs_.assign(bound, 0);
    pipeline_.emplace(*pool_, stages(), bound);
}

// What the workers and their buffers hold can be what an archive's lists
// lack where one CPU has room for them: the run goes on on this thread
// alone, with the buffers of one, from the heap one CPU has.
void Batch::goOnAlone() {
    pipeline_.reset();
    slots_.clear();
    workers_.reset();
    pool_ = &WorkerPool::none();
    buffers_.reset();
    context_->buffers = nullptr;
    // What the workers freed at the top of the heap is kept for them unless
    // given back.
    ::malloc_trim(0);
    try {
        buffers_.emplace(0);
        context_->buffers = &*buffers_;
    } catch (const std::bad_alloc&) {
    }
    startPipeline();
}

void Batch::endAt(std::size_t k, ArchiveEnd why) {
    const MutexLock lock(mutex_);
    if (!end_ || k < end_->index) end_ = RunEnd{k, why};
}

bool Batch::endedBefore(std::size_t k) { return (end_ && end_->index < k) || (retryFrom_ && *retryFrom_ <= k); }

void Batch::countOnItsWay(std::size_t item, const InFlight& archive, bool on) {
    const MutexLock lock(mutex_);
    const std::size_t slot = item % slots_.size();
    if (!on) {
        letGoLocked(slot);
        return;
    }
    sizes_[slot] = archive.archive.size();
    folders_[slot] = archive.archive.piecesFolder();
    holds_[slot] = true;
    ++holdingFiles_;
}

// The archive in `slot` holds neither its file nor its lists any more, and
// has made all its files: it waits only to be told.
void Batch::letGoLocked(std::size_t slot) {
    sizes_[slot] = 0;
    folders_[slot] = {};
    if (!holds_[slot]) return;
    holds_[slot] = false;
    --holdingFiles_;
}

// Whether one more archive may be opened: each holds its file, its
// subfolder and the file being written there until its files are made.
bool Batch::roomToOpen() {
    const MutexLock lock(mutex_);
    return holdingFiles_ < bounds_.archives;
}

// The separator and the line that names the archive.
void Batch::beginLines(InFlight& archive, Report& report) {
    archive.begun = true;
    archive.archive.begin(report);
}

// The archive whose lines come next begins them before its scan, as one
// CPU does; the others, at their folder step.
StageEnd Batch::scan(const StageCall& call) {
    InFlight& archive = at(call.item);
    bool head = false;
    {
        const MutexLock lock(mutex_);
        head = !archive.begun && mayBegin(archive.index);
    }
    if (head) beginLines(archive, report_);
    archive.archive.scan(call.helpers);
    return StageEnd::next;
}

// Whether archive k may begin its lines now, straight in the report: every
// archive before it is told, and its turn came before any stop.
bool Batch::mayBegin(std::size_t k) {
    return nextToTell_ == k && !endedBefore(k) && (turnBeforeStop_ || !stop_.requested());
}

// Whether the archive's folder step is to be taken, and where its lines go:
// not after the run's end, nor when its scan ran short of memory beside
// others (it is run again alone); and one whose lines have not begun is not
// begun after a stop unless its turn came before it, as one by one it would
// not have been opened.
bool Batch::mayStep(InFlight& archive) {
    const MutexLock lock(mutex_);
    if (endedBefore(archive.index)) return false;
    if (archive.archive.scanShortOfMemory() && pool_->size() > 0) {
        retryFrom_ = archive.index;
        retryBegun_ = archive.begun;
        return false;
    }
    if (archive.begun) return true;
    if (mayBegin(archive.index)) return true;
    if (stop_.requested()) return false;
    archive.holding = true;
    return true;
}

// The folder step, in archive order: its lines go straight to the report
// when every archive before is told, else they are held.
StageEnd Batch::step(const StageCall& call) {
    InFlight& archive = at(call.item);
    if (!mayStep(archive)) return dropped(archive, call.item);
    Report& report = archive.holding ? archive.held->report() : report_;
    if (!archive.begun) beginLines(archive, report);
    archive.end = archive.archive.makeFolders(report);
    if (archive.end) {
        endAt(archive.index, *archive.end);
        return StageEnd::next;
    }
    const MutexLock lock(mutex_);
    needs_[call.item % slots_.size()] = archive.archive.diskNeed();
    diskNeed_ += needs_[call.item % slots_.size()];
    return StageEnd::next;
}

// An archive that will not be told gives back what it holds at once: the
// archives before it may need that memory.
StageEnd Batch::dropped(InFlight& archive, std::size_t item) {
    archive.archive.release();
    archive.held.reset();
    countOnItsWay(item, archive, false);
    return StageEnd::last;
}

// Where the disk has room for what every archive on its way still writes,
// the files are made at once; else once those before are made, as one CPU
// makes them.
StageEnd Batch::files(const StageCall& call) {
    InFlight& archive = at(call.item);
    if (archive.end) return StageEnd::next;
    const std::size_t slot = call.item % slots_.size();
    std::int64_t othersNeed = 0;
    if (!call.inOrder) {
        const MutexLock lock(mutex_);
        othersNeed = diskNeed_ - needs_[slot];
    }
    if (!archive.archive.makeFiles(call.helpers, othersNeed)) return StageEnd::inOrder;
    // Written in full here, unless with helpers: the archive's descriptor
    // is given back while it waits for its turn to be told.
    const bool closed = call.helpers.size() == 0 && archive.archive.closeArchive();
    {
        const MutexLock lock(mutex_);
        diskNeed_ -= needs_[slot];
        needs_[slot] = 0;
        if (closed) letGoLocked(slot);
    }
    // The feed may be waiting to open one more.
    pipeline_->wakeFeed();
    return StageEnd::next;
}

// The rest of the archive's lines, in archive order: those it held, then
// what became of its slices; then it gives back all it holds.
StageEnd Batch::tell(const StageCall& call) {
    InFlight& archive = at(call.item);
    bool ended = false;
    {
        const MutexLock lock(mutex_);
        ended = endedBefore(archive.index);
    }
    if (!ended) {
        if (archive.holding) report_.replay(archive.held->text());
        if (!archive.end)
            if (const auto end = archive.archive.settle(report_, totalBWAVCount_)) endAt(archive.index, *end);
    }
    archive.archive.release();
    archive.held.reset();
    countOnItsWay(call.item, archive, false);
    const MutexLock lock(mutex_);
    nextToTell_ = archive.index + 1;
    turnBeforeStop_ = !stop_.requested();
    return StageEnd::next;
}

// Whether archive k, of `size` bytes, is to be fed alone, with every worker
// to help it. One as large as the bytes bound always is. One large enough to
// be scanned in chunks is, unless other archives keep the other workers busy
// while one worker makes it: as many on their way as there are workers, and
// as many still to come.
bool Batch::runsAlone(std::size_t k, std::int64_t size) {
    if (pool_->size() == 0 || settings_.verbose) return true;
    if (size >= bounds_.bytes) return true;
    if (size < kScannedInChunksFrom) return false;
    const std::size_t workers = pool_->size();
    const MutexLock lock(mutex_);
    return holdingFiles_ < workers || inputs_.barsFiles.size() - k - 1 < workers;
}

// Whether feeding is to end: a stop, the run's end, or a retry due.
bool Batch::mustHold() {
    if (stop_.requested()) return true;
    const MutexLock lock(mutex_);
    return end_.has_value() || retryFrom_.has_value();
}

// Whether the archive may join those on their way: what their lists hold
// beyond the largest stays within the bytes bound, and it shares no folder
// with any of them, nor writes where one writes into the output folder
// itself, so that each folder step and each file sees every file the
// archives before it make there.
bool Batch::admits(const InFlight& archive) {
    const MutexLock lock(mutex_);
    std::int64_t total = archive.archive.size();
    std::int64_t largest = total;
    bool any = false;
    for (std::size_t k = 0; k < sizes_.size(); ++k) {
        if (folders_[k].empty()) continue;
        any = true;
        if (folders_[k] == archive.archive.piecesFolder() || folders_[k] == "./") return false;
        total += sizes_[k];
        largest = std::max(largest, sizes_[k]);
    }
    return !any || total - largest <= bounds_.bytes;
}

// Feeds one archive, opened: alone, once those before are through, or
// beside them once they admit it. False when feeding is to end first.
bool Batch::feedOne(InFlight& archive) {
    const std::size_t item = pipeline_->next();
    bool alone = runsAlone(archive.index, archive.archive.size());
    if (!alone) {
        try {
            archive.held.emplace(heldLinesCapacity(inputs_, inputs_.barsFiles[archive.index]));
        } catch (const std::bad_alloc&) {
            alone = true;
        }
    }
    if (alone) {
        pipeline_->finish();
        if (mustHold()) return false;
        countOnItsWay(item, archive, true);
        pipeline_->feedAlone();
        return true;
    }
    pipeline_->waitUntil([&] { return mustHold() || admits(archive); });
    if (mustHold()) return false;
    countOnItsWay(item, archive, true);
    pipeline_->feed();
    return true;
}

// The archives from k on, opened here one at a time and fed in list order,
// until the list, the run or the feeding ends; where it ended.
std::size_t Batch::feedFrom(std::size_t k) {
    for (; k < inputs_.barsFiles.size(); ++k) {
        if (mustHold()) return k;
        pipeline_->waitForRoom();
        pipeline_->waitUntil([this] { return mustHold() || roomToOpen(); });
        if (mustHold()) return k;
        std::unique_ptr<InFlight>& slot = slots_[pipeline_->next() % slots_.size()];
        slot.reset();
        slot = std::make_unique<InFlight>(*context_, k);
        slot->begun = begunBefore_ == k;
        if (!slot->archive.open()) {
            pipeline_->finish();
            if (mustHold()) return k;
            slot->archive.openFailed(report_);
            endAt(k, ArchiveEnd::unreadable);
            return k;
        }
        if (!feedOne(*slot)) return k;
    }
    return k;
}

ExitStatus Batch::run() {
    for (std::size_t k = 0;;) {
        feedFrom(k);
        pipeline_->finish();
        std::optional<std::size_t> retry;
        {
            const MutexLock lock(mutex_);
            retry = std::exchange(retryFrom_, std::nullopt);
            if (end_ && retry && end_->index < *retry) retry.reset();
            if (retry && std::exchange(retryBegun_, false)) begunBefore_ = retry;
        }
        if (!retry) break;
        goOnAlone();
        k = *retry;
    }
    std::optional<RunEnd> end;
    {
        const MutexLock lock(mutex_);
        end = end_;
    }
    if (end) return ownStatus(end->why);
    if (stop_.requested()) return ExitStatus::success;
    report_.summary(inputs_.barsFiles.size(), totalBWAVCount_);
    return ExitStatus::success;
}

}  // namespace

ExitStatus runBatch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop,
                    const RunSettings& settings) {
    // Read before the confinement, which keeps the process's own records from
    // it.
    const std::optional<std::uint64_t> room = memoryRoom();
    // Before the threads start, so that they are confined with this one.
    if (settings.confinement) settings.confinement->enter(inputs.barsFiles, inputs.baseOutputDir);
    Batch batch(inputs, report, platform, stop, settings, room);
    return batch.run();
}

namespace {

// What the command line and the batch end with of their own; a report lost
// on the way leaves the batch nothing to tell, and is told by finalStatus.
ExitStatus runCommandLine(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                          const RunSettings& settings) {
    auto commandLine = readCommandLine(args.first(std::min<std::size_t>(args.size(), 2)), report, platform);
    if (const auto* status = std::get_if<ExitStatus>(&commandLine)) return *status;
    if (report.failed()) return ExitStatus::success;
    return runBatch(std::get<RunInputs>(commandLine), report, platform, stop, settings);
}

}  // namespace

ExitStatus runProgram(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                      const RunSettings& settings) {
    return finalStatus(runCommandLine(args, report, platform, stop, settings), stop, report.failed());
}

}  // namespace soundpeel
