#include "batch_driver.h"

#include <gtest/gtest.h>

#include <sstream>

#include "bars_builder.h"
#include "fake_platform.h"

namespace soundpeel {
namespace {

using fixture::Bytes;

const std::string kSpliter(40, '-');
const std::string kProgressEnd = std::string(40, ' ') + "\r";

struct DriverRun {
    std::string report;
    ExitStatus status;
};

DriverRun run(FakePlatform& platform, const std::vector<const char*>& args) {
    std::ostringstream out;
    const ExitStatus status = runProgram(args, out, platform);
    return {out.str(), status};
}

std::string head(const std::string& path, std::size_t size) {
    return "BARS file to be processed: " + path + "\n" + kSpliter + "(1/1)" + kSpliter + "\nProcessing BARS file " +
           path + " size: " + std::to_string(size) + "\n";
}

// Buffers are reused between archives: what a read leaves out must be
// zeros, not the bytes of a larger archive before it.
TEST(BatchDriver, WhatAReadLeavesOutAfterLargerArchivesIsZeros) {
    const fixture::Archive large = fixture::buildArchive({{"a", 400}, {"b", 400}}, 1);
    const fixture::Archive small = fixture::buildArchive({{"a", 64}, {"b", 400}}, 2);
    const std::size_t kept = small.slices[1].offset + 10;
    for (const bool ioError : {false, true}) {
        FakePlatform platform;
        platform.addFolder("in");
        platform.addFile("in/1.bars", large.bytes);
        platform.addFile("in/2.bars", large.bytes);
        platform.addFile("in/3.bars", small.bytes);
        if (ioError)
            platform.failCallOn(FakePlatform::Call::read, "in/3.bars", std::make_error_code(std::errc::io_error));
        else
            platform.cutReads("in/3.bars", kept);
        const DriverRun r = run(platform, {"in", "out"});
        EXPECT_EQ(r.status, ExitStatus::success);
        const std::string third = r.report.substr(r.report.find("(3/3)"));
        EXPECT_TRUE(third.starts_with("(3/3)" + kSpliter + "\nProcessing BARS file in/3.bars size: " +
                                      std::to_string(small.bytes.size()) + "\nRead file failed.\n"))
            << third;
        if (ioError) {
            // Nothing was read, so not a single tag is left.
            EXPECT_NE(third.find("Total count: 0."), std::string::npos) << third;
        } else {
            EXPECT_EQ(platform.file("out/3/a.bwav"), small.slice(0));
            EXPECT_EQ(platform.file("out/3/b.bwav"), small.slice(1).substr(0, 10) + std::string(390, '\0'));
        }
    }
}

TEST(BatchDriver, AFolderThatCannotBeMadeEndsTheRunWith253AfterItsLine) {
    for (const int nth : {0, 1}) {
        FakePlatform platform;
        platform.addFile("a.bars", fixture::buildArchive({{"n"}}).bytes);
        platform.failCall(FakePlatform::Call::makeFolder, nth, std::make_error_code(std::errc::read_only_file_system));
        const DriverRun r = run(platform, {"a.bars", "out"});
        EXPECT_EQ(r.status, ExitStatus::folderUnavailable);
        EXPECT_TRUE(r.report.ends_with(nth == 0 ? "Writing bwav files to out/\nFailed to create directory: out/\n"
                                                : "Output subdirectory: a/\nFailed to create directory: out/a/\n"))
            << r.report;
    }
}

TEST(BatchDriver, AnArchiveThatCannotBeOpenedEndsTheRunWith254) {
    FakePlatform platform;
    platform.addFile("a.bars", "");
    platform.failCall(FakePlatform::Call::openArchive, 0, std::make_error_code(std::errc::permission_denied));
    const DriverRun r = run(platform, {"a.bars"});
    EXPECT_EQ(r.report, "BARS file to be processed: a.bars\nFailed to open BARS file a.bars\n");
    EXPECT_EQ(r.status, ExitStatus::archiveUnreadable);
}

// With VERBOSE, the scan shows every tag in the order of the positions and
// the writing one line per slice, each followed by its failure line.
TEST(BatchDriver, VerboseShowsProgressLinesInOrder) {
    const std::string bytes = Bytes(400)
                                  .put(8, "AMTA")
                                  .putByte(80, 1)
                                  .put(88, std::string("jump\0", 5))
                                  .put(100, "AMTA")
                                  .put(172, std::string("jump\0", 5))
                                  .put(200, "BWAV")
                                  .put(320, "BWAV")
                                  .str();
    FakePlatform platform;
    platform.addFile("w.bars", bytes);
    platform.failCallOn(FakePlatform::Call::write, "BWAV-Output/w/jump.bwav",
                        std::make_error_code(std::errc::no_space_on_device));
    VERBOSE = true;
    const DriverRun r = run(platform, {"w.bars"});
    VERBOSE = false;
    EXPECT_EQ(r.report, head("w.bars", 400) + "Found AMTA tag at offset 0x8 Name: jump" + kProgressEnd +
                            "Found AMTA tag at offset 0x64 Name: jump-1" + kProgressEnd + "Found BWAV at offset 0xc8" +
                            kProgressEnd + "Found BWAV at offset 0x140" + kProgressEnd +
                            "\nFound all BWAV files. Total count: 2. Writing bwav files to BWAV-Output/\n"
                            "Output subdirectory: w/\n"
                            "(1/2) Writing jump.bwav from offset 0xc8" +
                            kProgressEnd + "Write bwav failed. Count: 0 Offset: 0xc8\n" +
                            "(2/2) Writing jump-1.bwav from offset 0x140" + kProgressEnd + kSpliter + kSpliter +
                            "\nDone! Processed 1 BARS files and generated 1 BWAV files in total.\n");
}

}  // namespace
}  // namespace soundpeel
