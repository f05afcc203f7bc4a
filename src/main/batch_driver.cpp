#include "main/batch_driver.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <utility>

#include "archive/read_buffers.h"
#include "interrupts/interrupts.h"
#include "main/archive_run.h"
#include "main/in_flight_bounds.h"
#include "parallel/brief_mutex.h"
#include "parallel/doorbell.h"
#include "parallel/thread_count.h"
#include "parallel/worker_pool.h"
#include "scan/tag_scan.h"

namespace soundpeel {

namespace {

// How a run that was asked to stop ends: by the signal that asked, else with
// the status of a lost report (it could no longer tell of its failures).
ExitStatus stopStatus(const Stop& stop) {
    return stop.signal() != 0 ? ExitStatus::interrupted : ExitStatus::reportLost;
}

ExitStatus statusOf(ArchiveEnd end, const Stop& stop) {
    switch (end) {
        case ArchiveEnd::stopped:
            return stopStatus(stop);
        case ArchiveEnd::unreadable:
            return ExitStatus::archiveUnreadable;
        case ArchiveEnd::folderUnavailable:
            return ExitStatus::folderUnavailable;
    }
    return ExitStatus::archiveUnreadable;
}

// An archive on its way. Its worker scans it; its folder step, and
// then its lines, come in archive order, on whichever thread finds them due:
// the one whose archive was scanned or made last. Its files are made by the
// first worker free once its step is done: its own, from the bytes its scan
// left in the buffer, when the step was due by the end of the scan. Every
// field but the archive is the batch's to guard, but for what the thread
// that steps, makes or tells it writes while no other may look: its lines,
// and how its step and its settling ended.
struct InFlight {
    InFlight(const RunContext& run, std::size_t k) : archive(run, k), index(k) {}

    ArchiveRun archive;
    std::size_t index;
    bool scanned = false;
    // Its folder step is done, or will never be; makeFiles says whether its
    // files are to be made.
    bool stepped = false;
    bool makeFiles = false;
    // No worker will touch it again.
    bool filesDone = false;
    // Its lines have begun: it is part of the report.
    bool told = false;
    std::optional<ArchiveEnd> end;
    // Its lines, while those of an archive before it are still to come.
    std::ostringstream heldLines;
    std::optional<Report> held;
    // Settled into its held lines once its files were made, and the archive
    // given back: what the settling ended and the slices it wrote.
    bool settled = false;
    std::optional<ArchiveEnd> settledEnd;
    std::int32_t written = 0;
    // What it counts for in the bytes on their way: its size, then, once
    // settled, the size of its held lines.
    std::int64_t bytes = 0;
};

class Batch {
public:
    Batch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop, const RunSettings& settings);
    // Waits for the archives still on their way, which read and write what
    // this holds, without telling them.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    ExitStatus run();

private:
    using Lock = std::unique_lock<BriefMutex>;

    void startWorkers(std::size_t threads);
    std::optional<ArchiveEnd> runHere(ArchiveRun& archive);
    void hand(std::unique_ptr<InFlight> archive);
    void work(InFlight& archive);
    void advance(Lock& lock);
    InFlight* takeFilesDue(InFlight* own);
    void help();
    void makeFilesDue(InFlight* next);
    std::size_t helpersWanted();
    void callHelpers(std::size_t count);
    void settleHeld(InFlight& archive);
    void release(InFlight& archive);
    template <class Step>
    void withNews(Step&& step);
    void stepDone(InFlight& archive);
    void makeFolders(InFlight& archive, bool head);
    std::optional<ArchiveEnd> tell(InFlight& archive);
    template <class Ready>
    void waitUntil(Ready&& ready);
    void finishWindow();
    void retryOnOneThread();
    void abandonUnstepped();
    void awaitWorkers();
    void dropWorkers();
    std::int64_t bytesBeyondLargest(std::int64_t size) const;
    bool runsAlone(std::size_t k, std::int64_t size);
    void endAt(std::size_t k, ArchiveEnd end);
    bool ended();

    // The pool every archive's work takes: the workers, or, on one CPU and
    // when they cannot be had, one of no threads, whose tasks run here. A
    // small archive on a worker is worked on by that thread alone. (First,
    // as it is aligned to whole cache lines.)
    WorkerPool noThreads_{0};
    const RunInputs& inputs_;
    Report& report_;
    const Stop& stop_;
    std::unique_ptr<WorkerPool> workers_;
    WorkerPool* pool_ = &noThreads_;
    std::optional<ReadBuffers> buffers_;
    std::optional<RunContext> context_;
    InFlightBounds bounds_;

    // What the threads share, under order_: the archives on their way, in
    // list order from the first not yet told; how many of them from the
    // front had their folder step, and how many are told (those this thread
    // has not taken away yet); and what is told of the run.
    BriefMutex order_;
    std::deque<std::unique_ptr<InFlight>> window_;
    // Archives whose step is done and whose files no worker has begun, in
    // list order.
    std::deque<InFlight*> filesDue_;
    // Tasks handed to the pool to make files due, and not begun yet.
    std::size_t helpersQueued_ = 0;
    std::size_t stepped_ = 0;
    std::size_t told_ = 0;
    // Those of them that hold their archives, and the bytes they count for.
    std::size_t holdingFiles_ = 0;
    std::int64_t bytesInFlight_ = 0;
    // Where the run ends, and why: the first archive in list order that ends it.
    struct RunEnd {
        std::size_t index;
        ArchiveEnd why;
    };
    std::optional<RunEnd> end_;
    std::int32_t totalBWAVCount_ = 0;
    // An archive's scan ran short of memory on a worker: no further folder
    // step is taken. Once the batch is going, nothing more is told either.
    bool held_ = false;
    bool closing_ = false;
    // A thread is taking the steps and the lines (see advance), and the
    // archive it steps now, outside the lock.
    bool advancing_ = false;
    InFlight* stepping_ = nullptr;
    // Counts what this thread waits for (an archive told or given back, a
    // run's end, files due, steps held), so that a worker rings the doorbell
    // only when there is something new.
    std::uint64_t news_ = 0;
    Doorbell events_;
};

Batch::Batch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop, const RunSettings& settings)
    : inputs_(inputs), report_(report), stop_(stop) {
    // The threads and buffers are had only for a run that has archives to
    // work on.
    if (!inputs.barsFiles.empty()) startWorkers(usableThreads());
    context_.emplace(RunContext{.inputs = inputs,
                                .platform = platform,
                                .stop = stop,
                                .buffers = buffers_ ? &*buffers_ : nullptr,
                                .confinement = settings.confinement,
                                .verbose = settings.verbose});
    bounds_ = inFlightBounds(pool_->size(), platform.spareDescriptors(), memoryLimited());
}

Batch::~Batch() {
    {
        const Lock lock(order_);
        closing_ = true;
    }
    abandonUnstepped();
    awaitWorkers();
    // A worker's last touch of the batch is the doorbell, after its archive
    // is done: the workers end before any of it goes.
    workers_.reset();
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
            if (pool_ == &noThreads_) return;
            // Workers without buffers hold memory and do nothing.
            workers_.reset();
            pool_ = &noThreads_;
        }
    }
}

// One archive here and now, every line told as it comes, with the whole pool
// for its scan and its files; none is on its way meanwhile.
std::optional<ArchiveEnd> Batch::runHere(ArchiveRun& archive) {
    archive.begin(report_);
    archive.scan(*pool_);
    if (archive.scanShortOfMemory() && workers_) {
        dropWorkers();
        archive.scan(*pool_);
    }
    if (const auto end = archive.makeFolders(report_)) return end;
    archive.makeFiles(*pool_);
    return archive.settle(report_, totalBWAVCount_);
}

// The worker's part of an archive: its scan, then the files of every archive
// whose folder step is done and that no other worker has begun, its own
// first, until none is left. A worker never waits for a step: the scan of an
// archive before it may take far longer than its own, and meanwhile it scans
// or makes another. Its own archive is then made by whichever worker is
// free, which reads its bytes again.
void Batch::work(InFlight& archive) {
    archive.archive.scan(noThreads_);
    InFlight* next = nullptr;
    withNews([&](Lock& lock) {
        archive.scanned = true;
        advance(lock);
        // No step will come for an archive left unstepped.
        if (held_ && !archive.stepped && stepping_ != &archive) archive.filesDone = true;
        next = takeFilesDue(&archive);
    });
    makeFilesDue(next);
}

// A worker's part when the archives' own workers are all busy: the files that
// are due, as above.
void Batch::help() {
    InFlight* next = nullptr;
    {
        const Lock lock(order_);
        --helpersQueued_;
        next = takeFilesDue(nullptr);
    }
    makeFilesDue(next);
}

void Batch::makeFilesDue(InFlight* next) {
    while (next) {
        next->archive.makeFiles(noThreads_);
        settleHeld(*next);
        withNews([&](Lock& lock) {
            if (next->settled) release(*next);
            next->filesDone = true;
            advance(lock);
            next = takeFilesDue(nullptr);
        });
    }
}

// Runs `step` under order_, then rings this thread's doorbell when the step
// brought anything it waits for. While the workers are being ended, that is
// every archive done.
template <class Step>
void Batch::withNews(Step&& step) {
    bool ring = false;
    {
        Lock lock(order_);
        const std::uint64_t before = news_;
        step(lock);
        ring = news_ != before || held_ || closing_;
    }
    if (ring) events_.ring();
}

// An archive whose lines are held back tells what became of its slices into
// them as soon as its files are made, and gives back its archive and lists:
// while it waits for its turn to be told, it holds its lines alone.
void Batch::settleHeld(InFlight& archive) {
    if (!archive.held) return;
    archive.settledEnd = archive.archive.settle(*archive.held, archive.written);
    archive.archive.release();
    archive.settled = true;
}

// Under order_: what a settled archive still holds.
void Batch::release(InFlight& archive) {
    ++news_;
    --holdingFiles_;
    bytesInFlight_ -= archive.bytes;
    archive.bytes = static_cast<std::int64_t>(archive.heldLines.view().size());
    bytesInFlight_ += archive.bytes;
}

// Under order_: how many more workers to call on for the files due. Those
// due once this thread waits for the window would otherwise wait for a
// worker that is done with its own, however long that takes.
std::size_t Batch::helpersWanted() {
    if (filesDue_.size() <= helpersQueued_) return 0;
    const std::size_t wanted = filesDue_.size() - helpersQueued_;
    helpersQueued_ += wanted;
    return wanted;
}

void Batch::callHelpers(std::size_t count) {
    for (; count > 0; --count) {
        try {
            pool_->submit([this] { help(); }, WorkerPool::kRing);
        } catch (const std::bad_alloc&) {
            const Lock lock(order_);
            helpersQueued_ -= count;
            return;
        }
    }
}

// Under order_: the archive whose files are to be made next, claimed for the
// caller: `own` when it is due, else the first due.
InFlight* Batch::takeFilesDue(InFlight* own) {
    auto due = filesDue_.begin();
    if (own) due = std::ranges::find(filesDue_, own);
    if (due == filesDue_.end()) due = filesDue_.begin();
    if (due == filesDue_.end()) return nullptr;
    InFlight* taken = *due;
    filesDue_.erase(due);
    return taken;
}

// Under order_: the files of an archive whose step is done are due, or there
// are none to make.
void Batch::stepDone(InFlight& archive) {
    archive.stepped = true;
    if (archive.makeFiles) {
        filesDue_.push_back(&archive);
        ++news_;
    } else
        archive.filesDone = true;
}

// Under order_: the folder steps and the lines that are due, in archive
// order, on whichever thread calls. One thread at a time takes them, each
// outside the lock, so that the others claim files meanwhile: one that finds
// them taken leaves what it made due to that thread, which looks again
// before it lets go. A scan that ran short of memory holds the steps from
// there on, for the thread that opens the archives to take over. After a
// stop an archive behind the one whose lines come next is not begun, as it
// would not have been one by one.
void Batch::advance(Lock& lock) {
    if (advancing_ || closing_) return;
    advancing_ = true;
    for (bool progressed = true; progressed;) {
        progressed = false;
        while (!held_ && stepped_ < window_.size() && window_[stepped_]->scanned) {
            InFlight& next = *window_[stepped_];
            if (next.archive.scanShortOfMemory()) {
                held_ = true;
                ++news_;
                break;
            }
            const bool head = told_ == stepped_;
            const bool begin = !end_ && (head || !stop_.requested());
            stepping_ = &next;
            lock.unlock();
            if (begin) makeFolders(next, head);
            lock.lock();
            stepping_ = nullptr;
            if (next.end) endAt(next.index, *next.end);
            stepDone(next);
            ++stepped_;
            progressed = true;
        }
        while (told_ < stepped_ && window_[told_]->filesDone) {
            InFlight& next = *window_[told_];
            const bool endedBefore = end_ && end_->index < next.index;
            lock.unlock();
            const std::optional<ArchiveEnd> end = endedBefore ? std::nullopt : tell(next);
            lock.lock();
            if (end) endAt(next.index, *end);
            ++told_;
            ++news_;
            progressed = true;
        }
    }
    advancing_ = false;
}

void Batch::hand(std::unique_ptr<InFlight> archive) {
    InFlight& handed = *archive;
    {
        const Lock lock(order_);
        handed.bytes = handed.archive.size();
        bytesInFlight_ += handed.bytes;
        ++holdingFiles_;
        window_.push_back(std::move(archive));
    }
    try {
        pool_->submit([this, &handed] { work(handed); }, WorkerPool::kRing);
    } catch (const std::bad_alloc&) {
        std::unique_ptr<InFlight> back;
        {
            const Lock lock(order_);
            back = std::move(window_.back());
            window_.pop_back();
            bytesInFlight_ -= handed.bytes;
            --holdingFiles_;
        }
        finishWindow();
        if (!ended() && !stop_.requested())
            if (const auto end = runHere(back->archive)) endAt(back->index, *end);
    }
}

void Batch::endAt(std::size_t k, ArchiveEnd end) {
    ++news_;
    if (!end_ || k < end_->index) end_ = RunEnd{k, end};
}

bool Batch::ended() {
    const Lock lock(order_);
    return end_.has_value();
}

// The bytes on their way with an archive of `size` bytes added, less the
// largest of them: one CPU holds one archive's lists, the largest at most.
std::int64_t Batch::bytesBeyondLargest(std::int64_t size) const {
    std::int64_t largest = size;
    for (const auto& archive : window_) largest = std::max(largest, archive->bytes);
    return bytesInFlight_ + size - largest;
}

// Whether archive k, of `size` bytes, is to run alone, on every worker. One as
// large as the bytes bound always is. One large enough to be scanned in
// chunks is, unless other archives keep the other workers busy while one
// worker makes it: as many on their way as there are workers, and as many
// still to come.
bool Batch::runsAlone(std::size_t k, std::int64_t size) {
    if (size >= bounds_.bytes) return true;
    if (size < kScannedInChunksFrom) return false;
    const std::size_t workers = pool_->size();
    const Lock lock(order_);
    return holdingFiles_ < workers || inputs_.barsFiles.size() - k - 1 < workers;
}

// The folder step of the next archive in order. The archive whose lines come
// next tells them as they come; one behind it holds them back.
void Batch::makeFolders(InFlight& archive, bool head) {
    Report* report = &report_;
    if (!head) report = &archive.held.emplace(archive.heldLines, report_.stop());
    archive.told = true;
    archive.archive.begin(*report);
    archive.end = archive.archive.makeFolders(*report);
    archive.makeFiles = !archive.end;
}

// The rest of the lines of the archive whose lines come next: those it held
// back, then what became of its slices; and what ends the run there.
std::optional<ArchiveEnd> Batch::tell(InFlight& archive) {
    if (!archive.told) return std::nullopt;
    if (archive.held) report_.replay(archive.heldLines.view());
    if (archive.end) return std::nullopt;
    if (archive.settled) {
        totalBWAVCount_ += archive.written;
        return archive.settledEnd;
    }
    return archive.archive.settle(report_, totalBWAVCount_);
}

// Waits, on this thread, until `ready` (asked under order_) holds, taking
// away the archives told meanwhile, and taking over from a scan that ran
// short of memory once those before it are told.
template <class Ready>
void Batch::waitUntil(Ready&& ready) {
    for (;;) {
        const std::uint32_t seen = events_.rings();
        // Taken away one at a time, so that waiting allocates nothing: a
        // moment short of memory on this thread cannot end the run where
        // one CPU would go on.
        std::unique_ptr<InFlight> told;
        bool retry = false;
        std::size_t helpers = 0;
        {
            const Lock lock(order_);
            if (told_ > 0) {
                bytesInFlight_ -= window_.front()->bytes;
                if (!window_.front()->settled) --holdingFiles_;
                told = std::move(window_.front());
                window_.pop_front();
                --told_;
                --stepped_;
            } else {
                if (ready()) return;
                retry = held_ && workers_ && !advancing_ && stepped_ == 0 && !window_.empty();
                if (!retry) helpers = helpersWanted();
            }
        }
        // What a told archive holds goes outside the lock.
        if (told) continue;
        callHelpers(helpers);
        if (retry)
            retryOnOneThread();
        else
            events_.await(seen);
    }
}

void Batch::finishWindow() {
    waitUntil([this] { return window_.empty(); });
}

// Takes no further step: the archives whose step is still to come make no
// files, and those already scanned are done with.
void Batch::abandonUnstepped() {
    const Lock lock(order_);
    held_ = true;
    for (std::size_t k = stepped_; k < window_.size(); ++k) {
        InFlight& archive = *window_[k];
        // The one being stepped now is done with as any stepped one is.
        if (archive.scanned && &archive != stepping_) archive.filesDone = true;
    }
}

// What the workers and their buffers hold can be what an archive's lists
// lack where one CPU has room for them. The archives from the one that ran
// short are not begun on the workers but scanned again, in order, on this
// thread alone, as one CPU runs them; those before it are told by now.
void Batch::retryOnOneThread() {
    abandonUnstepped();
    awaitWorkers();
    dropWorkers();
    // No other thread is left to share the window with.
    held_ = false;
    for (const auto& archive : window_) archive->archive.forgetScan();
    for (; !window_.empty(); window_.pop_front()) {
        InFlight& archive = *window_.front();
        bytesInFlight_ -= archive.bytes;
        --holdingFiles_;
        if (end_ || stop_.requested()) continue;
        if (const auto end = runHere(archive.archive)) endAt(archive.index, *end);
    }
}

// Until the workers are done with every archive on its way; files that come
// due meanwhile are handed on, as while waiting for the window.
void Batch::awaitWorkers() {
    for (;;) {
        const std::uint32_t seen = events_.rings();
        std::size_t helpers = 0;
        {
            const Lock lock(order_);
            if (std::ranges::all_of(window_, [](const auto& archive) { return archive->filesDone; })) return;
            helpers = helpersWanted();
        }
        callHelpers(helpers);
        events_.await(seen);
    }
}

// Ends the workers and gives back their buffers, keeping one for this thread.
void Batch::dropWorkers() {
    workers_.reset();
    pool_ = &noThreads_;
    buffers_.reset();
    context_->buffers = nullptr;
    // What the workers freed at the top of the heap is kept for them unless
    // given back, and one thread must start with the heap one CPU has.
    ::malloc_trim(0);
    try {
        buffers_.emplace(0);
        context_->buffers = &*buffers_;
    } catch (const std::bad_alloc&) {
    }
}

// The archives in list order: opened here, one at a time; each handed to a
// worker while the bounds leave room for it, or, when it is large, run here
// alone, on every worker, once those before it are told. An archive that
// ends the run makes nothing of those after it begin.
ExitStatus Batch::run() {
    const std::size_t n = inputs_.barsFiles.size();
    for (std::size_t k = 0; k < n && !ended() && !stop_.requested(); ++k) {
        // Its descriptor counts as soon as it is opened.
        waitUntil([this] { return end_ || (holdingFiles_ < bounds_.archives && window_.size() < bounds_.waiting); });
        if (ended()) break;
        auto next = std::make_unique<InFlight>(*context_, k);
        if (!next->archive.open()) {
            finishWindow();
            if (end_ || stop_.requested()) break;
            next->archive.openFailed(report_);
            return ExitStatus::archiveUnreadable;
        }
        // Two archives that write into one folder are made in their order,
        // so that the second numbers its names after every file of the first.
        const std::int64_t size = next->archive.size();
        waitUntil([&] {
            return end_ || window_.empty() ||
                   (bytesBeyondLargest(size) <= bounds_.bytes && std::ranges::none_of(window_, [&](const auto& other) {
                        return other->archive.piecesFolder() == next->archive.piecesFolder();
                    }));
        });
        // Waiting may have left the run to this thread alone.
        if (pool_->size() == 0 || runsAlone(k, size)) {
            finishWindow();
            if (end_ || stop_.requested()) break;
            if (const auto end = runHere(next->archive)) endAt(k, *end);
            continue;
        }
        if (ended()) break;
        hand(std::move(next));
    }
    finishWindow();
    if (end_) return statusOf(end_->why, stop_);
    if (stop_.requested()) return stopStatus(stop_);
    report_.summary(n, totalBWAVCount_);
    return report_.failed() ? ExitStatus::reportLost : ExitStatus::success;
}

}  // namespace

ExitStatus runBatch(const RunInputs& inputs, Report& report, Platform& platform, const Stop& stop,
                    const RunSettings& settings) {
    // Before the threads start, so that they are confined with this one.
    if (settings.confinement) settings.confinement->enter(inputs.barsFiles, inputs.baseOutputDir);
    Batch batch(inputs, report, platform, stop, settings);
    return batch.run();
}

namespace {

ExitStatus runCommandLine(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                          const RunSettings& settings) {
    auto commandLine = readCommandLine(args.first(std::min<std::size_t>(args.size(), 2)), report, platform);
    if (const auto* status = std::get_if<ExitStatus>(&commandLine))
        return *status == ExitStatus::success && report.failed() ? ExitStatus::reportLost : *status;
    if (report.failed()) return ExitStatus::reportLost;
    return runBatch(std::get<RunInputs>(commandLine), report, platform, stop, settings);
}

}  // namespace

// A run that fails for a reason of its own keeps that status, whether its
// report was lost or not. A signal, whenever it came, ends the run by it.
ExitStatus runProgram(std::span<const char* const> args, Report& report, Platform& platform, const Stop& stop,
                      const RunSettings& settings) {
    const ExitStatus status = runCommandLine(args, report, platform, stop, settings);
    return stop.signal() != 0 ? ExitStatus::interrupted : status;
}

}  // namespace soundpeel
