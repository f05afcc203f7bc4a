#include "output_dirs.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace soundpeel {
namespace fs = boost::filesystem;

namespace {

bool failedToCreate(const std::string& path, std::ostream& report) {
    report << "Failed to create directory: " << path << std::endl;
    return false;
}

}  // namespace

bool createDirIfNotExist(const std::string& pathToCreate, std::ostream& report) {
    const fs::path dir(pathToCreate);
    boost::system::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (status.type() == fs::status_error) return failedToCreate(pathToCreate, report);
    if (status.type() != fs::file_not_found) return true;

    fs::create_directory(dir, ec);
    // Without an error, create_directory made the folder or found that
    // another process had just made it: either way the folder is there.
    if (ec) return failedToCreate(pathToCreate, report);
    return true;
}

std::string archiveSubfolder(std::string_view barsFile) {
    const auto slash = barsFile.rfind('/');
    std::string_view name = slash == std::string_view::npos ? barsFile : barsFile.substr(slash + 1);
    // The cut counts bytes and does not look at what it drops; a name of
    // fewer than five bytes is kept whole.
    if (name.size() >= 5) name.remove_suffix(5);
    if (name == "..") name = ".";
    return std::string(name) + '/';
}

bool makeArchiveSubfolder(const std::string& baseOutputDir, const std::string& outputDir, std::ostream& report) {
    report << "Output subdirectory: " << outputDir << std::endl;
    return createDirIfNotExist(baseOutputDir + outputDir, report);
}

}  // namespace soundpeel
