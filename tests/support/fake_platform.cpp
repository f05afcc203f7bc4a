/*
 * Keeps files and folders as strings in maps and answers the Platform calls from them, with
 * planned errors, limits on space and reads that wait mixed in. Open archives and folders hold
 * little more than a path and pass their work back to the platform, so it must outlive them. Calls
 * that can be made to fail go through the fault check before they touch the maps. One mutex guards
 * the maps and the gate has its own lock for the waiting reads. The mutex is not recursive, so
 * helpers that lock it must be called with it free.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace soundpeel {
namespace {

// The size is fixed at opening, while reads look up the file's bytes by path each time, so a cut
// file gives fewer bytes than size() says. Copying is deleted because each destructor takes one
// off the count of open archives, and a copy would take off one that no constructor added.
class FakeArchive final : public ArchiveReader {
public:
    FakeArchive(FakePlatform& platform, std::string path, std::int64_t size)
        : platform_(platform), path_(std::move(path)), size_(size) {
        platform_.countArchive(1);
    }
    ~FakeArchive() override { platform_.countArchive(-1); }
    FakeArchive(const FakeArchive&) = delete;
    FakeArchive& operator=(const FakeArchive&) = delete;
    std::int64_t size() const override { return size_; }
    std::error_code readAt(std::span<char> into, std::uint64_t offset, std::size_t& got) const override {
        return platform_.read(path_, into, offset, got);
    }

private:
    FakePlatform& platform_;
    std::string path_;
    std::int64_t size_;
};

class FakeFolder final : public OpenFolder {
public:
    FakeFolder(FakePlatform& platform, std::string path) : platform_(platform), path_(std::move(path)) {}
    // As the real platform's, it allocates nothing that memory running short
    // could refuse beside the file itself.
    std::error_code createFile(const std::string& name, std::int64_t length, NewFile& file) const override {
        // path_ was normalised when the folder was opened, so the joined path can serve as a map
        // key; the platform's createFile does not normalise it again.
        const std::string path = path_ + "/" + name;
        // A planned error returns before anything is made, so no file is left behind, unlike a
        // claim that does not fit.
        if (const std::error_code ec = platform_.fault(FakePlatform::Call::createFile, path)) return ec;
        return platform_.createFile(path, length, file);
    }
    bool roomFor(std::int64_t bytes) const override { return platform_.roomFor(bytes); }

private:
    FakePlatform& platform_;
    std::string path_;
};

}  // namespace

// Gives the form used as key in the maps: "/a//./b/" and "a/b" both become "a/b", and "/" or "."
// becomes the empty string, which is the root. An element ".." is kept like any other name.
std::string FakePlatform::normal(const std::string& path) {
    std::string out;
    std::istringstream elements(path);
    for (std::string element; std::getline(elements, element, '/');) {
        if (element.empty() || element == ".") continue;
        out += out.empty() ? element : "/" + element;
    }
    return out;
}

// For "a/b" it gives "a", and for "a" the empty string, which is in the set of folders from the
// start, so top-level entries have a parent.
std::string FakePlatform::parentOf(const std::string& normalPath) {
    const auto slash = normalPath.rfind('/');
    return slash == std::string::npos ? "" : normalPath.substr(0, slash);
}

void FakePlatform::failCall(Call call, int nth, std::error_code error) {
    const std::lock_guard lock(mutex_);
    faults_[call][nth] = error;
}

void FakePlatform::failCallOn(Call call, const std::string& path, std::error_code error) {
    const std::lock_guard lock(mutex_);
    pathFaults_[{call, normal(path)}] = error;
}

void FakePlatform::addFolder(const std::string& path) {
    const std::lock_guard lock(mutex_);
    folders_.insert(normal(path));
}

void FakePlatform::addFile(const std::string& path, std::string bytes) {
    const std::lock_guard lock(mutex_);
    files_[normal(path)] = std::move(bytes);
}

void FakePlatform::cutReads(const std::string& path, std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    cuts_[normal(path)] = bytes;
}

void FakePlatform::limitSpace(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    space_ = bytes;
}

void FakePlatform::limitKernelCopies(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    kernelCopiesLeft_ = bytes;
}

// Goes through readAt and writeFile, so planned faults, cuts and the space limit act here too.
// `copied` grows only after a piece was written in full: when a write runs out of space partway,
// the file may hold more than `copied` tells.
std::error_code FakePlatform::copyIntoFile(const ArchiveReader& archive, std::uint64_t offset, std::size_t length,
                                           NewFile file, std::size_t& copied) {
    copied = 0;
    std::string bytes(std::min<std::size_t>(length, 64 << 10), '\0');
    while (copied < length) {
        std::size_t allowed = length - copied;
        {
            // Locked just for this look, as writeFile below takes the same mutex and would
            // deadlock if it were still held.
            const std::lock_guard lock(mutex_);
            if (kernelCopiesLeft_) allowed = std::min(allowed, *kernelCopiesLeft_);
        }
        // With 100 bytes left and a length of 150, the first pass copies 100 and the second stops
        // here, with `copied` at 100 for the caller to go on from.
        if (allowed == 0) return std::make_error_code(std::errc::not_supported);
        const std::span<char> into(bytes.data(), std::min(bytes.size(), allowed));
        std::size_t got = 0;
        if (const std::error_code ec = archive.readAt(into, offset + copied, got)) return ec;
        // The archive ended before `length`; without this return the loop would go round for ever.
        if (got == 0) return std::make_error_code(std::errc::not_supported);
        if (const std::error_code ec = writeFile(file, into.first(got))) return ec;
        copied += got;
        const std::lock_guard lock(mutex_);
        if (kernelCopiesLeft_) *kernelCopiesLeft_ -= got;
    }
    return {};
}

bool FakePlatform::roomFor(std::int64_t bytes) {
    const std::lock_guard lock(mutex_);
    if (!space_) return true;
    const std::size_t taken = spaceTaken();
    // Asks for twice `bytes` to be free: with 100 of space and 40 taken, 30 fits and 31 does not.
    // The first test keeps the unsigned subtraction from wrapping when the limit was set below
    // what is already taken.
    return taken <= *space_ && *space_ - taken >= 2 * static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
}

// The caller holds the mutex. Files put in by addFile have no claim and so take no space. The
// lookup with at() relies on createFile entering a file in files_ before its claim.
std::size_t FakePlatform::spaceTaken() const {
    std::size_t taken = 0;
    for (const auto& [path, claim] : claims_) taken += std::max(claim, files_.at(path).size());
    return taken;
}

std::optional<std::string> FakePlatform::file(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const auto it = files_.find(normal(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

bool FakePlatform::hasFolder(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    return folders_.contains(normal(path));
}

std::map<std::string, std::string> FakePlatform::tree() const {
    const std::lock_guard lock(mutex_);
    std::map<std::string, std::string> all(files_);
    for (const std::string& folder : folders_)
        if (!folder.empty()) all[folder] = "<dir>";
    return all;
}

void FakePlatform::onCall(Call call, std::function<void(int nth)> action) {
    const std::lock_guard lock(mutex_);
    actions_[call] = std::move(action);
}

// Counts the call, runs the action, then looks for an error: one aimed at the path wins over one
// planned for the nth call, and a call that fails still counts. The action runs with the mutex
// held, which is why it must not call the platform. Only createFile, read, write and close pass a
// path here, so an error aimed at a named path reaches just those kinds.
std::error_code FakePlatform::fault(Call call, const std::string& path) {
    const std::lock_guard lock(mutex_);
    const int nth = calls_[call]++;
    if (const auto action = actions_.find(call); action != actions_.end()) action->second(nth);
    if (const auto aimed = pathFaults_.find({call, normal(path)}); aimed != pathFaults_.end()) return aimed->second;
    const auto planned = faults_.find(call);
    if (planned == faults_.end()) return {};
    const auto error = planned->second.find(nth);
    return error == planned->second.end() ? std::error_code() : error->second;
}

bool FakePlatform::isFolder(const std::string& path) { return hasFolder(path); }

std::error_code FakePlatform::isRegularFile(const std::string& path, bool& regular) {
    regular = file(path).has_value();
    return {};
}

// It tells no entry's type, so that every one is tested as the real
// platform tests those whose type its listing does not give.
std::error_code FakePlatform::listFolder(const std::string& path, std::vector<ListedEntry>& entries) {
    if (const std::error_code ec = fault(Call::listFolder)) return ec;
    const std::lock_guard lock(mutex_);
    const std::string folder = normal(path);
    if (!folders_.contains(folder)) return std::make_error_code(std::errc::no_such_file_or_directory);
    auto addChild = [&](const std::string& entry) {
        // The root is skipped because its parent also comes out as the empty string, which would
        // list it as its own child. For a top-level entry rfind gives npos, and adding 1 wraps to
        // 0, so the whole name is kept.
        if (!entry.empty() && parentOf(entry) == folder) entries.push_back({entry.substr(entry.rfind('/') + 1)});
    };
    for (const auto& [file, bytes] : files_) addChild(file);
    for (const std::string& sub : folders_) addChild(sub);
    return {};
}

std::error_code FakePlatform::exists(const std::string& path, bool& found) {
    found = false;
    if (const std::error_code ec = fault(Call::exists)) return ec;
    const std::lock_guard lock(mutex_);
    const std::string p = normal(path);
    // As on a real file system, "file/" resolves only to a folder.
    found = folders_.contains(p) || (files_.contains(p) && !path.ends_with('/'));
    return {};
}

// Makes one level only: an existing folder counts as success, a file of that name is an error, and
// so is a missing parent.
std::error_code FakePlatform::makeFolder(const std::string& path) {
    if (const std::error_code ec = fault(Call::makeFolder)) return ec;
    const std::lock_guard lock(mutex_);
    const std::string p = normal(path);
    if (folders_.contains(p)) return {};
    if (files_.contains(p)) return std::make_error_code(std::errc::file_exists);
    if (!folders_.contains(parentOf(p))) return std::make_error_code(std::errc::no_such_file_or_directory);
    folders_.insert(p);
    return {};
}

std::error_code FakePlatform::openFolder(const std::string& path, bool, std::unique_ptr<OpenFolder>& folder) {
    if (const std::error_code ec = fault(Call::openFolder)) return ec;
    if (!hasFolder(path)) return std::make_error_code(std::errc::no_such_file_or_directory);
    folder = std::make_unique<FakeFolder>(*this, normal(path));
    return {};
}

std::error_code FakePlatform::openArchive(const std::string& path, std::unique_ptr<ArchiveReader>& archive) {
    if (const std::error_code ec = fault(Call::openArchive)) return ec;
    if (hasFolder(path)) return std::make_error_code(std::errc::is_a_directory);
    const std::optional<std::string> bytes = file(path);
    if (!bytes) return std::make_error_code(std::errc::no_such_file_or_directory);
    archive = std::make_unique<FakeArchive>(*this, normal(path), static_cast<std::int64_t>(bytes->size()));
    return {};
}

// Expects a normalised path. A claim that does not fit returns an error but still leaves an empty
// file with a valid id and a claim of 0.
std::error_code FakePlatform::createFile(const std::string& path, std::int64_t claim, NewFile& file) {
    const std::lock_guard lock(mutex_);
    if (files_.contains(path) || folders_.contains(path)) return std::make_error_code(std::errc::file_exists);
    files_[path];
    file.id = static_cast<int>(madeFiles_.size());
    madeFiles_.push_back(path);
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(claim, 0));
    // Worked out before the new claim is recorded, so that it is not counted twice: with 100 of
    // space and 70 taken, a claim of 30 fits and one of 31 does not.
    const bool fits = !space_ || spaceTaken() + wanted <= *space_;
    claims_[path] = fits ? wanted : 0;
    return fits ? std::error_code() : std::make_error_code(std::errc::no_space_on_device);
}

std::string FakePlatform::pathOf(NewFile file) const {
    const std::lock_guard lock(mutex_);
    return madeFiles_.at(static_cast<std::size_t>(file.id));
}

std::error_code FakePlatform::writeFile(NewFile file, std::span<const char> bytes) {
    const std::string path = pathOf(file);
    if (const std::error_code ec = fault(Call::write, path)) return ec;
    return append(path, bytes);
}

// Closing only gives a planned error its chance: the id stays usable and the claim still counts as
// taken.
std::error_code FakePlatform::closeFile(NewFile file) { return fault(Call::close, pathOf(file)); }

std::error_code FakePlatform::append(const std::string& path, std::span<const char> bytes) {
    const std::lock_guard lock(mutex_);
    std::string& file = files_[path];
    std::size_t fits = bytes.size();
    if (space_ && claims_.contains(path)) {
        const std::size_t taken = spaceTaken(), claimed = std::max(claims_[path], file.size());
        // A file may use the rest of its own claim plus what nobody has taken. With 100 of space,
        // a file that claimed 40 and holds 30, and 50 taken by others, there is room for 10 + 10 =
        // 20 bytes.
        const std::size_t room = claimed - file.size() + (*space_ > taken ? *space_ - taken : 0);
        fits = std::min(fits, room);
    }
    // What fits is kept even when the call then reports no space, so a write of 25 bytes into room
    // for 20 leaves 20 in the file.
    file.append(bytes.data(), fits);
    return fits == bytes.size() ? std::error_code() : std::make_error_code(std::errc::no_space_on_device);
}

void FakePlatform::countArchive(int opened) {
    archivesOpen_ += opened;
    gate_.change([&] {
        openNow_ += opened;
        if (opened > 0) ++openedEver_;
        mostOpen_ = std::max(mostOpen_, openNow_);
    });
}

int FakePlatform::mostOpen() const {
    return gate_.look([&] { return mostOpen_; });
}

void FakePlatform::holdFirstReads(int open, int archives) {
    gate_.change([&] { hold_ = Hold{open, archives}; });
}

void FakePlatform::gatherFirstReaders(int threads) {
    gate_.change([&] { gather_ = threads; });
}

void FakePlatform::holdReadsOf(const std::string& path, std::function<bool()> until) {
    gate_.change([&] { heldReads_[normal(path)] = std::move(until); });
}

void FakePlatform::wakeReads() {
    // Changes nothing, but makes the waiting reads ask their conditions again.
    gate_.change([] {});
}

// Waits in up to three steps: the path's own condition, asked at every read, then the hold and the
// gathering, which concern only the first read of a path. Each decision is made inside the gate
// and each wait comes after it, so that other threads can get in to make the condition true.
void FakePlatform::holdIfFirstRead(const std::string& path) {
    std::function<bool()> until;
    gate_.change([&] {
        if (const auto held = heldReads_.find(normal(path)); held != heldReads_.end()) until = held->second;
    });
    if (until) gate_.await(until);
    bool held = false, gathering = false;
    gate_.change([&] {
        if (!readBefore_.insert(path).second) return;
        held = hold_.has_value();
        // Tested and counted within one change, so no more than gather_ readers take a place,
        // however many arrive together.
        gathering = gathered_ < gather_;
        if (gathering) ++gathered_;
    });
    // The count of archives ever opened does not go down, so the last ones of a run are let
    // through even when fewer than `open` remain open.
    if (held) gate_.await([&] { return openNow_ >= hold_->open || openedEver_ >= hold_->archives; });
    if (gathering) gate_.await([&] { return gathered_ >= gather_; });
}

std::error_code FakePlatform::read(const std::string& path, std::span<char> into, std::uint64_t offset,
                                   std::size_t& got) {
    got = 0;
    // Comes before the mutex is taken, since a read waiting with it held would block the very
    // calls it waits for. The read is also numbered for planned faults only after its wait.
    holdIfFirstRead(path);
    if (const std::error_code ec = fault(Call::read, path)) return ec;
    const std::lock_guard lock(mutex_);
    const std::string& bytes = files_[path];
    std::size_t end = bytes.size();
    if (const auto cut = cuts_.find(path); cut != cuts_.end()) end = std::min(end, cut->second);
    // Reading at or past the end is a success with `got` at 0. For a file of 10 bytes cut to 8, a
    // read of 4 at offset 6 gives 2 and one at offset 8 gives none.
    if (offset >= end) return {};
    got = std::min<std::size_t>(into.size(), end - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), bytes.data() + offset, got);
    return {};
}

}  // namespace soundpeel
