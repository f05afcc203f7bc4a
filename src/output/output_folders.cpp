#include "output/output_folders.h"

namespace soundpeel {

std::error_code createDirIfNotExist(Platform& platform, const std::string& pathToCreate) {
    bool found = false;
    if (const std::error_code ec = platform.exists(pathToCreate, found)) return ec;
    if (found) return {};
    return platform.makeFolder(pathToCreate);
}

std::error_code createDirLikelyMissing(Platform& platform, const std::string& pathToCreate) {
    const std::error_code made = platform.makeFolder(pathToCreate);
    if (made != std::errc::file_exists) return made;
    return createDirIfNotExist(platform, pathToCreate);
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

}  // namespace soundpeel
