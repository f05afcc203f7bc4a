#include <unistd.h>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using MemoryCheck = Soundpeel;

// Runs the program in a mount namespace of its own in which /proc/meminfo
// reads as empty; nothing outside the namespace changes.
RunOptions withEmptyMeminfo(RunOptions options) {
    options.binary = "/usr/bin/unshare";
    return options;
}
std::vector<std::string> emptyMeminfoArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all = {
        "--mount",       "--", "/bin/sh", "-c", "mount --bind /dev/null /proc/meminfo && exec \"$0\" \"$@\"",
        SOUNDPEEL_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Memory that cannot be measured is not taken for plenty: the archive is
// reported as not read, with one CPU and with all.
TEST_F(MemoryCheck, AnArchiveIsNotReadWhenMeminfoCannotBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount over /proc/meminfo in a namespace of its own";
    if (run(emptyMeminfoArgs({"-h"}), withEmptyMeminfo({})).status != 0)
        GTEST_SKIP() << "cannot make a mount namespace here (unshare --mount failed)";
    const std::size_t size = writeArchive("a.bars", {{"a", 100}, {"b", 200}}).bytes.size();
    for (const bool oneCpu : {true, false}) {
        RunOptions options;
        options.oneCpu = oneCpu;
        const RunResult r = run(emptyMeminfoArgs({"a.bars"}), withEmptyMeminfo(options));
        EXPECT_EQ(r.out, "BARS file to be processed: a.bars\n" + kSpliter + "(1/1)" + kSpliter +
                             "\nProcessing BARS file a.bars size: " + std::to_string(size) +
                             "\nNot enough memory to read BARS file a.bars\n")
            << "one CPU: " << oneCpu;
        EXPECT_EQ(r.status, 254);
        EXPECT_FALSE(stdfs::exists(tmp / "BWAV-Output"));
    }
}

}  // namespace
}  // namespace soundpeel::testing
