#pragma once

#include <atomic>

#include "platform/platform.h"

namespace soundpeel {

// The real thing: POSIX calls for archives and new files, Boost.Filesystem
// (in its error_code forms) for folder tests, listing and making.
class PosixPlatform final : public Platform {
public:
    bool isFolder(const std::string& path) override;
    std::error_code isRegularFile(const std::string& path, bool& regular) override;
    std::error_code listFolder(const std::string& path, std::vector<ListedEntry>& entries) override;
    std::error_code exists(const std::string& path, bool& found) override;
    std::error_code makeFolder(const std::string& path) override;
    std::error_code openFolder(const std::string& path, bool refuseLink, std::unique_ptr<OpenFolder>& folder) override;
    std::error_code openArchive(const std::string& path, std::unique_ptr<ArchiveReader>& archive) override;
    std::size_t spareDescriptors() override;
    std::error_code writeFile(NewFile file, std::span<const char> bytes) override;
    std::error_code copyIntoFile(const ArchiveReader& archive, std::uint64_t offset, std::size_t length, NewFile file,
                                 std::size_t& copied) override;
    std::error_code closeFile(NewFile file) override;

private:
    // Once the kernel could not copy, it is not asked again.
    std::atomic<bool> kernelCopies_{true};
};

}  // namespace soundpeel
