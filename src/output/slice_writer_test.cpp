#include "slice_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "bars_builder.h"
#include "temp_dir.h"

namespace soundpeel {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

std::vector<EntryName> named(const std::vector<std::string_view>& names) {
    std::vector<EntryName> out;
    for (std::string_view n : names) out.push_back(EntryName{n});
    return out;
}

TEST(PadAudioNames, FillsUpWithExtraNamesOnce) {
    const std::vector<std::int64_t> five = {0, 4, 8, 12, 16};
    std::vector<EntryName> names = named({"a"});
    std::ostringstream report;
    padAudioNames(five, names, report);
    EXPECT_EQ(report.str(), "BWAV names count is not the same as BWAV counts!\n");
    std::vector<std::string> texts;
    for (const EntryName& n : names) texts.push_back(n.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "extra_1", "extra_2", "extra_3", "extra_4"}));

    std::vector<EntryName> more = named({"a", "b", "c"});
    std::ostringstream quiet;
    padAudioNames({0, 4}, more, quiet);
    EXPECT_EQ(quiet.str(), "");
    EXPECT_EQ(more.size(), 3u);
}

// Writes one slice per name into a fresh subfolder holding `existing` and
// returns the names of the files that appeared.
struct WriteCase {
    const char* what;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }
    std::vector<std::string> existingFiles;
    std::vector<std::string> existingFolders;
    std::vector<std::string_view> names;
    std::vector<std::string> written;  // in slice order
};

class Numbering : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Numbering, PicksTheFirstFreeNameAndOverwritesNothing) {
    const WriteCase& c = GetParam();
    TempDir tmp;
    stdfs::create_directory(tmp / "out");
    for (const std::string& f : c.existingFiles) fixture::writeFile(tmp / ("out/" + f), "old");
    for (const std::string& d : c.existingFolders) stdfs::create_directory(tmp / ("out/" + d));

    std::string archive;
    std::vector<std::int64_t> offsets;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        offsets.push_back(static_cast<std::int64_t>(archive.size()));
        archive += "BWAV" + std::to_string(i);
        archive.resize((archive.size() + 3) / 4 * 4, '.');
    }
    std::int32_t total = 0;
    std::ostringstream report;
    writeBWAVFiles(archive, offsets, named(c.names), tmp / "", "out/", total, report);

    EXPECT_EQ(report.str(), "") << c.what;
    EXPECT_EQ(total, static_cast<std::int32_t>(c.names.size()));
    for (std::size_t i = 0; i < c.written.size(); ++i) {
        const std::size_t end = i + 1 < offsets.size() ? static_cast<std::size_t>(offsets[i + 1]) : archive.size();
        const auto offset = static_cast<std::size_t>(offsets[i]);
        EXPECT_EQ(fixture::readFile(tmp / ("out/" + c.written[i])), archive.substr(offset, end - offset))
            << c.what << ": " << c.written[i];
    }
    for (const std::string& f : c.existingFiles) {
        EXPECT_EQ(fixture::readFile(tmp / ("out/" + f)), "old") << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Numbering,
    ::testing::Values(
        WriteCase{"plain", {}, {}, {"a", "b"}, {"a.bwav", "b.bwav"}},
        WriteCase{"a gap is filled first", {"a.bwav", "a-2.bwav"}, {}, {"a"}, {"a-1.bwav"}},
        WriteCase{"no gap", {"a.bwav", "a-1.bwav", "a-2.bwav"}, {}, {"a"}, {"a-3.bwav"}},
        WriteCase{"a folder counts as taken", {}, {"a.bwav"}, {"a"}, {"a-1.bwav"}},
        WriteCase{
            "separators become underscores", {}, {}, {"a/b", "a_b", "..\\x"}, {"a_b.bwav", "a_b-1.bwav", ".._x.bwav"}},
        WriteCase{"empty name", {".bwav"}, {}, {""}, {"-1.bwav"}},
        WriteCase{"many slices on one file name",
                  {},
                  {},
                  {"x/", "x\\", "x_", "x/", "x\\"},
                  {"x_.bwav", "x_-1.bwav", "x_-2.bwav", "x_-3.bwav", "x_-4.bwav"}}));

TEST(WriteBWAVFiles, AGeneratedNameMeetingAnArchiveNameIsNumbered) {
    TempDir tmp;
    stdfs::create_directory(tmp / "out");
    std::vector<EntryName> names = named({"extra_1"});
    std::ostringstream report;
    padAudioNames({0, 8}, names, report);
    std::int32_t total = 0;
    const std::string archive = "BWAV0000BWAV1111";
    writeBWAVFiles(archive, {0, 8}, names, tmp / "", "out/", total, report);
    EXPECT_EQ(fixture::readFile(tmp / "out/extra_1.bwav"), "BWAV0000");
    EXPECT_EQ(fixture::readFile(tmp / "out/extra_1-1.bwav"), "BWAV1111");
}

TEST(WriteBWAVFiles, LinksAtTheNameAreTakenAndNeverWrittenThrough) {
    TempDir tmp;
    stdfs::create_directory(tmp / "out");
    stdfs::create_symlink(tmp / "target", tmp / "out/a.bwav");
    stdfs::create_symlink("b.bwav", tmp / "out/b.bwav");  // a loop
    std::int32_t total = 0;
    std::ostringstream report;
    const std::string archive = "BWAV0000BWAV1111";
    writeBWAVFiles(archive, {0, 8}, named({"a", "b"}), tmp / "", "out/", total, report);
    EXPECT_EQ(report.str(), "");
    EXPECT_EQ(total, 2);
    EXPECT_FALSE(stdfs::exists(tmp / "target"));
    EXPECT_TRUE(stdfs::is_regular_file(tmp / "out/a-1.bwav"));
    EXPECT_TRUE(stdfs::is_regular_file(tmp / "out/b-1.bwav"));
}

TEST(WriteBWAVFiles, ReportsEachFailedSliceByIndexAndHexOffset) {
    TempDir tmp;
    stdfs::create_directory(tmp / "out");
    std::string archive(420, '.');
    archive.replace(0, 4, "BWAV");
    archive.replace(416, 4, "BWAV");
    const std::string tooLong(300, 'n');  // more than a file name may hold
    std::int32_t total = 5;
    std::ostringstream report;
    writeBWAVFiles(archive, {0, 416}, named({"ok", tooLong}), tmp / "", "out/", total, report);
    EXPECT_EQ(report.str(), "Write bwav failed. Count: 1 Offset: 0x1a0\n");
    EXPECT_EQ(total, 6);

    std::ostringstream missing;
    writeBWAVFiles(archive, {0}, named({"a"}), tmp / "", "gone/", total, missing);
    EXPECT_EQ(missing.str(), "Write bwav failed. Count: 0 Offset: 0x0\n");
}

TEST(WriteBWAVFiles, ShowsAProgressLinePerSlice) {
    TempDir tmp;
    stdfs::create_directory(tmp / "out");
    std::string archive(200, '.');
    std::int32_t total = 0;
    std::ostringstream report, progress;
    writeBWAVFiles(archive, {64, 100, 140}, named({"a", "a/b", "c"}), tmp / "", "out/", total, report, &progress);
    const std::string end(40, ' ');
    EXPECT_EQ(progress.str(), "(1/3) Writing a.bwav from offset 0x40" + end +
                                  "\r(2/3) Writing a_b.bwav from offset 0x64" + end +
                                  "\r(3/3) Writing c.bwav from offset 0x8c" + end + "\r");
}

}  // namespace
}  // namespace soundpeel
