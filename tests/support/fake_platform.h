#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/platform.h"
#include "waiting.h"

namespace soundpeel {

// An in-memory file system for unit tests, which can be told to fail any
// single call. Paths are plain strings: empty elements and "." are ignored,
// there are no links. Safe to use from several threads.
class FakePlatform final : public Platform {
public:
    enum class Call { listFolder, exists, makeFolder, openFolder, openArchive, read, createFile, write, close };

    // The nth call of that kind (counted from 0) fails with `error`.
    void failCall(Call call, int nth, std::error_code error);
    // Every call of that kind that concerns `path` fails with `error`: the
    // way to aim at one file when files are written on several threads.
    void failCallOn(Call call, const std::string& path, std::error_code error);
    // Runs action(nth) at every call of that kind (nth counted from 0), before
    // the call does anything, on the thread that calls; it must not call
    // this platform. To count calls, or to act at one (ask a stop, say).
    void onCall(Call call, std::function<void(int nth)> action);
    void addFolder(const std::string& path);
    void addFile(const std::string& path, std::string bytes);
    // Reads of `path` end after `bytes`, as if it shrank after it was measured.
    void cutReads(const std::string& path, std::size_t bytes);
    // The files made from now on share `bytes` of space, each taking what it
    // claimed or what it holds, whichever is more: as a small disk would.
    void limitSpace(std::size_t bytes);
    // The kernel's copies between files take `bytes` in all, then cannot
    // copy (as across file systems); without this they copy everything,
    // through the reads and writes of this platform, faults and all.
    void limitKernelCopies(std::size_t bytes);

    // How many archives are open now.
    int archivesOpen() const { return archivesOpen_.load(); }
    // The most that were open at once.
    int mostOpen() const;
    // Each archive's first read waits, outside the platform's lock, until
    // `open` archives are open at once or all `archives` of the run have been
    // opened: so that archives are on their way together, however fast the
    // threads run. One that waits kPatience ends every wait.
    void holdFirstReads(int open, int archives);
    // The first reads of the first `threads` archives to be read wait until
    // all of them wait at once, each on a thread of its own: so that that
    // many threads have each read an archive before any other is read.
    void gatherFirstReaders(int threads);
    // Every read of `path` waits, outside the platform's lock, until
    // `until()` holds, asked again at each wakeReads(): so that an archive is
    // read only once something has happened elsewhere (a stop, say).
    void holdReadsOf(const std::string& path, std::function<bool()> until);
    // May be called from an onCall action.
    void wakeReads();
    // A first read waited kPatience: the archives were never open together,
    // or the readers never met.
    bool readsHung() const { return gate_.hung(); }

    // What a file holds now, or nothing when there is no such file.
    std::optional<std::string> file(const std::string& path) const;
    bool hasFolder(const std::string& path) const;
    // Every file and folder, by normalised path; a folder maps to "<dir>".
    std::map<std::string, std::string> tree() const;

    bool isFolder(const std::string& path) override;
    std::error_code isRegularFile(const std::string& path, bool& regular) override;
    std::error_code listFolder(const std::string& path, std::vector<ListedEntry>& entries) override;
    std::error_code exists(const std::string& path, bool& found) override;
    std::error_code makeFolder(const std::string& path) override;
    std::error_code openFolder(const std::string& path, bool refuseLink, std::unique_ptr<OpenFolder>& folder) override;
    std::error_code openArchive(const std::string& path, std::unique_ptr<ArchiveReader>& archive) override;
    // The fake has no limit on descriptors.
    std::size_t spareDescriptors() override { return SIZE_MAX; }
    std::error_code writeFile(NewFile file, std::span<const char> bytes) override;
    std::error_code copyIntoFile(const ArchiveReader& archive, std::uint64_t offset, std::size_t length, NewFile file,
                                 std::size_t& copied) override;
    std::error_code closeFile(NewFile file) override;

    // For the fake's own files and folders.
    std::error_code fault(Call call, const std::string& path = {});
    std::error_code createFile(const std::string& path, std::int64_t claim, NewFile& file);
    std::error_code append(const std::string& path, std::span<const char> bytes);
    std::error_code read(const std::string& path, std::span<char> into, std::uint64_t offset, std::size_t& got);
    void countArchive(int opened);
    bool roomFor(std::int64_t bytes);

private:
    static std::string normal(const std::string& path);
    std::string pathOf(NewFile file) const;
    void holdIfFirstRead(const std::string& path);
    static std::string parentOf(const std::string& normalPath);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::set<std::string> folders_{""};
    std::map<std::string, std::size_t> cuts_;
    std::size_t spaceTaken() const;
    std::optional<std::size_t> space_;
    std::optional<std::size_t> kernelCopiesLeft_;
    std::map<std::string, std::size_t> claims_;
    // The path of each file made, by its id.
    std::vector<std::string> madeFiles_;
    std::map<Call, std::map<int, std::error_code>> faults_;
    std::map<std::pair<Call, std::string>, std::error_code> pathFaults_;
    std::map<Call, int> calls_;
    std::map<Call, std::function<void(int)>> actions_;
    std::atomic<int> archivesOpen_{0};
    std::map<std::string, std::function<bool()>> heldReads_;

    // Under the gate's lock.
    Meeting gate_;
    struct Hold {
        int open;
        int archives;
    };
    std::optional<Hold> hold_;
    int gather_ = 0;
    int gathered_ = 0;
    std::set<std::string> readBefore_;
    int openNow_ = 0;
    int openedEver_ = 0;
    int mostOpen_ = 0;
};

}  // namespace soundpeel
