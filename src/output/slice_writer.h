#pragma once

#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive_image.h"
#include "archive/name_reader.h"
#include "archive/read_buffers.h"
#include "interrupts/stop.h"
#include "parallel/worker_pool.h"
#include "platform/platform.h"
#include "scan/tag_scan.h"

namespace soundpeel {

// One archive as it was opened, what the scan found in it, and the buffers
// its slices are copied through: from the bytes the scan saw, with zeros
// from found.readable on.
struct ArchiveSlices {
    const ArchiveImage& archive;
    const ScanResult& found;
    ReadBuffers& buffers;
    // The index among them of the thread that starts the writes (see
    // ReadBuffers::forThread): it reads the names again, and with no
    // writers writes the files, through its own.
    std::size_t thread;
};

struct SliceWrite;
class FileNamer;
class OrderedPipeline;

// The outcome of a slice whose file a stop kept from being made: it has
// nothing on disk and nothing to report.
inline const std::error_code kNeverMade = std::make_error_code(std::errc::operation_canceled);

// The writes of one archive's slices, from their start (writeBWAVFiles) to
// their finish. The start creates every file, in slice order on the calling
// thread, so the names are those of writing the slices one by one; the pool's
// threads write and close them, about two files a thread in flight, until the
// finish (with no threads, each is written as soon as it is made). What a
// file needs is had before it is created, so memory that runs short leaves no
// file made; a create short of descriptors waits for the files in flight and
// tries once more. Where the disk has less room than twice the slices' bytes,
// each file's space is claimed as it is made, so that the slices that fit
// are those that fit one by one. `stop` is asked before each file is made: a slice never
// made has the outcome kNeverMade, and every file made is written in full,
// so that a stop leaves no piece empty or short.
//
// Other archives may be writing beside these: where the disk could not take
// what they all still write, with room to spare, nothing is made, and the
// writes are to start again once those before them are done (wantsOrder), so
// that the disk fills up in archive order, as one after the other fills it.
class BWAVWrites {
public:
    BWAVWrites(BWAVWrites&&) noexcept;
    // Assigning over writes in flight would free what they write to.
    BWAVWrites& operator=(BWAVWrites&&) = delete;
    // Waits for the writes still going on.
    ~BWAVWrites();

    // Nothing was made: the disk is to be shared in archive order.
    bool wantsOrder() const { return wantsOrder_; }

    // Waits for the writes still going on. One outcome per slice, in slice
    // order: no error when its file was written in full and closed; a
    // failure leaves what reached the file in place.
    std::vector<std::error_code> finish();

private:
    friend BWAVWrites writeBWAVFiles(Platform&, const ArchiveSlices&, const std::string&, const std::string&,
                                     std::int64_t, const Stop&, WorkerPool&);
    BWAVWrites(Platform& platform, const ArchiveSlices& slices, const Stop& stop);

    void createAll();
    void create(std::size_t i, const std::string& stem);
    template <class Create>
    std::error_code withDescriptors(Create&& create);

    Platform* platform_;
    ArchiveSlices slices_;
    // The archive as the scan saw it; held apart, as the writes in flight
    // read from it wherever this moves.
    std::unique_ptr<ArchiveImage> seen_;
    const Stop* stop_;
    std::vector<std::error_code> outcomes_;
    bool wantsOrder_ = false;
    // Whether each file's space is claimed as it is made.
    bool claim_ = false;
    NameReader names_;
    std::unique_ptr<OpenFolder> folder_;
    std::unique_ptr<FileNamer> namer_;
    // What the writes in flight need, one for each; declared before the
    // pipeline, which waits for the writes before any of it goes.
    std::vector<SliceWrite> inFlight_;
    std::unique_ptr<OrderedPipeline> pipeline_;
};

// The most an archive's slices take of a disk: their bytes, and for each
// file a block it fills in part and its entry in the folder.
inline constexpr std::int64_t kDiskPerFile = 8192;
std::int64_t diskNeed(const ArchiveImage& archive, const ScanResult& found);

// Starts writing slice i (from its offset up to the next slice's or the end
// of the archive) as a new file in baseOutputDir + outputDir, named after its
// name (see sliceFileStem) with ".bwav" added, or after the first numbered
// variant "<stem>-N.bwav" at which nothing exists yet. No existing entry is
// ever opened. With a pool of no threads, all is written when this returns;
// a name the archive no longer gives as the scan saw it fails its slice.
// `othersNeed` is what the other archives writing meanwhile may still take of
// the disk (see diskNeed).
BWAVWrites writeBWAVFiles(Platform& platform, const ArchiveSlices& slices, const std::string& baseOutputDir,
                          const std::string& outputDir, std::int64_t othersNeed, const Stop& stop, WorkerPool& writers);

}  // namespace soundpeel
