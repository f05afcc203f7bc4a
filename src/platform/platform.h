#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace soundpeel {

// What the program asks of the file system goes through these few calls, so
// that tests can make any single one of them fail. Every failure comes back
// as a std::error_code; nothing here ends the program, and only memory that
// runs short throws (std::bad_alloc), before anything is opened or made.
//
// What the program asks of the system besides does not go through here: the
// count of CPUs the process may run on (src/parallel/thread_count.cpp;
// taskset narrows it), the starting of the worker threads
// (src/parallel/worker_pool.cpp; a process limit refuses them), the
// confinement (src/confine) and the signal handlers (src/interrupts). Tests
// reach those from outside, by running the program.

// An archive opened for reading, measured when it was opened. readAt may be
// called from several threads at once.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;
    virtual std::int64_t size() const = 0;
    // Reads up to into.size() bytes at `offset` into `into` and sets `got` to
    // the number read: 0 at or past the end of the file.
    virtual std::error_code readAt(std::span<char> into, std::uint64_t offset, std::size_t& got) const = 0;
};

// A file this run has just created: the handle by which the platform that
// made it writes and closes it, on whichever thread, with nothing held for
// it but the open file itself. Closed once, by closeFile.
struct NewFile {
    int id = -1;
};

// A folder held open, in which files are created by name, so that it is
// resolved once and cannot be swapped for another one between two files.
class OpenFolder {
public:
    virtual ~OpenFolder() = default;
    // Creates `name` only if nothing at all is there: an existing file,
    // folder or symbolic link (dangling or looping too) gives
    // std::errc::file_exists and is left untouched.
    //
    // The new file's `length` bytes of space (none for 0) are claimed at once, without
    // changing its size, so that files made one after the other get the
    // space in the order they were made, however their writes then overlap.
    // Where the file system cannot claim space, the file is made without.
    // A claim that fails (a full disk, a quota) leaves the file there, empty
    // and holding nothing, and the call fails with the reason.
    virtual std::error_code createFile(const std::string& name, std::int64_t length, NewFile& file) const = 0;
    // Whether the file system holding the folder has room for `bytes` more
    // and as much again to spare, so that files of that many bytes in all
    // cannot fill it up, however their writes overlap. False where that
    // cannot be told.
    virtual bool roomFor(std::int64_t bytes) const = 0;
};

// An entry of a folder as its listing gives it: its name, and whether the
// listing itself tells that it is a regular file (not a link to one), which
// then needs no test of its own.
struct ListedEntry {
    std::string name;
    bool regularFile = false;
};

class Platform {
public:
    virtual ~Platform() = default;

    // The folder test, following symbolic links; any failure of the test
    // counts as "no".
    virtual bool isFolder(const std::string& path) = 0;
    // Whether `path` is a regular file, following symbolic links. Nothing
    // there (a dangling link too) is no error; an error means the test
    // itself failed (no permission to search, a loop of links).
    virtual std::error_code isRegularFile(const std::string& path, bool& regular) = 0;
    // A folder's entries, one level deep, in the order the listing gives,
    // without "." and "..". After a failure, `entries` holds those read up
    // to it.
    virtual std::error_code listFolder(const std::string& path, std::vector<ListedEntry>& entries) = 0;

    // Whether anything exists at `path`, following symbolic links. An error
    // means the test itself failed (not "nothing there").
    virtual std::error_code exists(const std::string& path, bool& found) = 0;
    // Makes one folder, never its parents. A folder that another process
    // made just before counts as made.
    virtual std::error_code makeFolder(const std::string& path) = 0;
    // With refuseLink, a symbolic link as the last element of `path` is not
    // followed: the open then fails.
    virtual std::error_code openFolder(const std::string& path, bool refuseLink,
                                       std::unique_ptr<OpenFolder>& folder) = 0;

    // Opens and measures an archive. Only a file that opens and can seek
    // counts: a pipe or a terminal has no size, and a folder is no archive.
    virtual std::error_code openArchive(const std::string& path, std::unique_ptr<ArchiveReader>& archive) = 0;

    // How many more descriptors the process may have open: its limit less
    // those open now; SIZE_MAX where the limit is too high to matter.
    virtual std::size_t spareDescriptors() = 0;

    // Writes every byte to a file one of this platform's folders made, or
    // fails; whatever reached the file stays there.
    virtual std::error_code writeFile(NewFile file, std::span<const char> bytes) = 0;
    // Appends up to `length` bytes of `archive`, from `offset`, to a file one
    // of this platform's folders made, copied by the kernel: they never pass
    // through this process; `copied` tells how many did. Fails with
    // std::errc::not_supported, keeping what was copied, where the kernel or
    // the file systems cannot copy so, or the copy stopped short (the
    // archive may have ended): the rest is then read and written.
    virtual std::error_code copyIntoFile(const ArchiveReader& archive, std::uint64_t offset, std::size_t length,
                                         NewFile file, std::size_t& copied) = 0;
    // Closes it; a late write failure shows here (on network file systems,
    // say).
    virtual std::error_code closeFile(NewFile file) = 0;
};

}  // namespace soundpeel
