#include "main/command_line.h"

#include <optional>
#include <string_view>

namespace soundpeel {
namespace {

constexpr std::string_view kArchiveExtension = ".bars";

// The archives of one folder, one level deep, in the order its listing
// gives; each is reported as it is taken. Nothing when the listing
// cannot be read to its end (after the entries read up to there).
std::optional<std::vector<std::string>> listArchives(const std::string& folder, Report& report, Platform& platform) {
    std::vector<ListedEntry> entries;
    const std::error_code listed = platform.listFolder(folder, entries);
    const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
    std::vector<std::string> archives;
    for (const ListedEntry& entry : entries) {
        if (!entry.name.ends_with(kArchiveExtension)) continue;
        std::string path = prefix + entry.name;
        // An entry that cannot be examined is taken, so that its open fails
        // and tells of it: passing it over would hide an archive from a run
        // that then ends well.
        bool regular = entry.regularFile;
        if (!regular && !platform.isRegularFile(path, regular) && !regular) continue;
        report.listedArchive(path);
        archives.push_back(std::move(path));
    }
    if (listed) return std::nullopt;
    return archives;
}

std::string baseOutputDirFrom(std::span<const char* const> args) {
    // An empty argument counts as none: adding the separator to it would
    // name the root folder.
    if (args.size() < 2 || *args[1] == '\0') return "BWAV-Output/";
    std::string dir = args[1];
    if (!dir.ends_with('/') && !dir.ends_with('\\')) dir += '/';
    return dir;
}

}  // namespace

std::variant<ExitStatus, RunInputs> readCommandLine(std::span<const char* const> args, Report& report,
                                                    Platform& platform) {
    if (args.empty()) {
        report.missingArguments();
        report.displayHelp();
        return ExitStatus::missingArguments;
    }
    if (args.size() == 1 && std::string_view(args[0]) == "-h") {
        report.displayHelp();
        return ExitStatus::success;
    }

    RunInputs inputs;
    const std::string input = args[0];
    // A folder test that fails for any reason (nothing there, no permission,
    // a loop of links) makes the argument a single archive, whose open then
    // fails.
    if (platform.isFolder(input)) {
        report.folderHeader(input);
        auto archives = listArchives(input, report, platform);
        if (!archives) {
            report.listFailed(input);
            return ExitStatus::archiveUnreadable;
        }
        inputs.barsFiles = std::move(*archives);
    } else {
        report.singleArchive(input);
        inputs.barsFiles.push_back(input);
    }
    inputs.baseOutputDir = baseOutputDirFrom(args);
    return inputs;
}

}  // namespace soundpeel
