/*
 * Runs the program with different arguments and checks how it reads them: as a request for help,
 * an input file or folder, or an output folder. The checks rest on the printed text, the exit
 * status and what is left in the temporary folder. Status 255 stands for missing arguments and 254
 * for an input that cannot be opened or listed.
 */
#include <set>
#include <sstream>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using CommandLine = Soundpeel;
using CommandLineAsNobody = SoundpeelAsNobody;

TEST_F(CommandLine, NoArgumentShowsUsageWithStatus255) {
    const RunResult r = run({});
    EXPECT_EQ(r.out, "Missing file arguments!\n" + kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(tree().empty());
}

TEST_F(CommandLine, OnlyALoneDashHAsksForHelp) {
    const RunResult help = run({"-h"});
    EXPECT_EQ(help.out, kUsage);
    EXPECT_EQ(help.status, 0);
    // Anything else is an input path, here one that names nothing.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h", "out"}, {"-H"}, {"--help"}, {"-h "}}) {
        const RunResult r = run(args);
        // Only the first argument is taken as the input, so {"-h", "out"} fails on a file named -h
        // and never creates out.
        EXPECT_EQ(r.out, "BARS file to be processed: " + args[0] + "\nFailed to open BARS file " + args[0] + "\n");
        EXPECT_EQ(r.status, 254);
    }
    EXPECT_TRUE(tree().empty());
}

// Splits a report into lines, each with its newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(CommandLine, AFolderListsItsRegularBarsFilesInListingOrder) {
    stdfs::create_directories(tmp / "music/old.bars");
    for (const char* name : {"b.bars", "A.BARS", "notes.txt", ".bars", "x.bars.bak", "xbars"})
        writeArchive(std::string("music/") + name, {{"n"}});
    stdfs::create_symlink("b.bars", tmp / "music/link.bars");
    stdfs::create_symlink("missing", tmp / "music/dead.bars");
    stdfs::create_directory_symlink("old.bars", tmp / "music/dir.bars");

    std::vector<std::string> expected;
    // The suffix must be lower case and include the dot, which rules out A.BARS and xbars, though
    // .bars alone is enough. Links are followed: link.bars leads to a regular file and counts,
    // while dead.bars leads nowhere and dir.bars to a folder.
    for (const std::string& name : listingOrder(tmp / "music"))
        if (name == "b.bars" || name == "link.bars" || name == ".bars") expected.push_back(name);

    for (const std::string& typed : {std::string("music"), std::string("music/")}) {
        // The lengths 5 and 6 give each spelling its own output folder, out-5 and out-6.
        const RunResult r = run({typed, "out-" + std::to_string(typed.size())});
        const std::vector<std::string> got = lines(r.out);
        ASSERT_GE(got.size(), 4u);
        EXPECT_EQ(got[0], "BARS file to be processed in directory " + typed + ":");
        // The header repeats the argument as typed, but the entries have a single slash either
        // way.
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[1 + i], "music/" + expected[i]);
        EXPECT_EQ(got[4].substr(0, kSpliter.size()), kSpliter) << "no further entry line";
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(CommandLine, AFolderWithoutArchivesEndsWithTheSummaryAndMakesNothing) {
    stdfs::create_directory(tmp / "empty");
    const RunResult r = run({"empty"});
    EXPECT_EQ(r.out, "BARS file to be processed in directory empty:\n" + summary(0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(), (std::map<std::string, std::string>{{"empty", "<dir>"}}));
}

TEST_F(CommandLineAsNobody, AFolderThatCannotBeListedEndsWith254) {
    stdfs::create_directory(tmp / "locked");
    writeArchive("locked/a.bars", {{"n"}});
    // Others may pass through the folder but not read it, so it is still recognised as a folder
    // and only the listing fails.
    stdfs::permissions(tmp / "locked", stdfs::perms::owner_all | stdfs::perms::others_exec);
    const RunResult r = run({"locked"}, asNobody());
    EXPECT_EQ(r.out, "BARS file to be processed in directory locked:\nFailed to read directory: locked\n");
    EXPECT_EQ(r.status, 254);
}

TEST_F(CommandLine, TheOutputFolderArgumentGetsASeparatorUnlessItHasOne) {
    writeArchive("a.bars", {{"n"}});
    // A trailing backslash counts as a separator too, so nothing is added, although on Linux it is
    // an ordinary character and the folder's name really ends in it. An empty argument selects the
    // default folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out", "out/"}, {"slash/", "slash/"}, {"back\\", "back\\"}, {"", "BWAV-Output/"}};
    for (const auto& [argument, base] : cases) {
        const RunResult r = run({"a.bars", argument, "ignored", "also ignored"});
        EXPECT_NE(r.out.find(". Writing bwav files to " + base + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(stdfs::is_directory(tmp / base)) << base;
    }
    EXPECT_EQ(run({"a.bars"}).status, 0);
    // The case with the empty argument has already written n.bwav to the default folder, so this
    // run has to write n-1.bwav.
    EXPECT_TRUE(stdfs::is_regular_file(tmp / "BWAV-Output/a/n-1.bwav")) << "the default, used a second time";
}

}  // namespace
}  // namespace soundpeel::testing
