#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/archive_image.h"
#include "archive/read_buffers.h"
#include "confine/confinement.h"
#include "interrupts/stop.h"
#include "main/command_line.h"
#include "main/report.h"
#include "output/slice_writer.h"
#include "parallel/worker_pool.h"
#include "platform/platform.h"
#include "scan/tag_scan.h"

namespace soundpeel {

// What every archive of a run shares.
struct RunContext {
    const RunInputs& inputs;
    Platform& platform;
    const Stop& stop;
    // None when not even this thread's could be had: every archive then
    // runs short of memory.
    ReadBuffers* buffers = nullptr;
    Confinement* confinement = nullptr;
    // Progress lines for every tag and every slice.
    bool verbose = false;
};

// Why the run ends at an archive.
enum class ArchiveEnd {
    stopped,           // asked to stop (a signal, or the report lost)
    unreadable,        // it does not open, or its lists do not fit in memory
    folderUnavailable  // its base folder or its subfolder cannot be had
};

// One archive's run, top to bottom: open, scan, folders, files, settle. The
// driver calls the steps in that order and decides where each runs: the
// open, and the folders and lines, which can end the run, in archive order;
// the scan and the files wherever it hands them. Only the steps given a
// Report print, and only there. A step that reads the archive is given the
// index of the thread it runs on among the run's buffers (see
// ReadBuffers::forThread), and reads through that thread's.
class ArchiveRun {
public:
    ArchiveRun(const RunContext& run, std::size_t k);
    ArchiveRun(const ArchiveRun&) = delete;
    ArchiveRun& operator=(const ArchiveRun&) = delete;

    // False when the archive cannot be opened (told by openFailed).
    bool open();
    void openFailed(Report& report) const;
    std::int64_t size() const { return size_; }

    // The folder its pieces go into, beneath the base output folder: the
    // same for two archives exactly when they write into one folder ("/" and
    // "./" are both the base folder itself).
    std::string_view piecesFolder() const { return outputDir_ == "/" ? "./" : std::string_view(outputDir_); }

    // The separator and the line that names the archive and its size.
    void begin(Report& report) const;
    // Through the calling thread's buffer, and through the pool's for a large
    // archive. Memory that runs short is told by makeFolders; a scan may be
    // run again, as it has no effects.
    void scan(WorkerPool& readers, std::size_t thread);
    bool scanShortOfMemory() const { return memoryShort_; }
    // Gives back what the scan found.
    void forgetScan();
    // The lines of the scan and of the folders, and the folders: what ends
    // the run at this archive, or nothing when its files are to be made.
    std::optional<ArchiveEnd> makeFolders(Report& report, std::size_t thread);
    // What its files may take of the disk, once scanned.
    std::int64_t diskNeed() const;
    // Every file made in slice order on this thread, and written on the
    // writers' threads (here, with none). A stop makes no more files, and
    // every file made is finished. False, with nothing made, when the disk
    // has no room to spare for these and the `othersNeed` bytes that other
    // archives may still write meanwhile: they are to be made once those
    // before them are.
    bool makeFiles(WorkerPool& writers, std::int64_t othersNeed, std::size_t thread);
    // Once its files are made: gives back the archive and what the scan
    // found, keeping what became of its slices for settle. (A verbose run
    // keeps it all, to name the files.) Whether it gave them back.
    bool closeArchive();
    // Waits for the files, and tells what became of every slice: its progress
    // line in a verbose run, its failure line when it was not written. Adds
    // the slices written to `written`. Memory that ran short for the files
    // ends the run here.
    std::optional<ArchiveEnd> settle(Report& report, std::int32_t& written, std::size_t thread);
    // Once settled: gives back the archive and what the scan found.
    void release();

private:
    const std::string& barsFile() const { return run_.inputs.barsFiles[k_]; }
    std::optional<ArchiveEnd> haveFolder(Report& report, const std::string& path, bool likelyMissing) const;

    const RunContext& run_;
    std::size_t k_;
    std::unique_ptr<ArchiveReader> file_;
    std::int64_t size_ = 0;
    std::unique_ptr<ArchiveImage> image_;
    ScanResult found_;
    bool memoryShort_ = false;
    bool filesMemoryShort_ = false;
    // Its subfolder's name, relative to the base output folder.
    std::string outputDir_;
    std::optional<BWAVWrites> writes_;
    struct Settled {
        std::int32_t written = 0;
        struct Failed {
            std::size_t index;
            std::int64_t offset;
        };
        std::vector<Failed> failed;
    };
    std::optional<Settled> settled_;
    // Kept, with the lists, where they could not be put apart.
    std::optional<std::vector<std::error_code>> outcomes_;
};

}  // namespace soundpeel
