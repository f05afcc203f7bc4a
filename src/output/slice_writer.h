#pragma once

#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "archive_image.h"
#include "name_reader.h"
#include "platform.h"
#include "read_buffers.h"
#include "stop.h"
#include "tag_scan.h"
#include "worker_pool.h"

namespace soundpeel {

// One archive and the slices the scan found in it, with the buffers they
// are copied through.
struct ArchiveSlices {
    const ArchiveImage& archive;
    std::span<const Slice> slices;
    ReadBuffers& buffers;
};

struct SliceWrite;
class FileNamer;
template <class Item>
class Pipeline;

// The outcome of a slice whose file a stop kept from being made: it has
// nothing on disk and nothing to report.
inline const std::error_code kNeverMade = std::make_error_code(std::errc::operation_canceled);

// The writes of one archive's slices, from their start (writeBWAVFiles) to
// their finish. Every file is created by the start, one after the other in
// slice order on the calling thread, so the names are exactly those of
// writing the slices one by one, whatever else writes into the folder. On
// one thread the start also writes and closes each file as soon as it is
// made; with a pool, the pool's threads write and close them, about two
// files for each thread in flight besides the one being created, and what is
// left of that goes on until the finish.
//
// Whatever a slice's file needs is had before the file is created: memory
// that runs short leaves no file made for the slice. With a pool, a slice
// whose file's object cannot be had is written on the calling thread as
// without one, which needs nothing but its name; a create that finds no
// descriptor left waits for the files in flight, which hold them, and tries
// once more. Memory that runs short for a name ends the start with
// std::bad_alloc, once the files in flight are written.
//
// `stop` is asked before each file is created, and with a pool also before
// each file is written: once it is asked, no more files are made, and the
// files being written are finished. A slice whose file was never made has
// the outcome kNeverMade; one whose file was made but, with a pool, not yet
// begun is left empty, with the outcome std::errc::interrupted.
class BWAVWrites {
public:
    BWAVWrites(BWAVWrites&&) noexcept;
    // Assigning over writes in flight would free what they write to.
    BWAVWrites& operator=(BWAVWrites&&) = delete;
    // Waits for the writes still going on.
    ~BWAVWrites();

    // Whether writes may still be going on, so that other work can be done
    // before the finish: false on one thread, with no slice, or without the
    // folder.
    bool underway() const { return pipeline_ != nullptr; }

    // Waits for the writes still going on. One outcome per slice, in slice
    // order: no error when its file was written in full and closed; a
    // failure leaves what reached the file in place.
    std::vector<std::error_code> finish();

private:
    friend BWAVWrites writeBWAVFiles(Platform&, const ArchiveSlices&, const std::string&, const std::string&,
                                     const Stop&);
    friend BWAVWrites writeBWAVFiles(Platform&, const ArchiveSlices&, const std::string&, const std::string&,
                                     const Stop&, WorkerPool&);
    BWAVWrites(const ArchiveSlices& slices, const Stop& stop);

    void createAll();
    void create(std::size_t i, const std::string& stem);
    template <class Create>
    std::error_code withDescriptors(Create&& create);

    ArchiveSlices slices_;
    const Stop* stop_;
    std::vector<std::error_code> outcomes_;
    NameReader names_;
    std::unique_ptr<OpenFolder> folder_;
    std::unique_ptr<FileNamer> namer_;
    // Declared last, so that it waits for the writes before what they use goes.
    std::unique_ptr<Pipeline<SliceWrite>> pipeline_;
};

// Starts writing slice i (from its offset up to the next slice's or the end
// of the archive) as a new file in baseOutputDir + outputDir, named after its
// name (see sliceFileStem) with ".bwav" added, or after the first numbered
// variant "<stem>-N.bwav" at which nothing exists yet. No existing entry is
// ever opened. On the calling thread alone: all is written when this
// returns.
BWAVWrites writeBWAVFiles(Platform& platform, const ArchiveSlices& slices, const std::string& baseOutputDir,
                          const std::string& outputDir, const Stop& stop);

// The same, with the files written and closed by the pool's threads.
BWAVWrites writeBWAVFiles(Platform& platform, const ArchiveSlices& slices, const std::string& baseOutputDir,
                          const std::string& outputDir, const Stop& stop, WorkerPool& writers);

}  // namespace soundpeel
