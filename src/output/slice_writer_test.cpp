#include "output/slice_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "bars_builder.h"
#include "bytes_archive.h"
#include "fake_platform.h"
#include "held_bytes.h"
#include "platform/posix_platform.h"
#include "temp_dir.h"

namespace soundpeel {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

// Entry names as the scan gives them: where their bytes lie in the archive.
// `write` puts `bytes` before the slices.
struct Names {
    std::string bytes;
    std::vector<EntryName> list;
};

Names named(const std::vector<std::string_view>& names) {
    Names out;
    for (std::string_view n : names) {
        EntryName name;
        name.at = static_cast<std::int64_t>(out.bytes.size());
        name.length = static_cast<std::uint16_t>(n.size());
        name.seen = EntryName::seenOf(n);
        out.bytes += n;
        out.list.push_back(name);
    }
    return out;
}

std::vector<Slice> slicesOf(const std::vector<std::int64_t>& offsets, const std::vector<EntryName>& names) {
    std::vector<Slice> slices;
    for (std::size_t i = 0; i < offsets.size(); ++i) slices.push_back({offsets[i], names[i]});
    return slices;
}

// A writing of slices: from `archive`, which follows the names' bytes, at
// `offsets` in it, into base + outputDir; on the calling thread alone, or
// with `writers`; from an archive that the scan saw at `scannedSize` bytes,
// when that is given.
struct WriteRun {
    std::string_view archive{};
    std::vector<std::int64_t> offsets{};
    Names names{};
    std::string base{};
    std::string outputDir = "out/";
    WorkerPool* writers = nullptr;
    std::int64_t scannedSize = -1;
    const Stop* stop = nullptr;
    // Where the scan found the file end early, when that is given.
    std::int64_t readableSize = -1;
};

std::vector<std::error_code> write(Platform& platform, WriteRun run) {
    const auto before = static_cast<std::int64_t>(run.names.bytes.size());
    for (std::int64_t& offset : run.offsets) offset += before;
    const std::vector<Slice> slices = slicesOf(run.offsets, run.names.list);
    const std::string bytes = run.names.bytes + std::string(run.archive);
    const fixture::BytesArchive file(bytes);
    ArchiveImage image(file);
    if (run.scannedSize >= 0) image.size = image.readable = before + run.scannedSize;
    if (run.readableSize >= 0) image.readable = before + run.readableSize;
    WorkerPool noThreads(0);
    WorkerPool& writers = run.writers ? *run.writers : noThreads;
    ReadBuffers buffers(writers.size());
    ScanResult found;
    found.slices = slices;
    found.readable = image.readable;
    const ArchiveSlices archiveSlices{image, found, buffers, WorkerPool::kCallerThread};
    const Stop never;
    BWAVWrites writes =
        writeBWAVFiles(platform, archiveSlices, run.base, run.outputDir, 0, run.stop ? *run.stop : never, writers);
    return writes.finish();
}

std::size_t failures(const std::vector<std::error_code>& outcomes) {
    return static_cast<std::size_t>(std::count_if(outcomes.begin(), outcomes.end(), [](auto ec) { return !!ec; }));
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
    PosixPlatform platform;
    EXPECT_EQ(
        failures(write(platform, {.archive = archive, .offsets = offsets, .names = named(c.names), .base = tmp / ""})),
        0u)
        << c.what;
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

// Files made on a worker through another thread's buffers would take that
// thread's bytes from under it: the names and the slices are read through
// the given thread's own.
TEST(WriteBWAVFiles, ReadsThroughTheBuffersOfTheThreadItIsGivenAlone) {
    FakePlatform platform;
    platform.addFolder("out");
    const Names names = named({"a", "b"});
    const std::string bytes = names.bytes + "BWAV0000BWAV1111";
    const fixture::BytesArchive file(bytes);
    const ArchiveImage image(file);
    ScanResult found;
    found.slices = slicesOf({2, 10}, names.list);
    found.readable = image.readable;
    ReadBuffers buffers(2);
    const Stop never;
    WorkerPool noThreads(0);
    const std::vector<std::error_code> outcomes =
        writeBWAVFiles(platform, {image, found, buffers, 1}, "", "out/", 0, never, noThreads).finish();
    EXPECT_EQ(outcomes, std::vector<std::error_code>(2));
    EXPECT_EQ(platform.file("out/b.bwav"), "BWAV1111");
    const auto holdsAny = [&](const ReadBuffer& buffer) { return fixture::holdsAnyByteOf(buffer, image); };
    EXPECT_TRUE(holdsAny(buffers.forThread(1)));
    EXPECT_TRUE(holdsAny(buffers.namesForThread(1)));
    for (const std::size_t other : {0, 2}) {
        EXPECT_FALSE(holdsAny(buffers.forThread(other))) << other;
        EXPECT_FALSE(holdsAny(buffers.namesForThread(other))) << other;
    }
}

TEST(WriteBWAVFiles, AGeneratedNameMeetingAnArchiveNameIsNumbered) {
    TempDir tmp;
    stdfs::create_directory(tmp / "out");
    PosixPlatform platform;
    Names names = named({"extra_1"});
    names.list.push_back(generatedName(1));
    write(platform, {.archive = "BWAV0000BWAV1111", .offsets = {0, 8}, .names = names, .base = tmp / ""});
    EXPECT_EQ(fixture::readFile(tmp / "out/extra_1.bwav"), "BWAV0000");
    EXPECT_EQ(fixture::readFile(tmp / "out/extra_1-1.bwav"), "BWAV1111");
}

TEST(WriteBWAVFiles, LinksAtTheNameAreTakenAndNeverWrittenThrough) {
    TempDir tmp;
    stdfs::create_directory(tmp / "out");
    stdfs::create_symlink(tmp / "target", tmp / "out/a.bwav");
    stdfs::create_symlink("b.bwav", tmp / "out/b.bwav");  // a loop
    PosixPlatform platform;
    EXPECT_EQ(failures(write(
                  platform,
                  {.archive = "BWAV0000BWAV1111", .offsets = {0, 8}, .names = named({"a", "b"}), .base = tmp / ""})),
              0u);
    EXPECT_FALSE(stdfs::exists(tmp / "target"));
    EXPECT_TRUE(stdfs::is_regular_file(tmp / "out/a-1.bwav"));
    EXPECT_TRUE(stdfs::is_regular_file(tmp / "out/b-1.bwav"));
}

TEST(WriteBWAVFiles, ANameTooLongOrAMissingFolderFailsItsSlicesOnly) {
    TempDir tmp;
    stdfs::create_directory(tmp / "out");
    const std::string tooLong(300, 'n');  // more than a file name may hold
    PosixPlatform platform;
    const auto outcomes =
        write(platform,
              {.archive = "BWAV0000BWAV1111", .offsets = {0, 8}, .names = named({"ok", tooLong}), .base = tmp / ""});
    EXPECT_FALSE(outcomes[0]);
    EXPECT_EQ(outcomes[1], std::errc::filename_too_long);
    EXPECT_EQ(fixture::readFile(tmp / "out/ok.bwav"), "BWAV0000");

    EXPECT_EQ(failures(write(platform, {.archive = "BWAV0000BWAV1111",
                                        .offsets = {0, 8},
                                        .names = named({"a", "b"}),
                                        .base = tmp / "",
                                        .outputDir = "gone/"})),
              2u);
}

// A failed create, write or close of a piece's file fails that slice only:
// the others are written in full, also when the writing is spread over
// threads.
TEST(WriteBWAVFiles, EveryFailingCallFailsItsSliceAndTheOthersGoOn) {
    const std::error_code ioError = std::make_error_code(std::errc::io_error);
    WorkerPool pool(3);
    for (WorkerPool* writers : {static_cast<WorkerPool*>(nullptr), &pool}) {
        for (const auto call : {FakePlatform::Call::createFile, FakePlatform::Call::write, FakePlatform::Call::close}) {
            FakePlatform platform;
            platform.addFolder("out");
            platform.failCallOn(call, "out/b.bwav", ioError);
            const auto outcomes = write(platform, {.archive = "BWAV0000BWAV1111BWAV2222",
                                                   .offsets = {0, 8, 16},
                                                   .names = named({"a", "b", "c"}),

                                                   .writers = writers});
            EXPECT_EQ(outcomes, (std::vector<std::error_code>{{}, ioError, {}})) << static_cast<int>(call);
            EXPECT_EQ(platform.file("out/a.bwav"), "BWAV0000");
            EXPECT_EQ(platform.file("out/c.bwav"), "BWAV2222");
        }
    }
}

// With files in flight a create that finds no descriptor left waits for
// them and tries once more; on one thread nothing is in flight to wait for.
TEST(WriteBWAVFiles, ACreateOutOfDescriptorsTriesAgainOnlyWhenFilesAreInFlight) {
    WorkerPool pool(3);
    for (const std::errc error : {std::errc::too_many_files_open, std::errc::too_many_files_open_in_system}) {
        for (WorkerPool* writers : {static_cast<WorkerPool*>(nullptr), &pool}) {
            FakePlatform platform;
            platform.addFolder("out");
            platform.failCall(FakePlatform::Call::createFile, 1, std::make_error_code(error));
            const auto outcomes = write(platform, {.archive = "BWAV0000BWAV1111BWAV2222",
                                                   .offsets = {0, 8, 16},
                                                   .names = named({"a", "b", "c"}),

                                                   .writers = writers});
            const std::error_code expected = writers ? std::error_code() : std::make_error_code(error);
            EXPECT_EQ(outcomes, (std::vector<std::error_code>{{}, expected, {}}));
            EXPECT_EQ(platform.file("out/b.bwav"), writers ? std::optional<std::string>("BWAV1111") : std::nullopt);
        }
    }
}

// The slices are copied from a second reading of the archive: those that the
// file no longer gives in full (it shrank since the scan) fail, and what
// reached their files stays.
TEST(WriteBWAVFiles, SlicesTheFileNoLongerGivesInFullFailWithWhatReachedThem) {
    const std::error_code ioError = std::make_error_code(std::errc::io_error);
    WorkerPool pool(3);
    for (WorkerPool* writers : {static_cast<WorkerPool*>(nullptr), &pool}) {
        FakePlatform platform;
        platform.addFolder("out");
        const auto outcomes = write(platform, {.archive = "BWAV0000BWAV",
                                               .offsets = {0, 8, 16},
                                               .names = named({"a", "b", "c"}),

                                               .writers = writers,
                                               .scannedSize = 24});
        EXPECT_EQ(outcomes, (std::vector<std::error_code>{{}, ioError, ioError}));
        EXPECT_EQ(platform.file("out/a.bwav"), "BWAV0000");
        EXPECT_EQ(platform.file("out/b.bwav"), "BWAV");
        EXPECT_EQ(platform.file("out/c.bwav"), "");
    }
}

// Large slices are copied by the kernel. Wherever it stops copying (it
// cannot at all, or gives up within a slice), the rest is read and written:
// the files are the same, whole, or held to what the scan saw (zeros past
// it), or holding what reached them where the file gives less than it did.
TEST(WriteBWAVFiles, LargeSlicesAreTheSameWhereverTheKernelStopsCopying) {
    const std::error_code ioError = std::make_error_code(std::errc::io_error);
    const std::string first = "BWAV" + std::string(40000, 'a'), second = "BWAV" + std::string(30000, 'b');
    const auto size = static_cast<std::int64_t>(first.size() + second.size());
    struct Case {
        const char* what;
        std::int64_t scannedSize, readableSize;
        std::string secondFile;
        std::error_code secondOutcome;
    };
    const std::vector<Case> cases = {
        {"whole", -1, -1, second, {}},
        {"the scan saw the file end early", size + 20000, size, second + std::string(20000, '\0'), {}},
        {"the file gives less than the scan saw", size + 20000, -1, second, ioError},
    };
    WorkerPool pool(3);
    for (const Case& c : cases) {
        for (const std::size_t copies : {std::size_t{0}, std::size_t{10000}, std::size_t{45000}, SIZE_MAX}) {
            for (WorkerPool* writers : {static_cast<WorkerPool*>(nullptr), &pool}) {
                const std::string how = std::string(c.what) + ", kernel copies " + std::to_string(copies) +
                                        (writers ? ", pool" : ", one thread");
                FakePlatform platform;
                platform.addFolder("out");
                if (copies != SIZE_MAX) platform.limitKernelCopies(copies);
                const auto outcomes = write(platform, {.archive = first + second,
                                                       .offsets = {0, static_cast<std::int64_t>(first.size())},
                                                       .names = named({"a", "b"}),
                                                       .writers = writers,
                                                       .scannedSize = c.scannedSize,
                                                       .readableSize = c.readableSize});
                EXPECT_EQ(outcomes, (std::vector<std::error_code>{{}, c.secondOutcome})) << how;
                EXPECT_EQ(platform.file("out/a.bwav"), first) << how;
                EXPECT_EQ(platform.file("out/b.bwav"), c.secondFile) << how;
            }
        }
    }
}

// A stop asked while the first file is created: no more files are made, and
// the one made is written in full, on one thread and with a pool alike.
TEST(WriteBWAVFiles, AStopMakesNoMoreFilesAndFinishesTheOneMade) {
    WorkerPool pool(3);
    for (WorkerPool* writers : {static_cast<WorkerPool*>(nullptr), &pool}) {
        FakePlatform platform;
        platform.addFolder("out");
        Stop stop;
        platform.onCall(FakePlatform::Call::createFile, [&](int) { stop.noteSignal(SIGINT); });
        const auto outcomes = write(platform, {.archive = "BWAV0000BWAV1111BWAV2222",
                                               .offsets = {0, 8, 16},
                                               .names = named({"a", "b", "c"}),
                                               .writers = writers,
                                               .stop = &stop});
        EXPECT_EQ(outcomes, (std::vector<std::error_code>{{}, kNeverMade, kNeverMade}));
        EXPECT_EQ(platform.file("out/a.bwav"), "BWAV0000");
        EXPECT_FALSE(platform.file("out/b.bwav"));
        EXPECT_FALSE(platform.file("out/c.bwav"));
    }
}

// On a small disk the space goes to the files in the order they are made,
// however their writes overlap: the same slices are kept whole with a pool
// as on one thread, and a slice whose space cannot be had fails at once and
// holds nothing, while a later one that fits is still written.
TEST(WriteBWAVFiles, ASmallDiskKeepsTheSameSlicesOnOneThreadAndWithAPool) {
    const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
    const std::string archive = "BWAV" + std::string(96, 'a') + "BWAV" + std::string(96, 'b') + "BWAV" +
                                std::string(96, 'c') + "BWAV" + std::string(12, 'd');
    WorkerPool pool(3);
    for (WorkerPool* writers : {static_cast<WorkerPool*>(nullptr), &pool}) {
        FakePlatform platform;
        platform.addFolder("out");
        platform.limitSpace(216);
        const auto outcomes = write(platform, {.archive = archive,
                                               .offsets = {0, 100, 200, 300},
                                               .names = named({"a", "b", "c", "d"}),
                                               .writers = writers});
        EXPECT_EQ(outcomes, (std::vector<std::error_code>{{}, {}, full, {}}));
        EXPECT_EQ(platform.file("out/a.bwav"), archive.substr(0, 100));
        EXPECT_EQ(platform.file("out/b.bwav"), archive.substr(100, 100));
        EXPECT_EQ(platform.file("out/c.bwav"), "");
        EXPECT_EQ(platform.file("out/d.bwav"), archive.substr(300));
    }
}

// A create that failed took no number: the next slice of the same name
// tries that number again.
TEST(WriteBWAVFiles, ANumberWhoseCreateFailedIsTriedAgain) {
    const std::error_code ioError = std::make_error_code(std::errc::io_error);
    FakePlatform platform;
    platform.addFolder("out");
    // The creates: a.bwav; a.bwav (taken), a-1.bwav (fails); a.bwav, a-1.bwav.
    platform.failCall(FakePlatform::Call::createFile, 2, ioError);
    const auto outcomes = write(platform, {.archive = "BWAV0000BWAV1111BWAV2222",
                                           .offsets = {0, 8, 16},
                                           .names = named({"a", "a", "a"}),

                                           .outputDir = "out/"});
    EXPECT_EQ(outcomes, (std::vector<std::error_code>{{}, ioError, {}}));
    EXPECT_EQ(platform.file("out/a.bwav"), "BWAV0000");
    EXPECT_EQ(platform.file("out/a-1.bwav"), "BWAV2222");
    EXPECT_FALSE(platform.file("out/a-2.bwav"));
}

// Names from the archive are read again when their files are made: one the
// file no longer gives as the scan saw it (cut short, rewritten at the same
// length, or with a zero byte in it now, which would cut the file name short)
// fails its slice alone. The scan saw 28 bytes; the file gives 24.
TEST(WriteBWAVFiles, ANameTheFileNoLongerGivesFailsItsSlice) {
    const std::error_code ioError = std::make_error_code(std::errc::io_error);
    const std::string archive = std::string("BWAVnameBWAVna\0eBWAVlast", 24);
    const auto inArchive = [](std::int64_t at, std::string_view seen, std::uint64_t number = 0) {
        EntryName name;
        name.at = at;
        name.length = static_cast<std::uint16_t>(seen.size());
        name.seen = EntryName::seenOf(seen);
        name.number = number;
        return name;
    };
    WorkerPool pool(3);
    for (WorkerPool* writers : {static_cast<WorkerPool*>(nullptr), &pool}) {
        FakePlatform platform;
        platform.addFolder("out");
        const Names names{"",
                          {inArchive(4, "name"), inArchive(4, "namZ"), inArchive(12, "name"), inArchive(20, "last", 2),
                           inArchive(20, std::string_view("last\0\0\0\0", 8))}};
        const auto outcomes = write(platform, {.archive = archive,
                                               .offsets = {0, 4, 8, 16, 20},
                                               .names = names,

                                               .writers = writers,
                                               .scannedSize = 28});
        EXPECT_EQ(outcomes, (std::vector<std::error_code>{{}, ioError, ioError, {}, ioError}));
        EXPECT_EQ(platform.file("out/name.bwav"), "BWAV");
        EXPECT_EQ(platform.file("out/last-2.bwav"), "BWAV");
        EXPECT_EQ(platform.tree().size(), 3u) << "the folder and two files";
    }
}

// m slices of one name cost a create or two each: a taken name resumes from
// its last number instead of trying every number below it again, which
// would take m * m / 2 creates.
TEST(WriteBWAVFiles, ManySlicesOfOneNameCostACreateOrTwoEach) {
    constexpr std::size_t kSlices = 300;
    std::string archive;
    std::vector<std::int64_t> offsets;
    for (std::size_t i = 0; i < kSlices; ++i) {
        offsets.push_back(static_cast<std::int64_t>(archive.size()));
        archive += "BWAV";
    }
    FakePlatform platform;
    platform.addFolder("out");
    int creates = 0;
    platform.onCall(FakePlatform::Call::createFile, [&](int) { ++creates; });
    const auto outcomes = write(platform, {.archive = archive,
                                           .offsets = offsets,
                                           .names = named(std::vector<std::string_view>(kSlices, "a")),
                                           .outputDir = "out/"});
    EXPECT_EQ(failures(outcomes), 0u);
    EXPECT_TRUE(platform.file("out/a-299.bwav"));
    EXPECT_EQ(creates, static_cast<int>(2 * kSlices - 1));
}

TEST(WriteBWAVFiles, AnUnopenableSubfolderFailsEverySliceWithItsError) {
    FakePlatform platform;
    platform.addFolder("out");
    platform.failCall(FakePlatform::Call::openFolder, 0, std::make_error_code(std::errc::not_a_directory));
    const auto outcomes = write(platform, {.archive = "BWAV0000BWAV1111",
                                           .offsets = {0, 8},
                                           .names = named({"a", "b"}),

                                           .outputDir = "out/"});
    EXPECT_EQ(outcomes, std::vector<std::error_code>(2, std::make_error_code(std::errc::not_a_directory)));
}

}  // namespace
}  // namespace soundpeel
