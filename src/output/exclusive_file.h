#pragma once

#include <span>
#include <string>
#include <system_error>

namespace soundpeel {

// An open folder that new files are made in by name relative to it, so the
// folder is resolved once and cannot be swapped for another one (a planted
// link, say) between two files.
class OutputFolder {
public:
    enum class Link { follow, refuse };

    // With Link::refuse, a symbolic link as the last element of `path` is not
    // followed: the folder then fails to open with ENOTDIR.
    OutputFolder(const std::string& path, Link link);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Why the folder could not be opened; then every create fails with it.
    std::error_code openError() const { return openError_; }

    // Creates `name` only if nothing at all is there: an existing file, folder
    // or symbolic link (dangling or looping too) gives
    // std::errc::file_exists and is left untouched. Then writes all of
    // `bytes` and closes the file. Any error of the creation, the write or
    // the close is returned; bytes that reached the file stay there.
    std::error_code createAndWrite(const std::string& name, std::span<const char> bytes) const;

private:
    int fd_ = -1;
    std::error_code openError_;
};

}  // namespace soundpeel
