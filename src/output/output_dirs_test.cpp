/*
 * Runs the folder helpers against a real file system, each folder test inside its own temporary
 * directory, checking both the returned bool and the text collected in a string stream. One test
 * calls Boost directly, to pin what createDirIfNotExist relies on when another process wins the
 * race. The subfolder names come from text alone, so their test needs no disk.
 */
#include "output_dirs.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <filesystem>
#include <sstream>

#include "bars_builder.h"
#include "temp_dir.h"

namespace soundpeel {
namespace {

using testing::TempDir;

TEST(CreateDirIfNotExist, MakesOneLevelOrFindsWhatIsThere) {
    TempDir tmp;
    std::ostringstream report;
    EXPECT_TRUE(createDirIfNotExist(tmp / "made/", report));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "made"));
    EXPECT_TRUE(createDirIfNotExist(tmp / "made/", report)) << "an existing folder is used again";
    fixture::writeFile(tmp / "file", "x");
    EXPECT_TRUE(createDirIfNotExist(tmp / "file", report)) << "anything at a path without '/' counts";
    EXPECT_EQ(report.str(), "");
}

TEST(CreateDirIfNotExist, PrintsTheFailureLineWithThePathAsGiven) {
    TempDir tmp;
    fixture::writeFile(tmp / "file", "x");
    std::filesystem::create_directory_symlink(tmp / "nowhere", tmp / "dangling");
    // "a/b/c/" lacks its parents, "file/" asks for a folder where a plain file is, and "dangling/"
    // goes through a link whose target is missing.
    for (const std::string& path : {tmp / "a/b/c/", tmp / "file/", tmp / "dangling/"}) {
        std::ostringstream report;
        EXPECT_FALSE(createDirIfNotExist(path, report));
        EXPECT_EQ(report.str(), "Failed to create directory: " + path + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "nowhere"));
}

// A folder made by another run between the test and the creation is a
// success; this is the library behaviour that relies on.
TEST(CreateDirIfNotExist, AFolderMadeMeanwhileIsNoError) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "raced");
    boost::system::error_code ec;
    // False only means that nothing new was made; createDirIfNotExist looks at ec alone, so this
    // counts as success.
    EXPECT_FALSE(boost::filesystem::create_directory(tmp / "raced/", ec));
    EXPECT_FALSE(ec);
}

TEST(ArchiveSubfolder, DropsTheLastFiveBytesOfTheFileName) {
    // "a.wav" is exactly five bytes, so nothing but the slash is left.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"music/Voice.bars", "Voice/"},
        {"Voice.bars", "Voice/"},
        {"music.ogg", "musi/"},
        {"abc", "abc/"},
        {"a.wav", "/"},
        {"dir/.bars", "/"},
        {"..bars", "./"},
        {"...bars", "./"},
        {"a/b/....bars", ".../"},
        {"\xe2\x82\xac\xe2\x82\xac", "\xe2/"},
    };
    for (const auto& [barsFile, expected] : cases) EXPECT_EQ(archiveSubfolder(barsFile), expected) << barsFile;
}

}  // namespace
}  // namespace soundpeel
