#include "slice_writer.h"

#include <limits>
#include <memory>
#include <unordered_map>

#include "file_names.h"
#include "keyed_hash.h"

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
    const auto offset = static_cast<std::size_t>(s.startOffsets[i]);
    const std::size_t next =
        i + 1 == s.startOffsets.size() ? s.archive.size() : static_cast<std::size_t>(s.startOffsets[i + 1]);
    return s.archive.subspan(offset, next - offset);
}

// Lets the pool finish what it was handed before the outcomes it writes to
// go away, also when the loop that hands out the work is left by an
// exception.
struct PoolDrain {
    WorkerPool* pool;
    ~PoolDrain() {
        if (pool) pool->waitIdle();
    }
};

}  // namespace

bool padAudioNames(const std::vector<std::int64_t>& startOffsets, std::vector<EntryName>& audioNames) {
    if (audioNames.size() >= startOffsets.size()) return false;
    const std::size_t missing = startOffsets.size() - audioNames.size();
    for (std::size_t n = 1; n <= missing; ++n) audioNames.push_back(generatedName(n));
    return true;
}

std::vector<std::error_code> writeBWAVFiles(Platform& platform, const ArchiveSlices& slices,
                                            const std::string& baseOutputDir, const std::string& outputDir,
                                            WorkerPool* pool, const std::function<void()>& meanwhile) {
    const std::size_t count = slices.startOffsets.size();
    std::vector<std::error_code> outcomes(count);
    if (count == 0) return outcomes;
    std::unique_ptr<OpenFolder> folder;
    if (const std::error_code ec = openArchiveSubfolder(platform, baseOutputDir, outputDir, folder)) {
        outcomes.assign(count, ec);
        return outcomes;
    }
    FileNamer namer(*folder);
    // A task carries only a pointer to its job, which a task of the pool
    // holds without an allocation of its own; the job itself lives while the
    // write does, so memory follows the files in flight, not the slices.
    struct Job {
        std::unique_ptr<NewFile> file;
        std::span<const char> bytes;
        std::error_code* outcome;
    };
    const PoolDrain drain{pool};
    for (std::size_t i = 0; i < count; ++i) {
        const EntryName& name = slices.audioNames[i];
        // An unsettled name is longer than any path the kernel takes: no
        // file can bear it, whatever its number would have been.
        if (name.unsettled) {
            outcomes[i] = std::make_error_code(std::errc::filename_too_long);
            continue;
        }
        const std::span<const char> bytes = sliceBytes(slices, i);
        if (!pool) {
            outcomes[i] = namer.createAndWrite(sliceFileStem(name), bytes);
            continue;
        }
        std::unique_ptr<NewFile> file;
        outcomes[i] = namer.create(sliceFileStem(name), file);
        if (outcomes[i]) continue;
        Job* job = new Job{std::move(file), bytes, &outcomes[i]};
        pool->submit(
            [job] {
                *job->outcome = writeAndClose(*job->file, job->bytes);
                delete job;
            },
            2 * pool->size());
    }
    if (pool && meanwhile) meanwhile();
    if (pool) pool->waitIdle();
    return outcomes;
}

}  // namespace soundpeel
