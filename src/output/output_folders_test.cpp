/*
 * Tests the folder helpers that reach the disk through a Platform. PosixPlatform with a temporary
 * directory shows what a real file system answers, while FakePlatform lets a test count calls or
 * make one fail. The helpers return an error code, which converts to true when it holds an error,
 * so EXPECT_FALSE here means success.
 */
#include "output/output_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bars_builder.h"
#include "fake_platform.h"
#include "platform/posix_platform.h"
#include "temp_dir.h"

namespace soundpeel {
namespace {

using testing::TempDir;

TEST(CreateDirIfNotExist, MakesOneLevelOrFindsWhatIsThere) {
    TempDir tmp;
    PosixPlatform platform;
    EXPECT_FALSE(createDirIfNotExist(platform, tmp / "made/"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "made"));
    EXPECT_FALSE(createDirIfNotExist(platform, tmp / "made/")) << "an existing folder is used again";
    fixture::writeFile(tmp / "file", "x");
    EXPECT_FALSE(createDirIfNotExist(platform, tmp / "file")) << "anything at a path without '/' counts";
}

TEST(CreateDirIfNotExist, FailsWhereNoFolderCanBeHadAndMakesNothing) {
    TempDir tmp;
    PosixPlatform platform;
    fixture::writeFile(tmp / "file", "x");
    std::filesystem::create_directory_symlink(tmp / "nowhere", tmp / "dangling");
    for (const std::string& path : {tmp / "a/b/c/", tmp / "file/", tmp / "dangling/"})
        EXPECT_TRUE(createDirIfNotExist(platform, path)) << path;
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "nowhere"));
}

// A folder made by another run between the test and the creation is a
// success.
TEST(CreateDirIfNotExist, AFolderMadeMeanwhileIsNoError) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "raced");
    // Calls makeFolder alone, as createDirIfNotExist does once exists has found nothing. Its
    // result is passed on unchanged, so an error here would turn a lost race into a failure.
    EXPECT_FALSE(PosixPlatform().makeFolder(tmp / "raced/"));
}

TEST(CreateDirIfNotExist, AFailedExistenceTestIsAFailure) {
    FakePlatform platform;
    // The first exists call fails, and its error must come back before makeFolder is reached.
    platform.failCall(FakePlatform::Call::exists, 0, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(createDirIfNotExist(platform, "out/"), std::errc::permission_denied);
    EXPECT_FALSE(platform.hasFolder("out"));
}

// Made with the one call where nothing is there; what is there is looked at
// as createDirIfNotExist looks at it, a failed look included.
TEST(CreateDirLikelyMissing, GivesWhatCreateDirIfNotExistGives) {
    FakePlatform platform;
    int tests = 0;
    platform.onCall(FakePlatform::Call::exists, [&](int) { ++tests; });
    EXPECT_FALSE(createDirLikelyMissing(platform, "new/"));
    EXPECT_EQ(tests, 0) << "a folder made at once is not looked for";
    EXPECT_TRUE(platform.hasFolder("new"));
    EXPECT_FALSE(createDirLikelyMissing(platform, "new/")) << "an existing folder is used again";
    platform.addFile("file", "x");
    EXPECT_FALSE(createDirLikelyMissing(platform, "file")) << "anything at a path without '/' counts";
    // The first makeFolder's file_exists only leads on to createDirIfNotExist; the error returned
    // here is that of its own makeFolder, after exists finds nothing under the name with the
    // slash.
    EXPECT_EQ(createDirLikelyMissing(platform, "file/"), std::errc::file_exists);
    // Calls count from 0, so the number of exists calls so far is the index of the next one.
    platform.failCall(FakePlatform::Call::exists, tests, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(createDirLikelyMissing(platform, "file"), std::errc::permission_denied);
}

TEST(ArchiveSubfolder, DropsTheLastFiveBytesOfTheFileName) {
    // Only a remainder of exactly ".." is replaced: "...bars" leaves ".." and gives "./", while
    // "....bars" leaves "...", an ordinary name.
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
