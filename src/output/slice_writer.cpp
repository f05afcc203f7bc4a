#include "slice_writer.h"

#include <limits>
#include <unordered_map>

#include "console.h"
#include "exclusive_file.h"
#include "keyed_hash.h"

namespace soundpeel {
namespace {

constexpr std::string_view kExtension = ".bwav";

std::string fileStem(const EntryName& name) {
    std::string stem = name.text();
    for (char& c : stem)
        if (c == '/' || c == '\\') c = '_';
    return stem;
}

// Picks the file name of each slice: the stem, or the stem with "-N" and the
// smallest N at which nothing exists. The creation itself is the test, so no
// entry can appear between test and creation. Within one archive a stem that
// was taken remembers its last number: entries are never removed by this
// run, so the numbers below it stay taken and need not be tried again.
class FileNamer {
public:
    explicit FileNamer(const OutputFolder& folder) : folder_(folder) {}

    std::error_code create(const std::string& stem, std::span<const char> bytes) {
        std::error_code ec = folder_.createAndWrite(stem + std::string(kExtension), bytes);
        if (ec != std::errc::file_exists) return ec;
        const auto last = lastNumber_.try_emplace(stem, 0).first;
        for (std::uint64_t n = last->second + 1; n <= kLargestNumber; ++n) {
            ec = folder_.createAndWrite(stem + '-' + std::to_string(n) + std::string(kExtension), bytes);
            if (ec == std::errc::file_exists) continue;
            last->second = n;
            return ec;
        }
        return std::make_error_code(std::errc::file_exists);
    }

private:
    static constexpr std::uint64_t kLargestNumber = std::numeric_limits<std::int32_t>::max();

    const OutputFolder& folder_;
    std::unordered_map<std::string, std::uint64_t, KeyedHash> lastNumber_;
};

// The base output folder may be a link the user chose; a subfolder named after
// an archive that is a link was planted, and following it would write
// elsewhere. The subfolders "/" and "./" are the base folder itself.
OutputFolder openArchiveSubfolder(const std::string& baseOutputDir, const std::string& outputDir) {
    if (outputDir == "/" || outputDir == "./")
        return OutputFolder(baseOutputDir + outputDir, OutputFolder::Link::follow);
    // Without its trailing '/', the subfolder's own name is the last element,
    // which is what O_NOFOLLOW looks at.
    const std::string path = baseOutputDir + outputDir.substr(0, outputDir.size() - 1);
    return OutputFolder(path, OutputFolder::Link::refuse);
}

}  // namespace

void padAudioNames(const std::vector<std::int64_t>& startOffsets, std::vector<EntryName>& audioNames,
                   std::ostream& report) {
    if (audioNames.size() >= startOffsets.size()) return;
    report << "BWAV names count is not the same as BWAV counts!" << std::endl;
    const std::size_t missing = startOffsets.size() - audioNames.size();
    for (std::size_t n = 1; n <= missing; ++n) audioNames.push_back(generatedName(n));
}

void writeBWAVFiles(std::span<const char> archive, const std::vector<std::int64_t>& startOffsets,
                    const std::vector<EntryName>& audioNames, const std::string& baseOutputDir,
                    const std::string& outputDir, std::int32_t& totalBWAVCount, std::ostream& report,
                    std::ostream* progress) {
    if (startOffsets.empty()) return;
    const OutputFolder folder = openArchiveSubfolder(baseOutputDir, outputDir);
    FileNamer namer(folder);
    const auto slices = startOffsets.size();
    for (std::size_t i = 0; i < slices; ++i) {
        const auto offset = static_cast<std::size_t>(startOffsets[i]);
        const auto nextOffset = i + 1 == slices ? archive.size() : static_cast<std::size_t>(startOffsets[i + 1]);
        const EntryName& name = audioNames[i];
        // An unsettled name is longer than any path the kernel takes: no
        // file can bear it, whatever its number would have been.
        const std::string stem = name.unsettled ? std::string() : fileStem(name);
        if (progress)
            *progress << '(' << i + 1 << '/' << slices << ") Writing " << stem << kExtension << " from offset 0x"
                      << Hex{offset} << kProgressEnd;

        const std::error_code ec = name.unsettled ? std::make_error_code(std::errc::filename_too_long)
                                                  : namer.create(stem, archive.subspan(offset, nextOffset - offset));
        if (ec)
            report << "Write bwav failed. Count: " << i << " Offset: 0x" << Hex{offset} << std::endl;
        else
            ++totalBWAVCount;
    }
}

}  // namespace soundpeel
