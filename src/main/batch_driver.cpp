#include "main/batch_driver.h"

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "main/archive_run.h"
#include "main/held_lines.h"
#include "main/in_flight_bounds.h"
#include "main/on_their_way.h"
#include "main/report_turns.h"
#include "main/run_threads.h"
#include "parallel/ordered_pipeline.h"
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

class Batch {
public:
    Batch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop, const RunSettings& settings,
          std::optional<std::uint64_t> memoryRoom);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    ExitStatus run();

private:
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

    void startPipeline();
    void goOnAlone();
    InFlight& at(std::size_t item) { return *slots_[item % slots_.size()]; }
    std::size_t slotOf(std::size_t item) const { return item % slots_.size(); }
    void beginLines(InFlight& archive, Report& report);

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
    ReportTurns turns_{stop_};
    // The archive fed again whose lines have begun: they are not begun again.
    std::optional<std::size_t> begunBefore_;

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

// The separator and the line that names the archive.
void Batch::beginLines(InFlight& archive, Report& report) {
    archive.begun = true;
    archive.archive.begin(report);
}

// The archive whose lines come next begins them before its scan, as one
// CPU does; the others, at their folder step.
StageEnd Batch::scan(const StageCall& call) {
    InFlight& archive = at(call.item);
    if (!archive.begun && turns_.mayBegin(archive.index)) beginLines(archive, report_);
    archive.archive.scan(call.helpers, call.thread);
    return StageEnd::next;
}

// The folder step, in archive order: its lines go straight to the report
// when every archive before is told, else they are held.
StageEnd Batch::step(const StageCall& call) {
    InFlight& archive = at(call.item);
    const bool wantsRetry = archive.archive.scanShortOfMemory() && threads_.pool().size() > 0;
    const ReportTurns::Step turn = turns_.step(archive.index, archive.begun, wantsRetry);
    if (turn == ReportTurns::Step::dropped) return dropped(archive, call.item);
    archive.holding = turn == ReportTurns::Step::held;
    Report& report = archive.holding ? archive.held->report() : report_;
    if (!archive.begun) beginLines(archive, report);
    archive.end = archive.archive.makeFolders(report, call.thread);
    if (archive.end) {
        turns_.endAt(archive.index, *archive.end);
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
    if (!turns_.endedBefore(archive.index)) {
        if (archive.holding) report_.replay(archive.held->text());
        if (!archive.end)
            if (const auto end = archive.archive.settle(report_, totalBWAVCount_, call.thread))
                turns_.endAt(archive.index, *end);
    }
    giveBack(archive, call.item);
    turns_.told(archive.index);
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

// Feeds one archive, opened: alone, once those before are through, or
// beside them once they admit it. False when feeding is to end first.
bool Batch::feedOne(InFlight& archive) {
    const std::size_t item = pipeline_->next();
    bool alone = runsAlone(archive.index, archive.archive.size());
    if (!alone) {
        try {
            archive.held.emplace(HeldLines::capacityFor(inputs_.barsFiles[archive.index], inputs_.baseOutputDir));
        } catch (const std::bad_alloc&) {
            alone = true;
        }
    }
    if (alone)
        pipeline_->finish();
    else
        pipeline_->waitUntil([&] {
            return turns_.feedingEnds() || onTheirWay_->admits(archive.archive.size(), archive.archive.piecesFolder());
        });
    if (turns_.feedingEnds()) return false;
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
        if (turns_.feedingEnds()) return k;
        pipeline_->waitForRoom();
        pipeline_->waitUntil([this] { return turns_.feedingEnds() || onTheirWay_->roomToOpen(); });
        if (turns_.feedingEnds()) return k;
        std::unique_ptr<InFlight>& slot = slots_[pipeline_->next() % slots_.size()];
        slot.reset();
        slot = std::make_unique<InFlight>(context_, k);
        slot->begun = begunBefore_ == k;
        if (!slot->archive.open()) {
            pipeline_->finish();
            if (turns_.feedingEnds()) return k;
            slot->archive.openFailed(report_);
            turns_.endAt(k, ArchiveEnd::unreadable);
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
        const std::optional<ReportTurns::Retry> retry = turns_.takeRetry();
        if (!retry) break;
        if (retry->begun) begunBefore_ = retry->from;
        goOnAlone();
        k = retry->from;
    }
    if (const std::optional<ExitStatus> status = turns_.endStatus()) return *status;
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
