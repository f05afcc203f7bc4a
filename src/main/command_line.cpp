#include "command_line.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <string_view>

namespace soundpeel {
namespace fs = boost::filesystem;

namespace {

constexpr std::string_view kArchiveExtension = ".bars";

bool isRegularFile(const std::string& path) {
    boost::system::error_code ec;
    return fs::is_regular_file(fs::path(path), ec);
}

bool isFolder(const std::string& path) {
    // A test that fails for any reason (nothing there, no permission, a loop
    // of links) makes the argument a single archive, whose open then fails.
    boost::system::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

// The archives of one folder, one level deep, in the order the directory
// listing gives; each is printed as it is taken. Nothing when the listing
// cannot be read to its end.
std::optional<std::vector<std::string>> listArchives(const std::string& folder, std::ostream& out) {
    const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
    std::vector<std::string> archives;
    boost::system::error_code ec;
    fs::directory_iterator entry(fs::path(folder), ec);
    for (const fs::directory_iterator end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (!name.ends_with(kArchiveExtension)) continue;
        std::string path = prefix + name;
        if (!isRegularFile(path)) continue;
        out << path << std::endl;
        archives.push_back(std::move(path));
    }
    if (ec) return std::nullopt;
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

void displayHelp(std::ostream& out) {
    out << "Usage: soundpeel <bars file or folder containing bars files> [bwav output folder]" << std::endl;
    out << "or: `soundpeel -h` to bring out this menu." << std::endl;
}

std::variant<ExitStatus, RunInputs> readCommandLine(std::span<const char* const> args, std::ostream& out) {
    if (args.empty()) {
        out << "Missing file arguments!" << std::endl;
        displayHelp(out);
        return ExitStatus::missingArguments;
    }
    if (args.size() == 1 && std::string_view(args[0]) == "-h") {
        displayHelp(out);
        return ExitStatus::success;
    }

    RunInputs inputs;
    const std::string input = args[0];
    if (isFolder(input)) {
        out << "BARS file to be processed in directory " << input << ':' << std::endl;
        auto archives = listArchives(input, out);
        if (!archives) {
            out << "Failed to read directory: " << input << std::endl;
            return ExitStatus::archiveUnreadable;
        }
        inputs.barsFiles = std::move(*archives);
    } else {
        out << "BARS file to be processed: " << input << std::endl;
        inputs.barsFiles.push_back(input);
    }
    inputs.baseOutputDir = baseOutputDirFrom(args);
    return inputs;
}

}  // namespace soundpeel
