#include "main/batch_driver.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "main/archive_run.h"
#include "main/held_lines.h"
#include "main/in_flight_bounds.h"
#include "main/on_their_way.h"
#include "main/run_threads.h"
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
    void giveBack(InFlight& archive, std::size_t item);
    StageEnd dropped(InFlight& archive, std::size_t item);

    std::size_t feedFrom(std::size_t k);
    bool feedOne(InFlight& archive);
    bool runsAlone(std::size_t k, std::int64_t size);
    bool mustHold() EXCLUDES(mutex_);

    void startPipeline();
    void goOnAlone();
    InFlight& at(std::size_t item) { return *slots_[item % slots_.size()]; }
    std::size_t slotOf(std::size_t item) const { return item % slots_.size(); }
    void beginLines(InFlight& archive, Report& report);
    void endAt(std::size_t k, ArchiveEnd why) EXCLUDES(mutex_);
    bool endedBefore(std::size_t k) REQUIRES(mutex_);
    bool mayBegin(std::size_t k) REQUIRES(mutex_);
    bool mayStep(InFlight& archive) EXCLUDES(mutex_);

    const RunInputs& inputs_;
    Report& report_;
    const Stop& stop_;
    const RunSettings& settings_;
    Platform& platform_;
    // The room a limit on memory leaves, as the run starts.
    std::optional<std::uint64_t> memoryRoom_;
    // The threads and buffers are had only for a run that has archives to
    // work on.
    RunThreads threads_{inputs_.barsFiles.empty() ? 0 : usableThreads()};
    RunContext context_;
    InFlightBounds bounds_;
    // Item n of the pipeline is in slots_[n % size]: the feed fills a slot
    // once its last item is through.
    std::vector<std::unique_ptr<InFlight>> slots_;
    std::optional<ArchivesOnTheirWay> onTheirWay_;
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

    // Declared last, so that it goes before what its stages use.
    std::optional<OrderedPipeline> pipeline_;
};

Batch::Batch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop, const RunSettings& settings,
             std::optional<std::uint64_t> memoryRoom)
    : inputs_(inputs),
      report_(report),
      stop_(stop),
      settings_(settings),
      platform_(platform),
      memoryRoom_(memoryRoom),
      context_{.inputs = inputs,
               .platform = platform,
               .stop = stop,
               .buffers = threads_.buffers(),
               .confinement = settings.confinement,
               .verbose = settings.verbose} {
    startPipeline();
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
    bounds_ = inFlightBounds(threads_.pool().size(), platform_.spareDescriptors(), memoryRoom_);
    const std::size_t bound = threads_.pool().size() > 0 ? bounds_.waiting : 1;
    slots_.resize(bound);
    onTheirWay_.emplace(bound, bounds_);
    pipeline_.emplace(threads_.pool(), stages(), bound, OrderedPipeline::FeedWaits::idle);
}

// The archives from one whose scan ran short of memory beside the others
// are taken again on this thread alone, as one CPU takes them.
void Batch::goOnAlone() {
    pipeline_.reset();
    slots_.clear();
    threads_.goOnAlone();
    context_.buffers = threads_.buffers();
    startPipeline();
}

void Batch::endAt(std::size_t k, ArchiveEnd why) {
    const MutexLock lock(mutex_);
    if (!end_ || k < end_->index) end_ = RunEnd{k, why};
}

bool Batch::endedBefore(std::size_t k) { return (end_ && end_->index < k) || (retryFrom_ && *retryFrom_ <= k); }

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
    archive.archive.scan(call.helpers, call.thread);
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
    if (archive.archive.scanShortOfMemory() && threads_.pool().size() > 0) {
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
    archive.end = archive.archive.makeFolders(report, call.thread);
    if (archive.end) {
        endAt(archive.index, *archive.end);
        return StageEnd::next;
    }
    onTheirWay_->willWrite(slotOf(call.item), archive.archive.diskNeed());
    return StageEnd::next;
}

// Everything the archive holds, and what it counts for among those on
// their way.
void Batch::giveBack(InFlight& archive, std::size_t item) {
    archive.archive.release();
    archive.held.reset();
    onTheirWay_->letGo(slotOf(item));
}

// An archive that will not be told gives back what it holds at once: the
// archives before it may need that memory.
StageEnd Batch::dropped(InFlight& archive, std::size_t item) {
    giveBack(archive, item);
    return StageEnd::last;
}

// Where the disk has room for what every archive on its way still writes,
// the files are made at once; else once those before are made, as one CPU
// makes them.
StageEnd Batch::files(const StageCall& call) {
    InFlight& archive = at(call.item);
    if (archive.end) return StageEnd::next;
    const std::size_t slot = slotOf(call.item);
    const std::int64_t othersNeed = call.inOrder ? 0 : onTheirWay_->othersNeed(slot);
    if (!archive.archive.makeFiles(call.helpers, othersNeed, call.thread)) return StageEnd::inOrder;
    onTheirWay_->wrote(slot);
    // Written in full here, unless with helpers: the archive's descriptor
    // and lists are given back while it waits for its turn to be told.
    if (call.helpers.size() == 0 && archive.archive.closeArchive()) {
        onTheirWay_->letGo(slot);
        // The feed may be waiting to open one more.
        pipeline_->wakeFeed();
    }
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
            if (const auto end = archive.archive.settle(report_, totalBWAVCount_, call.thread))
                endAt(archive.index, *end);
    }
    giveBack(archive, call.item);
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
    const std::size_t workers = threads_.pool().size();
    if (workers == 0 || settings_.verbose) return true;
    if (size >= bounds_.bytes) return true;
    if (size < kScannedInChunksFrom) return false;
    return onTheirWay_->makingFiles() < workers || inputs_.barsFiles.size() - k - 1 < workers;
}

// Whether feeding is to end: a stop, the run's end, or a retry due.
bool Batch::mustHold() {
    if (stop_.requested()) return true;
    const MutexLock lock(mutex_);
    return end_.has_value() || retryFrom_.has_value();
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
    if (alone)
        pipeline_->finish();
    else
        pipeline_->waitUntil(
            [&] { return mustHold() || onTheirWay_->admits(archive.archive.size(), archive.archive.piecesFolder()); });
    if (mustHold()) return false;
    onTheirWay_->join(slotOf(item), archive.archive.size(), archive.archive.piecesFolder());
    if (alone)
        pipeline_->feedAlone();
    else
        pipeline_->feed();
    return true;
}

// The archives from k on, opened here one at a time and fed in list order,
// until the list, the run or the feeding ends; where it ended.
std::size_t Batch::feedFrom(std::size_t k) {
    for (; k < inputs_.barsFiles.size(); ++k) {
        if (mustHold()) return k;
        pipeline_->waitForRoom();
        pipeline_->waitUntil([this] { return mustHold() || onTheirWay_->roomToOpen(); });
        if (mustHold()) return k;
        std::unique_ptr<InFlight>& slot = slots_[pipeline_->next() % slots_.size()];
        slot.reset();
        slot = std::make_unique<InFlight>(context_, k);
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

}  // namespace soundpeel
