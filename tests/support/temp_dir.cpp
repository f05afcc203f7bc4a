/*
 * Creates a uniquely named directory on construction; destruction walks the tree, then deletes it.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace soundpeel::testing {
namespace stdfs = std::filesystem;

TempDir::TempDir() {
    char pattern[] = "/tmp/soundpeel-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp creates the folder as 0700; 0777 without the two write bits gives 0755.
    stdfs::permissions(path_, stdfs::perms::all ^ stdfs::perms::group_write ^ stdfs::perms::others_write);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Each directory gets owner access before increment descends into it, so locked subfolders can
    // be emptied.
    for (auto it = stdfs::recursive_directory_iterator(path_, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(path_, ec);
}

}  // namespace soundpeel::testing
