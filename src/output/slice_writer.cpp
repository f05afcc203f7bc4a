#include "slice_writer.h"

#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "file_names.h"
#include "keyed_hash.h"
#include "pipeline.h"

namespace soundpeel {
namespace {

// Picks the file name of each slice: the stem, or the stem with "-N" and the
// smallest N at which nothing exists. The creation itself is the test, so no
// entry can appear between test and creation. Within one archive a stem that
// was taken remembers its last number: entries are never removed by this
// run, so the numbers below it stay taken and need not be tried again.
class FileNamer {
public:
    explicit FileNamer(const OpenFolder& folder) : folder_(folder) {}

    // Creates the file for `stem` and hands it on to be written and closed
    // later.
    std::error_code create(const std::string& stem, std::unique_ptr<NewFile>& file) {
        return pick(stem, [&](const std::string& name) { return folder_.createFile(name, file); });
    }

    // Creates, writes and closes the file for `stem` here and now.
    std::error_code createAndWrite(const std::string& stem, std::span<const char> bytes) {
        return pick(stem, [&](const std::string& name) { return folder_.createAndWrite(name, bytes); });
    }

private:
    static constexpr std::uint64_t kLargestNumber = std::numeric_limits<std::int32_t>::max();

    // Tries the names for `stem` in turn until `create` meets none there.
    template <class Create>
    std::error_code pick(const std::string& stem, Create&& create) {
        std::error_code ec = create(stem + std::string(kSliceExtension));
        if (ec != std::errc::file_exists) return ec;
        const auto last = lastNumber_.try_emplace(stem, 0).first;
        for (std::uint64_t n = last->second + 1; n <= kLargestNumber; ++n) {
            ec = create(stem + '-' + std::to_string(n) + std::string(kSliceExtension));
            if (ec == std::errc::file_exists) continue;
            last->second = n;
            return ec;
        }
        return std::make_error_code(std::errc::file_exists);
    }

    const OpenFolder& folder_;
    std::unordered_map<std::string, std::uint64_t, KeyedHash> lastNumber_;
};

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

std::span<const char> sliceBytes(const ArchiveSlices& s, std::size_t i) {
    const auto offset = static_cast<std::size_t>(s.slices[i].offset);
    const std::size_t next =
        i + 1 == s.slices.size() ? s.archive.size() : static_cast<std::size_t>(s.slices[i + 1].offset);
    return s.archive.subspan(offset, next - offset);
}

// Calls write(i, stem) for every slice whose name a file can bear, in slice
// order, and fails the others: an unsettled name is longer than any path the
// kernel takes, so no file can bear it, whatever its number would have been.
template <class Write>
void forEachSlice(const ArchiveSlices& slices, std::vector<std::error_code>& outcomes, Write&& write) {
    for (std::size_t i = 0; i < slices.slices.size(); ++i) {
        const EntryName& name = slices.slices[i].name;
        if (name.unsettled)
            outcomes[i] = std::make_error_code(std::errc::filename_too_long);
        else
            write(i, sliceFileStem(name));
    }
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

}  // namespace

// What a slice's parallel step needs: the file its serial step created, the
// bytes to write to it, and where its outcome goes.
struct SliceWrite {
    std::unique_ptr<NewFile> file;
    std::span<const char> bytes;
    std::error_code* outcome = nullptr;
};

BWAVWrites::BWAVWrites(std::size_t slices) : outcomes_(slices) {}
BWAVWrites::BWAVWrites(BWAVWrites&&) noexcept = default;
BWAVWrites& BWAVWrites::operator=(BWAVWrites&&) noexcept = default;
BWAVWrites::~BWAVWrites() = default;

std::vector<std::error_code> BWAVWrites::finish() {
    pipeline_.reset();
    return std::move(outcomes_);
}

BWAVWrites writeBWAVFiles(Platform& platform, const ArchiveSlices& slices, const std::string& baseOutputDir,
                          const std::string& outputDir) {
    BWAVWrites writes(slices.slices.size());
    const auto folder = folderFor(platform, baseOutputDir, outputDir, writes.outcomes_);
    if (!folder) return writes;
    FileNamer namer(*folder);
    forEachSlice(slices, writes.outcomes_, [&](std::size_t i, const std::string& stem) {
        writes.outcomes_[i] = namer.createAndWrite(stem, sliceBytes(slices, i));
    });
    return writes;
}

// Creating a file is the serial step of a pipeline, writing and closing it
// the parallel one. The pipeline's bound keeps the files open to about
// twice the threads, enough to keep every thread busy while the calling
// thread creates the next; its slots hold what a write needs, so memory
// follows the files in flight, not the slices.
BWAVWrites writeBWAVFiles(Platform& platform, const ArchiveSlices& slices, const std::string& baseOutputDir,
                          const std::string& outputDir, WorkerPool& writers) {
    BWAVWrites writes(slices.slices.size());
    const auto folder = folderFor(platform, baseOutputDir, outputDir, writes.outcomes_);
    if (!folder) return writes;
    FileNamer namer(*folder);
    writes.pipeline_ = std::make_unique<Pipeline<SliceWrite>>(
        writers, 2 * writers.size(), [](SliceWrite& w) { *w.outcome = writeAndClose(*w.file, w.bytes); });
    forEachSlice(slices, writes.outcomes_, [&](std::size_t i, const std::string& stem) {
        writes.pipeline_->feed([&](SliceWrite& w) {
            std::error_code& outcome = writes.outcomes_[i];
            outcome = namer.create(stem, w.file);
            if (outcome) return false;
            w.bytes = sliceBytes(slices, i);
            w.outcome = &outcome;
            return true;
        });
    });
    return writes;
}

}  // namespace soundpeel
