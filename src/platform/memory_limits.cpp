/*
 * Parses the text of /proc and cgroup files and works out in which folders the limits of a cgroup
 * are to be looked for. No file is opened here: callers pass in the text and get back numbers or
 * strings of their own, so the text need not outlive the call. Text that does not have the
 * expected form gives an empty optional, which is kept apart from kNoLimit. The paths and mounts
 * found by cgroupPathsIn and cgroupMountsIn come together in cgroupFolders.
 */
#include "memory_limits.h"

#include <algorithm>
#include <charconv>

namespace soundpeel::memory {
namespace {

// Calls `line` for each line of `text` until it returns false; false then.
template <class Line>
bool eachLine(std::string_view text, Line line) {
    while (!text.empty()) {
        // Without a final newline find gives npos, and min turns that into the end of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (!line(text.substr(0, end))) return false;
        // Capped because remove_prefix must not go past the end. A newline at the very end yields
        // no extra empty line.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n") + 1 - first);
}

// The whole of `text` as a decimal number.
std::optional<std::uint64_t> numberIn(std::string_view text) {
    std::uint64_t value = 0;
    // from_chars takes no leading space and, for an unsigned type, no minus sign; it reports
    // overflow as an error. It stops at the first character that is no digit, so "12x" fails on
    // the comparison of `end`.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The fields of `line`, split at single spaces as the kernel writes them.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    // The `<=` lets a separator at the end produce a last, empty field. After the final field
    // start is size + 1, which ends the loop.
    for (std::size_t start = 0; start <= line.size();) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// mountinfo writes a space, tab, newline or backslash in a path as \ooo.
std::string unescaped(std::string_view field) {
    // Checks the index too, so a backslash near the end of the field is copied as it is.
    auto octal = [&](std::size_t i) { return i < field.size() && field[i] >= '0' && field[i] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Whether `item` is one of the comma-separated `list`.
bool listed(std::string_view list, std::string_view item) {
    // Compares whole items, so a longer name that merely contains `item` does not match.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        if (list.substr(start, end - start) == item) return true;
        start = end + 1;
    }
    return false;
}

// A cgroup path as the kernel shows it, without a trailing slash ("/" is
// the empty path); nothing for a path that leads out of the hierarchy shown
// (a cgroup outside this process's cgroup namespace shows as "/../...").
std::optional<std::string> cgroupPath(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    if (path.find("/..") != std::string_view::npos) return std::nullopt;
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

}  // namespace

// Finds "key:   n kB" and returns n * 1024. The first line with the key decides: the walk stops
// there even when the value is unusable, and the result stays empty.
std::optional<std::uint64_t> kibibytesIn(std::string_view text, std::string_view key) {
    std::optional<std::uint64_t> bytes;
    eachLine(text, [&](std::string_view line) {
        // The colon must follow at once, or a longer key that begins with this one would match.
        if (!line.starts_with(key) || !line.substr(key.size()).starts_with(':')) return true;
        std::string_view value = trimmed(line.substr(key.size() + 1));
        if (!value.ends_with(" kB")) return false;
        value.remove_suffix(3);
        const std::optional<std::uint64_t> kib = numberIn(trimmed(value));
        // The bound keeps the multiplication by 1024 from overflowing; a larger number counts as
        // garbled.
        if (kib && *kib <= kNoLimit / 1024) bytes = *kib * 1024;
        return false;
    });
    return bytes;
}

// Like kibibytesIn, but for lines of the form "key n", with the number taken as it stands.
std::optional<std::uint64_t> statIn(std::string_view text, std::string_view key) {
    std::optional<std::uint64_t> value;
    eachLine(text, [&](std::string_view line) {
        if (!line.starts_with(key) || !line.substr(key.size()).starts_with(' ')) return true;
        value = numberIn(trimmed(line.substr(key.size() + 1)));
        return false;
    });
    return value;
}

std::optional<std::uint64_t> cgroupValueIn(std::string_view text) {
    const std::string_view value = trimmed(text);
    if (value == "max") return kNoLimit;
    return numberIn(value);
}

// Each line reads id:controllers:path, as in "4:cpu,memory:/p/c". One malformed line spoils the
// whole, and so does an empty text, since either could hide a limit.
std::optional<CgroupPaths> cgroupPathsIn(std::string_view procSelfCgroup) {
    CgroupPaths paths;
    bool any = false;
    const bool wellFormed = eachLine(procSelfCgroup, [&](std::string_view line) {
        const std::size_t first = line.find(':');
        // Only the first two colons separate, so a path may contain more of them.
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos || !numberIn(line.substr(0, first))) return false;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (!path.starts_with('/')) return false;
        any = true;
        // The v2 hierarchy is the line with id 0 and no controllers, as in "0::/app". Lines for
        // other v1 controllers are checked for form and then passed over.
        if (line.substr(0, first) == "0" && controllers.empty())
            paths.unified = std::string(path);
        else if (listed(controllers, "memory"))
            paths.memory = std::string(path);
        return true;
    });
    if (!wellFormed || !any) return std::nullopt;
    return paths;
}

std::optional<CgroupMounts> cgroupMountsIn(std::string_view mountinfo) {
    CgroupMounts mounts;
    bool any = false;
    const bool wellFormed = eachLine(mountinfo, [&](std::string_view line) {
        const std::vector<std::string_view> fields = fieldsOf(line);
        // The number of optional fields before the dash varies, so type and options are found from
        // the dash and not by a fixed index.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // Six fields before the dash make fields[3] and fields[4] valid; three after it make
        // dash[1] and dash[3] valid. Without a dash the second distance is 0 and the line is
        // refused.
        if (dash - fields.begin() < 6 || fields.end() - dash < 4) return false;
        any = true;
        const std::string_view type = dash[1];
        const std::string_view superOptions = dash[3];
        CgroupMount mount{unescaped(fields[3]), unescaped(fields[4])};
        if (type == "cgroup2")
            mounts.unified.push_back(std::move(mount));
        else if (type == "cgroup" && listed(superOptions, "memory"))
            mounts.memory.push_back(std::move(mount));
        return true;
    });
    if (!wellFormed || !any) return std::nullopt;
    return mounts;
}

// Returns the folder of the cgroup first, then those of its ancestors up to the mount point. For
// /p/c below a mount of "/", these are the mount point followed by "/p/c", by "/p" and by nothing.
std::vector<std::string> cgroupFolders(const std::vector<CgroupMount>& mounts, const std::string& path) {
    const std::optional<std::string> cgroup = cgroupPath(path);
    if (!cgroup) return {};
    // Of the mounts that show the cgroup, the one nearest the top of the
    // hierarchy shows the most of its ancestors.
    const CgroupMount* best = nullptr;
    std::string bestRoot;
    for (const CgroupMount& mount : mounts) {
        const std::optional<std::string> root = cgroupPath(mount.root);
        // The added slash keeps a mount of /docker/ab from matching /docker/abc. A root of "/" has
        // become the empty string and so matches any cgroup.
        if (!root || !(*cgroup == *root || cgroup->starts_with(*root + "/"))) continue;
        // A shorter root lies nearer the top; of two equally long ones the first mount stays.
        if (best && root->size() >= bestRoot.size()) continue;
        best = &mount;
        bestRoot = *root;
    }
    if (!best) return {};
    std::vector<std::string> folders;
    // `below` is empty or starts with a slash, so rfind finds one for as long as the loop goes on.
    // The mount point itself is added before the break.
    for (std::string below = cgroup->substr(bestRoot.size());; below.resize(below.rfind('/'))) {
        folders.push_back(best->mountPoint + below);
        if (below.empty()) break;
    }
    return folders;
}

}  // namespace soundpeel::memory
