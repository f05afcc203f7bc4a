/*
 * Checks the confinement plan against tables of inputs and expected results, with no ruleset made
 * and no folder touched. The rights are compared ABI by ABI, including numbers below 1 and one
 * above 6. The path cases cover repeated slashes, backslashes, dots and the root, since rules are
 * attached to whatever folder these functions name.
 */
#include "confine/confinement_plan.h"

#include <gtest/gtest.h>

namespace soundpeel {
namespace {

TEST(HandledRights, GrowWithTheKernelsAbiAndStopAtWhatThisProgramKnows) {
    const LandlockRights first = handledRights(1);
    // Making symbolic links is bit 12, the highest right of the first ABI: shifted by one, less
    // one, it gives bits 0 to 12, all 13 rights.
    EXPECT_EQ(first.fs, (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1) << "every right of the first ABI";
    const std::uint64_t refer = first.fs | LANDLOCK_ACCESS_FS_REFER;
    const std::uint64_t truncate = refer | LANDLOCK_ACCESS_FS_TRUNCATE;
    const std::uint64_t ioctl = truncate | LANDLOCK_ACCESS_FS_IOCTL_DEV;
    const std::uint64_t tcp = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    const std::uint64_t scopes = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    const struct {
        int abi;
        LandlockRights rights;
    } cases[] = {
        {-1, {}},
        {0, {}},
        {2, {refer, 0, 0}},
        {3, {truncate, 0, 0}},
        {4, {truncate, tcp, 0}},
        {5, {ioctl, tcp, 0}},
        {6, {ioctl, tcp, scopes}},
        {11, {ioctl, tcp, scopes}},  // newer rights would deny what this program was never tested without
    };
    for (const auto& c : cases) EXPECT_EQ(handledRights(c.abi), c.rights) << "ABI " << c.abi;
    // Truncating is only handled from ABI 3 on; before, it cannot be denied.
    for (const int abi : {1, 6}) {
        // Under ABI 1 the truncate bit is not handled, so it has to be missing from the overlap
        // with the write rights.
        const std::uint64_t write = abi < 3 ? kWriteRights & ~LANDLOCK_ACCESS_FS_TRUNCATE : kWriteRights;
        EXPECT_EQ(handledRights(abi).fs & kReadRights, kReadRights) << abi;
        EXPECT_EQ(handledRights(abi).fs & kWriteRights, write) << abi;
    }
}

// Only the last character decides: "x/y\/" ends in a slash and comes back unchanged, while "a\b\"
// is a single name without a slash, so its holder is ".".
TEST(SubfolderHolder, IsTheOutputFolderOrBesideItForATrailingBackslash) {
    const std::pair<std::string, std::string> cases[] = {
        {"BWAV-Output/", "BWAV-Output/"},
        {"/", "/"},
        {"a//", "a//"},
        {"out\\", "."},
        {"a/out\\", "a"},
        {"/out\\", "/"},
        {"\\", "."},
        {"a\\b\\", "."},
        {"a/\\", "a"},
        {"x/y\\/", "x/y\\/"},
    };
    for (const auto& [base, holder] : cases) EXPECT_EQ(subfolderHolder(base), holder) << base;
}

// Dots are not resolved: "a/../b/" gives "a/..", and ".." is cut off like any other name.
TEST(ParentFolder, CutsTheLastElementOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"out/", "."}, {"out", "."}, {"a/b/", "a"}, {"a//b//", "a"},     {"/out/", "/"}, {"/", "/"},
        {"//", "/"},   {".", "."},   {"", "."},     {"a/../b/", "a/.."}, {"/a/b", "/a"}, {"a/..", "a"},
    };
    for (const auto& [folder, parent] : cases) EXPECT_EQ(parentFolder(folder), parent) << folder;
}

TEST(PlanWriteSteps, AFolderStillToBeMadeTakesItsParentFirst) {
    EXPECT_EQ(planWriteSteps("a/out/", true), (WriteSteps{"a/out/", ""}));
    // The parent comes without its trailing slash; the second step keeps the folder as typed.
    EXPECT_EQ(planWriteSteps("a/out/", false), (WriteSteps{"a", "a/out/"}));
    EXPECT_EQ(planWriteSteps("out/", false), (WriteSteps{".", "out/"}));
}

}  // namespace
}  // namespace soundpeel
