/*
 * Runs measureAvailableMemory on made-up trees of /proc and cgroup files below a temporary root.
 * The table from cases() gives the files, the address limits and the expected bytes, or no value
 * where the check has to fail. A single test writes each tree, measures it and compares. Since the
 * limits are passed in as well, the expected numbers follow from the fixtures and not from the
 * machine that runs the test.
 */
#include "memory_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "bars_builder.h"
#include "temp_dir.h"

namespace soundpeel {
namespace {

using testing::TempDir;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Marks a folder in a fixture, for a file that is there but cannot be read.
const std::string kFolder = "<dir>";

// MemAvailable is 1048576 kB, or 1024 MiB. The other two figures differ from it, so taking the
// wrong line would show.
const std::string kMemInfo = "MemTotal:       33554432 kB\nMemFree:          524288 kB\nMemAvailable:    1048576 kB\n";
const std::uint64_t kMemAvailable = 1024 * kMiB;
// VmSize 200 MiB, VmData 100 MiB.
const std::string kStatus = "Name:\tsoundpeel\nVmPeak:\t  262144 kB\nVmSize:\t  204800 kB\nVmData:\t  102400 kB\n";
// An ordinary mount that the search for cgroup mounts has to pass over.
const std::string kRootMount = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
const std::string kUnifiedMount =
    kRootMount + "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw\n";
// A host with both hierarchies, the memory controller on v1.
const std::string kHybridMounts = kRootMount +
                                  "36 22 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                                  "37 36 0:33 / /sys/fs/cgroup/cpu,memory rw,relatime - cgroup cgroup rw,cpu,memory\n"
                                  "38 36 0:34 / /sys/fs/cgroup/pids rw,relatime - cgroup cgroup rw,pids\n"
                                  "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// This is 2^63 - 4096, well above the 2^62 from which lowerToCgroup takes a value as no limit.
const std::string kV1NoLimit = "9223372036854771712\n";
// Written without a leading slash, since the files of a case are named relative to the root.
const std::string kV2 = "sys/fs/cgroup";
const std::string kV1 = "sys/fs/cgroup/cpu,memory";

std::string mib(std::uint64_t n) { return std::to_string(n * kMiB) + "\n"; }
// The unit of memory.stat is bytes, hence the multiplication. The line for active_file must not be
// mistaken for the one wanted.
std::string v2Stat(std::uint64_t inactiveMiB) {
    return "anon 1000\nfile 2000\nactive_file 7\ninactive_file " + std::to_string(inactiveMiB * kMiB) + "\n";
}
// The plain inactive_file of 1 byte is a decoy: with the v2 key the result would be off by almost
// the whole cache.
std::string v1Stat(std::uint64_t inactiveMiB) {
    return "inactive_file 1\ntotal_inactive_file " + std::to_string(inactiveMiB * kMiB) + "\n";
}

// One row of the table. `what` names the case in failure messages, as all rows run in the same
// test.
struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // by path below the root
    AddressLimits limits;
    std::optional<std::uint64_t> expected;  // nothing: the check must fail
};

std::vector<Case> cases() {
    const std::map<std::string, std::string> proc = {{"proc/meminfo", kMemInfo}, {"proc/self/status", kStatus}};
    // Adds the common /proc files to those of a case. insert leaves existing keys alone, so a case
    // that brings its own version of one keeps it.
    auto with = [&](std::map<std::string, std::string> files) {
        files.insert(proc.begin(), proc.end());
        return files;
    };
    // The base of many rows below: 100 MiB limit, 30 MiB used, of which 10 MiB are inactive cache,
    // so 100 - (30 - 10) = 80 MiB are left.
    const std::map<std::string, std::string> v2App = with({{"proc/self/cgroup", "0::/app\n"},
                                                           {"proc/self/mountinfo", kUnifiedMount},
                                                           {kV2 + "/app/memory.max", mib(100)},
                                                           {kV2 + "/app/memory.current", mib(30)},
                                                           {kV2 + "/app/memory.stat", v2Stat(10)}});
    // Works on a copy of v2App and adds or replaces one file, so a failing row differs from a
    // working one in that file only.
    auto v2AppWith = [&](const std::string& path, const std::string& text) {
        std::map<std::string, std::string> files = v2App;
        files[path] = text;
        return files;
    };
    const AddressLimits none;
    // The rows with a result come first, then those that must fail. In "v2 ancestor tighter", /a/b
    // leaves 500 - 10 = 490 MiB but /a only 50 - 40 = 10. In "v1 ancestor tighter", /p leaves 64 -
    // (60 - 4) = 8 MiB. The two RLIMIT rows go below the 80 MiB of v2App: 207 - 200 = 7 and 103 -
    // 100 = 3 MiB.
    return {
        {"no cgroup files at all", with({}), none, kMemAvailable},
        {"v2 in a cgroup namespace, no limit",
         with({{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", kUnifiedMount}, {kV2 + "/memory.max", "max\n"}}),
         none, kMemAvailable},
        {"v2 limit, inactive file cache counts as room", v2App, none, 80 * kMiB},
        {"v2 ancestor tighter, the root has no memory.max",
         with({{"proc/self/cgroup", "0::/a/b\n"},
               {"proc/self/mountinfo", kUnifiedMount},
               {kV2 + "/a/b/memory.max", mib(500)},
               {kV2 + "/a/b/memory.current", mib(10)},
               {kV2 + "/a/b/memory.stat", v2Stat(0)},
               {kV2 + "/a/memory.max", mib(50)},
               {kV2 + "/a/memory.current", mib(40)},
               {kV2 + "/a/memory.stat", v2Stat(0)}}),
         none, 10 * kMiB},
        {"v2 usage above the limit", v2AppWith(kV2 + "/app/memory.current", mib(200)), none, 0},
        {"v1 beside v2, no limit",
         with({{"proc/self/cgroup", "4:cpu,memory:/p/c\n2:pids:/\n0::/\n"},
               {"proc/self/mountinfo", kHybridMounts},
               {kV1 + "/p/c/memory.limit_in_bytes", kV1NoLimit},
               {kV1 + "/p/memory.limit_in_bytes", kV1NoLimit},
               {kV1 + "/memory.limit_in_bytes", kV1NoLimit}}),
         none, kMemAvailable},
        {"v1 ancestor tighter",
         with({{"proc/self/cgroup", "4:cpu,memory:/p/c\n0::/\n"},
               {"proc/self/mountinfo", kHybridMounts},
               {kV1 + "/p/c/memory.limit_in_bytes", kV1NoLimit},
               {kV1 + "/p/memory.limit_in_bytes", mib(64)},
               {kV1 + "/p/memory.usage_in_bytes", mib(60)},
               {kV1 + "/p/memory.stat", v1Stat(4)},
               {kV1 + "/memory.limit_in_bytes", kV1NoLimit}}),
         none, 8 * kMiB},
        {"v1 container: its own cgroup mounted, with a space in the mount point",
         with({{"proc/self/cgroup", "9:memory:/docker/abc\n"},
               {"proc/self/mountinfo", kRootMount + "40 22 0:36 /docker/abc /sys/fs/cgroup/mem\\040ory rw - cgroup "
                                                    "cgroup rw,memory\n"},
               {"sys/fs/cgroup/mem ory/memory.limit_in_bytes", mib(20)},
               {"sys/fs/cgroup/mem ory/memory.usage_in_bytes", mib(5)},
               {"sys/fs/cgroup/mem ory/memory.stat", v1Stat(0)}}),
         none, 15 * kMiB},
        {"a cgroup outside this namespace is not seen",
         with({{"proc/self/cgroup", "0::/../../other\n"}, {"proc/self/mountinfo", kUnifiedMount}}), none,
         kMemAvailable},
        {"RLIMIT_AS leaves less", v2App, {.addressSpace = 207 * kMiB}, 7 * kMiB},
        {"RLIMIT_DATA leaves less", v2App, {.data = 103 * kMiB}, 3 * kMiB},

        {"no /proc/meminfo", {{"proc/self/status", kStatus}}, none, std::nullopt},
        {"/proc/meminfo cannot be read", {{"proc/meminfo", kFolder}}, none, std::nullopt},
        {"/proc/meminfo without MemAvailable", {{"proc/meminfo", "MemTotal: 1 kB\n"}}, none, std::nullopt},
        {"MemAvailable not a number", {{"proc/meminfo", "MemAvailable: 12x kB\n"}}, none, std::nullopt},
        {"limited, but no /proc/self/status", {{"proc/meminfo", kMemInfo}}, {.data = kMiB}, std::nullopt},
        {"/proc/self/cgroup cannot be read", with({{"proc/self/cgroup", kFolder}}), none, std::nullopt},
        {"/proc/self/cgroup garbled", with({{"proc/self/cgroup", "memory\n"}}), none, std::nullopt},
        {"in a cgroup, but no mountinfo", with({{"proc/self/cgroup", "0::/app\n"}}), none, std::nullopt},
        {"mountinfo garbled", v2AppWith("proc/self/mountinfo", "30 22 0:26 /\n"), none, std::nullopt},
        {"memory.max garbled", v2AppWith(kV2 + "/app/memory.max", "-1\n"), none, std::nullopt},
        {"memory.max cannot be read", v2AppWith(kV2 + "/app/memory.max", kFolder), none, std::nullopt},
        {"memory.current cannot be read", v2AppWith(kV2 + "/app/memory.current", kFolder), none, std::nullopt},
        {"memory.stat without inactive_file", v2AppWith(kV2 + "/app/memory.stat", "anon 1\n"), none, std::nullopt},
    };
}

// A failure must come back as an error with 0 bytes, so that it cannot pass for plenty of memory.
TEST(MemoryCheck, TheLeastOfEverySourceOrAFailureNeverNoLimit) {
    for (const Case& c : cases()) {
        // A fresh root for each row keeps files of one case from turning up in the next.
        TempDir root;
        for (const auto& [path, text] : c.files) {
            const std::filesystem::path at(root / path);
            // For kFolder the path itself becomes a directory. Opening it for reading works but
            // read then fails, which gives an unreadable file without relying on permissions,
            // which would not stop root.
            std::filesystem::create_directories(text == kFolder ? at : at.parent_path());
            if (text != kFolder) fixture::writeFile(at, text);
        }
        // Starts at a value no row expects, so the 0 checked after a failure must have been
        // written by the call.
        std::uint64_t bytes = 1;
        const std::error_code ec = measureAvailableMemory(root.path(), c.limits, bytes);
        if (c.expected) {
            EXPECT_FALSE(ec) << c.what << ": " << ec.message();
            EXPECT_EQ(bytes, *c.expected) << c.what;
        } else {
            EXPECT_TRUE(ec) << c.what << " gave " << bytes;
            EXPECT_EQ(bytes, 0U) << c.what;
        }
    }
}

}  // namespace
}  // namespace soundpeel
