#include "output/slice_writer.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "names/entry_name.h"
#include "names/file_namer.h"
#include "output/slice_copy.h"
#include "parallel/ordered_pipeline.h"

namespace soundpeel {

namespace {

// The base output folder may be a link the user chose; a subfolder named after
// an archive that is a link was planted, and following it would write
// elsewhere. The subfolders "/" and "./" are the base folder itself.
std::error_code openArchiveSubfolder(Platform& platform, const std::string& baseOutputDir, const std::string& outputDir,
                                     std::unique_ptr<OpenFolder>& folder) {
    if (outputDir == "/" || outputDir == "./") return platform.openFolder(baseOutputDir + outputDir, false, folder);
    // Without its trailing '/', the subfolder's own name is the last element,
    // which is what refusing a link looks at.
    return platform.openFolder(baseOutputDir + outputDir.substr(0, outputDir.size() - 1), true, folder);
}

SliceCopy sliceContents(const ArchiveImage& seen, std::span<const Slice> slices, std::size_t i) {
    const std::int64_t offset = slices[i].offset;
    const std::int64_t next = i + 1 == slices.size() ? seen.size : slices[i + 1].offset;
    return {seen, offset, next - offset};
}

// The archive's subfolder; nothing when there is no slice, or when it cannot
// be opened, which fails every slice with the reason.
std::unique_ptr<OpenFolder> folderFor(Platform& platform, const std::string& baseOutputDir,
                                      const std::string& outputDir, std::vector<std::error_code>& outcomes) {
    std::unique_ptr<OpenFolder> folder;
    if (outcomes.empty()) return folder;
    if (const std::error_code ec = openArchiveSubfolder(platform, baseOutputDir, outputDir, folder)) {
        outcomes.assign(outcomes.size(), ec);
        folder.reset();
    }
    return folder;
}

bool outOfDescriptors(const std::error_code& ec) {
    return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
}

}  // namespace

// What a slice's parallel step needs: the file its serial step created, what
// to write to it, and where its outcome goes.
struct SliceWrite {
    NewFile file;
    std::optional<SliceCopy> contents;
    std::error_code* outcome = nullptr;
};

namespace {

// Writes the slice through the writing thread's buffer, then closes its
// file. A file counts only when both went well: the close can still report
// a late failure. Whatever reached the file stays.
void writeAndClose(Platform& platform, SliceWrite& w, ReadBuffer& buffer) {
    const std::error_code written = w.contents->writeTo(platform, w.file, buffer);
    const std::error_code closed = platform.closeFile(w.file);
    *w.outcome = written ? written : closed;
}

}  // namespace

BWAVWrites::BWAVWrites(Platform& platform, const ArchiveSlices& slices, const Stop& stop)
    : platform_(&platform),
      slices_(slices),
      seen_(std::make_unique<ArchiveImage>(slices.archive)),
      stop_(&stop),
      outcomes_(slices.found.slices.size()),
      names_(*seen_, slices.buffers, slices.thread) {
    seen_->readable = std::min(seen_->readable, slices.found.readable);
}
BWAVWrites::BWAVWrites(BWAVWrites&&) noexcept = default;
BWAVWrites::~BWAVWrites() = default;

std::vector<std::error_code> BWAVWrites::finish() {
    pipeline_.reset();
    namer_.reset();
    folder_.reset();
    return std::move(outcomes_);
}

// Creates the files of the slices in slice order. An unsettled name is
// longer than any path the kernel takes, so no file can bear it, whatever
// its number would have been.
void BWAVWrites::createAll() {
    // Claiming space costs little on most disks but a memory file system's
    // pages on one: it is done only where the slices could fill the disk.
    if (!outcomes_.empty()) {
        const std::int64_t bytes = seen_->size - slices_.found.slices.front().offset;
        claim_ = !folder_->roomFor(bytes);
    }
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
        if (stop_->requested()) {
            std::fill(outcomes_.begin() + static_cast<std::ptrdiff_t>(i), outcomes_.end(), kNeverMade);
            return;
        }
        const EntryName& name = slices_.found.slices[i].name;
        if (name.unsettled) {
            outcomes_[i] = std::make_error_code(std::errc::filename_too_long);
            continue;
        }
        std::string_view stem;
        if (const std::error_code ec = names_.stemOf(name, stem)) {
            outcomes_[i] = ec;
            continue;
        }
        create(i, sliceFileStem(name, stem));
    }
}

// Creating a file is the feed of the pipeline, writing and closing it its
// stage. Without the memory for the pipeline, each file is written as soon
// as it is made.
void BWAVWrites::create(std::size_t i, const std::string& stem) {
    const SliceCopy contents = sliceContents(*seen_, slices_.found.slices, i);
    const std::int64_t claim = claim_ ? contents.length() : 0;
    std::error_code& outcome = outcomes_[i];
    // Once the file is made, its outcome is the writing step's.
    SliceWrite alone;
    if (pipeline_) pipeline_->waitForRoom();
    SliceWrite& w = pipeline_ ? inFlight_[pipeline_->next() % inFlight_.size()] : alone;
    w = SliceWrite{};
    outcome = withDescriptors([&] { return namer_->create(stem, claim, w.file); });
    if (outcome) return;
    w.contents.emplace(contents);
    w.outcome = &outcome;
    if (pipeline_)
        pipeline_->feed();
    else
        writeAndClose(*platform_, w, slices_.buffers.forThread(slices_.thread));
}

// The files in flight hold descriptors that a create may be short of: it
// waits for them, then tries once more.
template <class Create>
std::error_code BWAVWrites::withDescriptors(Create&& create) {
    const std::error_code ec = create();
    if (!pipeline_ || !outOfDescriptors(ec)) return ec;
    pipeline_->finish();
    return create();
}

std::int64_t diskNeed(const ArchiveImage& archive, const ScanResult& found) {
    if (found.slices.empty()) return 0;
    return archive.size - found.slices.front().offset + kDiskPerFile * static_cast<std::int64_t>(found.slices.size());
}

// Two files in flight for each thread keep them all busy while the calling
// thread creates the next: the file is made by the feed of the pipeline, in
// slice order, and written and closed by its one stage, on the pool. What a
// write needs is held in a slot for each file in flight, so memory follows
// the files in flight, not the slices. With no threads, or without the
// memory for the pipeline, each file is written as soon as it is made. A
// stop keeps further files from being made; every file made is written in
// full, so what a stop leaves is whole pieces.
BWAVWrites writeBWAVFiles(Platform& platform, const ArchiveSlices& slices, const std::string& baseOutputDir,
                          const std::string& outputDir, std::int64_t othersNeed, const Stop& stop,
                          WorkerPool& writers) {
    BWAVWrites writes(platform, slices, stop);
    writes.folder_ = folderFor(platform, baseOutputDir, outputDir, writes.outcomes_);
    if (!writes.folder_) return writes;
    // Room for what all of them write, twice over, leaves each archive the
    // room it would find after those before it, and never fills the disk.
    if (othersNeed > 0 && !writes.folder_->roomFor(2 * (diskNeed(slices.archive, slices.found) + othersNeed))) {
        writes.wantsOrder_ = true;
        writes.folder_.reset();
        return writes;
    }
    writes.namer_ = std::make_unique<FileNamer>(*writes.folder_);
    if (writers.size() > 0) {
        try {
            const std::size_t inFlight = 2 * writers.size();
            writes.inFlight_.resize(inFlight);
            // The slots stay where they are when the writes are moved.
            SliceWrite* held = writes.inFlight_.data();
            writes.pipeline_ = std::make_unique<OrderedPipeline>(
                writers,
                std::vector<Stage>{{StageOrder::parallel,
                                    [&platform, &buffers = slices.buffers, held, inFlight](const StageCall& call) {
                                        writeAndClose(platform, held[call.item % inFlight],
                                                      buffers.forThread(call.thread));
                                        return StageEnd::next;
                                    }}},
                inFlight);
        } catch (const std::bad_alloc&) {
            writes.pipeline_.reset();
            writes.inFlight_.clear();
        }
    }
    writes.createAll();
    // Every file is made: the folder's descriptor is given back while the
    // writes go on.
    writes.namer_.reset();
    writes.folder_.reset();
    return writes;
}

}  // namespace soundpeel
