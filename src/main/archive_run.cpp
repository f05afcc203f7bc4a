#include "main/archive_run.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "archive/name_reader.h"
#include "names/entry_name.h"
#include "output/output_folders.h"

namespace soundpeel {
bool ArchiveRun::open() {
    if (run_.platform.openArchive(barsFile(), file_)) return false;
    size_ = file_->size();
    return true;
}

void ArchiveRun::openFailed(Report& report) const { report.openFailed(barsFile()); }

ArchiveRun::ArchiveRun(const RunContext& run, std::size_t k)
    : run_(run), k_(k), outputDir_(archiveSubfolder(run.inputs.barsFiles[k])) {}

void ArchiveRun::begin(Report& report) const {
    report.separator(static_cast<std::int32_t>(k_ + 1), run_.inputs.barsFiles.size());
    report.processing(barsFile(), size());
}

void ArchiveRun::release() {
    forgetScan();
    image_.reset();
    file_.reset();
}

void ArchiveRun::forgetScan() {
    memoryShort_ = false;
    found_ = {};
}

void ArchiveRun::scan(WorkerPool& readers, std::size_t thread) {
    forgetScan();
    try {
        if (!run_.buffers) throw std::bad_alloc();
        image_ = std::make_unique<ArchiveImage>(*file_);
        found_ = scanArchive(*image_, *run_.buffers, thread, run_.stop, readers, {.everyTag = run_.verbose});
    } catch (const std::bad_alloc&) {
        memoryShort_ = true;
    } catch (const std::length_error&) {
        // Lists longer than a vector may ever hold do not fit either.
        memoryShort_ = true;
    }
}

std::optional<ArchiveEnd> ArchiveRun::haveFolder(Report& report, const std::string& path, bool likelyMissing) const {
    const std::error_code ec =
        likelyMissing ? createDirLikelyMissing(run_.platform, path) : createDirIfNotExist(run_.platform, path);
    if (!ec) return std::nullopt;
    report.folderFailed(path);
    return ArchiveEnd::folderUnavailable;
}

// The stop is asked between a line and what it announces, so that a report
// lost at a line makes nothing that line would have told of.
std::optional<ArchiveEnd> ArchiveRun::makeFolders(Report& report, std::size_t thread) {
    if (memoryShort_) {
        report.notEnoughMemory(barsFile());
        return ArchiveEnd::unreadable;
    }
    // A scan that was stopped has nothing to tell.
    if (found_.stopped) return ArchiveEnd::stopped;
    const std::string& baseOutputDir = run_.inputs.baseOutputDir;
    if (found_.readable < image_->size) report.readFailed();
    if (!found_.tagsSeen.empty()) {
        NameReader names(*image_, *run_.buffers, thread);
        for (const TagSeen& tag : found_.tagsSeen) {
            if (tag.amta)
                report.foundAmta(tag.offset, names.textOf(tag.name));
            else
                report.foundBwav(tag.offset);
        }
    }
    report.sliceCount(found_.slices.size(), baseOutputDir);
    if (run_.stop.requested()) return ArchiveEnd::stopped;
    if (const auto failed = haveFolder(report, baseOutputDir, false)) return failed;
    if (run_.confinement) run_.confinement->outputFolderReady();
    if (found_.namesPadded) report.namesPadded();
    if (run_.stop.requested()) return ArchiveEnd::stopped;
    report.outputSubdirectory(outputDir_);
    if (run_.stop.requested()) return ArchiveEnd::stopped;
    // Each archive's subfolder is new on a first run: made with one call.
    return haveFolder(report, baseOutputDir + outputDir_, true);
}

std::int64_t ArchiveRun::diskNeed() const { return image_ ? soundpeel::diskNeed(*image_, found_) : 0; }

bool ArchiveRun::makeFiles(WorkerPool& writers, std::int64_t othersNeed, std::size_t thread) {
    // A thread that makes files holds no more rights than the one that made
    // the output folder.
    if (run_.confinement) run_.confinement->keepUp();
    try {
        writes_.emplace(writeBWAVFiles(run_.platform, {*image_, found_, *run_.buffers, thread},
                                       run_.inputs.baseOutputDir, outputDir_, othersNeed, run_.stop, writers));
    } catch (const std::bad_alloc&) {
        filesMemoryShort_ = true;
    } catch (const std::length_error&) {
        filesMemoryShort_ = true;
    }
    if (!writes_ || !writes_->wantsOrder()) return true;
    writes_.reset();
    return false;
}

// What a settle tells of the slices, once their files are made: the count
// written and where each failed one starts; the lists go, while the archive
// waits for its turn to be told.
bool ArchiveRun::closeArchive() {
    if (run_.verbose || !writes_) return false;
    outcomes_ = writes_->finish();
    writes_.reset();
    const std::vector<std::error_code>& outcomes = *outcomes_;
    Settled settled;
    try {
        settled.failed.reserve(static_cast<std::size_t>(std::count_if(
            outcomes.begin(), outcomes.end(), [](const std::error_code& ec) { return ec && ec != kNeverMade; })));
    } catch (const std::bad_alloc&) {
        // No room to keep them apart: the slices are told from the lists.
        return false;
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // A slice whose file a stop kept from being made tells nothing.
        if (outcomes[i] == kNeverMade) continue;
        if (outcomes[i])
            settled.failed.push_back({i, found_.slices[i].offset});
        else
            ++settled.written;
    }
    settled_.emplace(std::move(settled));
    outcomes_.reset();
    release();
    return true;
}

std::optional<ArchiveEnd> ArchiveRun::settle(Report& report, std::int32_t& written, std::size_t thread) {
    if (filesMemoryShort_) {
        report.notEnoughMemory(barsFile());
        return ArchiveEnd::unreadable;
    }
    if (settled_) {
        for (const auto& [i, offset] : settled_->failed) report.writeFailed(i, offset);
        written += settled_->written;
        settled_.reset();
        return std::nullopt;
    }
    if (writes_) {
        outcomes_ = writes_->finish();
        writes_.reset();
    }
    if (!outcomes_) return std::nullopt;
    const std::vector<std::error_code> outcomes = *std::move(outcomes_);
    outcomes_.reset();
    NameReader names(*image_, *run_.buffers, thread);
    for (std::size_t i = 0; i < found_.slices.size(); ++i) {
        const Slice& slice = found_.slices[i];
        // A slice whose file a stop kept from being made tells nothing.
        if (outcomes[i] == kNeverMade) continue;
        if (run_.verbose) {
            std::string_view stem;
            const bool known = !slice.name.unsettled && !names.stemOf(slice.name, stem);
            const std::string fileStem = known ? sliceFileStem(slice.name, stem) : std::string();
            report.writing(i, found_.slices.size(), fileStem + std::string(kSliceExtension), slice.offset);
        }
        if (outcomes[i])
            report.writeFailed(i, slice.offset);
        else
            ++written;
    }
    return std::nullopt;
}

}  // namespace soundpeel
