#include "scan/tag_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <random>

#include "bars_builder.h"
#include "bytes_archive.h"
#include "held_bytes.h"
#include "names/entry_name.h"
#include "names/numbering.h"
#include "plain_rules.h"

namespace soundpeel {
namespace {

using fixture::Bytes;

std::vector<std::int64_t> offsets(const ScanResult& r) {
    std::vector<std::int64_t> out;
    for (const Slice& s : r.slices) out.push_back(s.offset);
    return out;
}

// A name's text, its stem read from the archive's bytes where it lies there.
std::string textOf(std::string_view archive, const EntryName& name) {
    if (!name.inArchive()) return name.text(EntryName::kMadeUpStem);
    return name.text(archive.substr(static_cast<std::size_t>(name.at), name.length));
}

std::vector<std::string> names(std::string_view archive, const ScanResult& r) {
    std::vector<std::string> out;
    for (const Slice& s : r.slices) out.push_back(textOf(archive, s.name));
    return out;
}

constexpr std::size_t kLongestName = kLongestUsableName;

// On the calling thread alone, or with `readers`, or listing every tag.
enum class How { quiet, pooled, everyTag };

// How a test scans, and the byte of the archive whose read fails, if any.
struct ScanSetup {
    How how = How::quiet;
    WorkerPool* readers = nullptr;
    std::optional<std::uint64_t> badByte = std::nullopt;
    ScanOptions options = {};
};

ScanResult scan(const std::string& bytes, ScanSetup with = {}) {
    const fixture::BytesArchive file(bytes, with.badByte.value_or(UINT64_MAX));
    const ArchiveImage image(file);
    ReadBuffers buffers(with.readers ? with.readers->size() : 0);
    const Stop never;
    WorkerPool noThreads(0);
    with.options.everyTag = with.how == How::everyTag;
    return scanArchive(image, buffers, WorkerPool::kCallerThread, never,
                       with.how == How::pooled ? *with.readers : noThreads, with.options);
}

// Every tag the scan tells of, as "BWAV <offset>" or "AMTA <offset> <name>".
std::vector<std::string> events(std::string_view archive, const ScanResult& r) {
    std::vector<std::string> out;
    for (const TagSeen& tag : r.tagsSeen)
        out.push_back(tag.amta ? "AMTA " + std::to_string(tag.offset) + " " + textOf(archive, tag.name)
                               : "BWAV " + std::to_string(tag.offset));
    return out;
}

// Names behind a flag byte and behind none, and tags on the grid, off it and
// in the last four bytes.
std::string tagsOnAndOffTheGrid() {
    return Bytes(400)
        .put(8, "AMTA")
        .putByte(80, 1)
        .put(88, std::string("jump\0", 5))
        .put(100, "AMTA")
        .put(150, "AMTA")
        .put(172, std::string("jump\0", 5))
        .put(200, "BWAV")
        .put(302, "BWAV")
        .put(320, "BWAV")
        .put(396, "BWAV")
        .str();
}

TEST(TagScan, OnlyTagsOnTheGridAndBeforeTheLastFourBytesGiveListsAndProgressLines) {
    const std::string bytes = tagsOnAndOffTheGrid();
    const ScanResult quiet = scan(bytes);
    EXPECT_EQ(offsets(quiet), (std::vector<std::int64_t>{200, 320}));
    EXPECT_EQ(names(bytes, quiet), (std::vector<std::string>{"jump", "jump-1"}));
    EXPECT_FALSE(quiet.namesPadded);

    const ScanResult shown = scan(bytes, {.how = How::everyTag});
    EXPECT_EQ(events(bytes, shown),
              (std::vector<std::string>{"AMTA 8 jump", "AMTA 100 jump-1", "BWAV 200", "BWAV 320"}));
    EXPECT_TRUE(quiet.tagsSeen.empty());
    EXPECT_EQ(offsets(shown), offsets(quiet));
    EXPECT_EQ(names(bytes, shown), names(bytes, quiet));
}

struct OffsetCase {
    const char* what;
    friend void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.what; }
    std::string bytes;
    std::vector<std::int64_t> offsets;
};

class TagPositions : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(TagPositions, FindsExactlyTheTagsOnTheGridBeforeTheLastFourBytes) {
    EXPECT_EQ(offsets(scan(GetParam().bytes)), GetParam().offsets) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TagPositions,
    ::testing::Values(OffsetCase{"empty", "", {}}, OffsetCase{"four bytes", "BWAV", {}},
                      OffsetCase{"eight bytes: the last word is never examined", "BWAVBWAV", {0}},
                      OffsetCase{"nine bytes", "BWAVBWAVx", {0, 4}},
                      OffsetCase{"off the grid", Bytes(16).put(2, "BWAV").str(), {}},
                      OffsetCase{"lower case", Bytes(16).put(0, "bwav").str(), {}},
                      OffsetCase{"size 13: last examined is 8", Bytes(13).put(8, "BWAV").str(), {8}},
                      OffsetCase{"size 12: 8 is the last word", Bytes(12).put(8, "BWAV").str(), {}},
                      OffsetCase{"across a 64-byte block", Bytes(200).put(60, "BWAV").put(64, "BWAV").str(), {60, 64}},
                      OffsetCase{"AMTA and BWAV interleaved",
                                 Bytes(256).put(0, "AMTA").put(4, "BWAV").put(124, "BWAV").put(128, "AMTA").str(),
                                 {4, 124}}));

struct NameCase {
    const char* what;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }
    std::string bytes;  // a BWAV tag for each name comes first, so every name is used
    std::vector<std::string> names;
};

class NameFields : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameFields, ReadsTheNameBehindEachTag) {
    const ScanResult r = scan(GetParam().bytes);
    EXPECT_EQ(names(GetParam().bytes, r), GetParam().names) << GetParam().what;
    EXPECT_EQ(r.namesPadded, GetParam().names.back().starts_with("extra_")) << GetParam().what;
}

const std::string kOneSlice = "BWAV";

INSTANTIATE_TEST_SUITE_P(
    Cases, NameFields,
    ::testing::Values(
        NameCase{"name at 72 up to the zero byte",
                 Bytes(100).put(0, kOneSlice).put(8, "AMTA").put(80, "abc").str(),
                 {"abc"}},
        NameCase{"no zero byte: the name runs to the last byte",
                 Bytes(8 + 72 + 3).put(0, kOneSlice).put(8, "AMTA").put(80, "xyz").str(),
                 {"xyz"}},
        NameCase{"tag 72 bytes before the end: empty name", Bytes(8 + 72).put(0, kOneSlice).put(8, "AMTA").str(), {""}},
        NameCase{"flag 1 with the name past the end: empty",
                 Bytes(8 + 78).put(0, kOneSlice).put(8, "AMTA").putByte(80, 1).str(),
                 {""}},
        NameCase{"flag 1 moves the name to 80",
                 Bytes(120).put(0, kOneSlice).put(8, "AMTA").putByte(80, 1).put(88, "moved").str(),
                 {"moved"}},
        NameCase{"flag 0: empty, not moved", Bytes(120).put(0, kOneSlice).put(8, "AMTA").put(88, "no").str(), {""}},
        NameCase{"flag 2 is the name's first byte",
                 Bytes(120).put(0, kOneSlice).put(8, "AMTA").putByte(80, 2).put(81, "b").str(),
                 {"\x02"
                  "b"}},
        NameCase{"a tag inside a name field is still a tag and still part of the name",
                 Bytes(120).put(0, "BWAV").put(4, "AMTA").put(76, "BWAVok").str(),
                 {"BWAVok", "extra_1"}},
        NameCase{"duplicates numbered",
                 Bytes(400)
                     .put(0, "BWAVBWAVBWAV")
                     .put(12, "AMTA")
                     .put(84, "jump")
                     .put(100, "AMTA")
                     .put(172, "jump")
                     .put(200, "AMTA")
                     .put(272, "jump-1")
                     .str(),
                 {"jump", "jump-1", "jump-1-1"}},
        NameCase{"three AMTA, one BWAV: only the used name",
                 Bytes(400).put(0, "BWAV").put(4, "AMTA").put(76, "a").put(100, "AMTA").put(200, "AMTA").str(),
                 {"a"}}));

TEST(TagScan, OneNameForThreeSlicesKeepsTheListsApart) {
    const std::string bytes = Bytes(200).put(0, "AMTA").put(72, "only").put(100, "BWAVBWAVBWAV").str();
    const ScanResult r = scan(bytes);
    EXPECT_EQ(offsets(r), (std::vector<std::int64_t>{100, 104, 108}));
    EXPECT_EQ(names(bytes, r), (std::vector<std::string>{"only", "extra_1", "extra_2"}));
    EXPECT_TRUE(r.namesPadded);
}

TEST(PadAudioNames, FillsUpWithExtraNamesOnce) {
    EntryName fromArchive;
    fromArchive.at = 0;
    fromArchive.length = 1;
    std::vector<Slice> five(5, Slice{0, fromArchive});
    EXPECT_TRUE(padAudioNames(five, 1));
    std::vector<std::string> texts;
    for (const Slice& s : five) texts.push_back(textOf("a", s.name));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "extra_1", "extra_2", "extra_3", "extra_4"}));

    std::vector<Slice> two(2, Slice{0, fromArchive});
    EXPECT_FALSE(padAudioNames(two, 2));
    EXPECT_EQ(two[1].name, fromArchive);
}

TEST(TagScan, NamesTooLongForAnyPathAreLeftUnsettled) {
    const std::string longest(kLongestName, 'n');
    Bytes bytes(16 + 2 * (80 + kLongestName + 8) + 80 + kLongestName + 8);
    bytes.put(0, "BWAVBWAVBWAV");
    std::size_t at = 16;
    for (const std::size_t length : {kLongestName, kLongestName, kLongestName + 1}) {
        bytes.put(at, "AMTA").put(at + 72, std::string(length, 'n'));
        at += (72 + length + 1 + 3) / 4 * 4;
    }
    const ScanResult r = scan(bytes.str());
    ASSERT_EQ(r.slices.size(), 3u);
    EXPECT_FALSE(r.slices[0].name.unsettled);
    EXPECT_EQ(textOf(bytes.str(), r.slices[0].name), longest);
    EXPECT_TRUE(r.slices[1].name.unsettled) << "its number would make it too long";
    EXPECT_TRUE(r.slices[2].name.unsettled);
}

// Random archives with dense tags and names from a tiny alphabet, so that
// duplicates, flags and names running into other tags are common; the quiet
// scan (with its second pass for many names) must agree with the plain
// one-pass scan that shows progress.
TEST(TagScan, QuietScanAgreesWithTheOnePassScan) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, 3000)(random), '\0');
        const char alphabet[] = {'\0', '\0', '\x01', 'a', '-', '1'};
        for (char& c : bytes) c = alphabet[random() % sizeof alphabet];
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            const auto pick = random() % 8;
            if (pick == 0) bytes.replace(i, 4, "BWAV");
            if (pick == 1) bytes.replace(i, 4, "AMTA");
        }
        const ScanResult quiet = scan(bytes);
        const ScanResult shown = scan(bytes, {.how = How::everyTag});
        ASSERT_EQ(offsets(quiet), offsets(shown));
        ASSERT_EQ(names(bytes, quiet), names(bytes, shown));
        ASSERT_EQ(quiet.namesPadded, shown.namesPadded);
    }
}

// Archives larger than a few segments, with tags and names of every length
// crowding each segment boundary: the scan that reads them in chunks on
// several threads, and the one on this thread, give the one-pass scan's lists.
TEST(TagScan, SegmentsAndChunksGiveTheScanOfTheWholeArchive) {
    std::mt19937 random(5);
    WorkerPool readers(3);
    const std::size_t segment = ReadBuffer::kSegment;
    for (int round = 0; round < 6; ++round) {
        const std::size_t size = 4 * segment + 64 * (random() % 40000) + round;
        Bytes bytes(size);
        for (std::size_t boundary = segment; boundary < size; boundary += segment) {
            for (std::size_t at = boundary - 4200; at < std::min(size - 4, boundary + 200); at += 4) {
                const auto pick = random() % 64;
                if (pick == 0) bytes.put(at, "BWAV");
                if (pick == 1) bytes.put(at, "AMTA");
                if (pick == 2) bytes.put(at, std::string(random() % 5000, 'n'));
                if (pick == 3) bytes.putByte(at, 1);
                if (pick == 4) bytes.putByte(at, 0);
            }
        }
        const std::string archive = bytes.str();
        const std::vector<std::string> plainNames = fixture::plainEntryNames(archive);
        for (const How how : {How::quiet, How::pooled, How::everyTag}) {
            const ScanResult r = scan(archive, {.how = how, .readers = &readers});
            ASSERT_EQ(offsets(r), fixture::plainOffsets(archive)) << round;
            for (std::size_t i = 0; i < std::min(plainNames.size(), r.slices.size()); ++i) {
                if (!r.slices[i].name.unsettled) {
                    ASSERT_EQ(textOf(archive, r.slices[i].name), plainNames[i]) << round << " " << i;
                }
            }
            ASSERT_EQ(r.readable, static_cast<std::int64_t>(size));
        }
    }
}

// A file that fails midway (a bad sector) is scanned as if it held zeros
// from there on, as one read into a zero-filled buffer would have left it,
// although what lies behind the bad byte reads as ever.
TEST(TagScan, AFileThatFailsMidwayIsScannedAsZerosFromThere) {
    const std::size_t segment = ReadBuffer::kSegment;
    Bytes bytes(6 * segment + 8);
    std::vector<std::int64_t> before;
    for (std::size_t at = 0; at < bytes.str().size() - 4; at += segment / 2) bytes.put(at, "BWAV");
    const std::uint64_t bad = 5 * segment / 2 + 2;
    for (std::size_t at = 0; at + 4 <= bad; at += segment / 2) before.push_back(static_cast<std::int64_t>(at));
    WorkerPool readers(3);
    for (const How how : {How::quiet, How::pooled, How::everyTag}) {
        const ScanResult r = scan(bytes.str(), {.how = how, .readers = &readers, .badByte = bad});
        EXPECT_EQ(offsets(r), before) << static_cast<int>(how);
        EXPECT_EQ(r.readable, static_cast<std::int64_t>(bad)) << static_cast<int>(how);
    }
}

// More name bytes before the first slice than the scan keeps before it
// knows how many slices there are: the names past that are read again.
TEST(TagScan, ManyNamesBeforeTheSlicesAreAllFound) {
    const std::string longName(3000, 'n');
    std::string bytes;
    for (int i = 0; i < 4000; ++i) bytes += Bytes(3080).put(0, "AMTA").put(72, longName).str();
    for (int i = 0; i < 3000; ++i) bytes += "BWAV";
    bytes += "tail";
    WorkerPool readers(3);
    for (const How how : {How::quiet, How::pooled}) {
        const ScanResult r = scan(bytes, {.how = how, .readers = &readers});
        ASSERT_EQ(r.slices.size(), 3000u);
        EXPECT_FALSE(r.namesPadded);
        EXPECT_EQ(textOf(bytes, r.slices[0].name), longName);
        EXPECT_EQ(textOf(bytes, r.slices[2999].name), longName + "-2999");
    }
}

// Records of a 64-byte block each, an AMTA tag and a BWAV tag side by side
// and a long name of its own behind them, read in tiny segments with room
// for a few names: the names kept run out inside a block, in a segment past
// the first, in the first of several chunks, and the rest are read again.
// Every way of reading gives the plain rules' slices and names.
TEST(TagScan, NamesPastTheBudgetAreReadAgainFromTheirOwnTag) {
    Bytes bytes(64 + 400 * 256 + 3);
    for (std::size_t k = 0; k < 400; ++k) {
        const std::size_t at = 64 + 256 * k;
        bytes.put(at, "AMTABWAV").put(at + 72, "name" + std::to_string(k) + std::string(100 + k % 50, 'n'));
    }
    const std::string archive = bytes.str();
    const std::vector<std::string> plainNames = fixture::plainEntryNames(archive);
    WorkerPool readers(3);
    struct Case {
        const char* what;
        ScanOptions limits;
    };
    const std::size_t one = sizeof(NameRecord);
    for (const Case& c :
         {Case{"default", {}}, Case{"names run out in the second segment", {.segment = 1024, .nameBudget = 10 * one}},
          Case{"one name per chunk", {.segment = 1024, .nameBudget = 4 * one}},
          Case{"no name kept", {.segment = 64, .nameBudget = 0}}}) {
        for (const How how : {How::quiet, How::pooled, How::everyTag}) {
            const ScanResult r = scan(archive, {.how = how, .readers = &readers, .options = c.limits});
            ASSERT_EQ(offsets(r), fixture::plainOffsets(archive)) << c.what << " " << static_cast<int>(how);
            EXPECT_EQ(names(archive, r), plainNames) << c.what << " " << static_cast<int>(how);
        }
    }
}

// An archive that asks `stop` at its nth read, and counts its reads.
class StoppingArchive final : public ArchiveReader {
public:
    StoppingArchive(std::string_view bytes, int stopAt, Stop& stop) : bytes_(bytes), stopAt_(stopAt), stop_(stop) {}
    std::int64_t size() const override { return bytes_.size(); }
    std::error_code readAt(std::span<char> into, std::uint64_t offset, std::size_t& got) const override {
        if (++reads_ == stopAt_) stop_.noteSignal(SIGINT);
        return bytes_.readAt(into, offset, got);
    }
    int reads() const { return reads_; }

private:
    fixture::BytesArchive bytes_;
    int stopAt_;
    Stop& stop_;
    mutable std::atomic<int> reads_{0};
};

// A scan on a worker that read through another thread's buffer would take
// that thread's bytes from under it: every reading (the chunks, names read
// again past the budget, every tag listed) goes through the given thread's.
TEST(TagScan, ReadsThroughTheBufferOfTheThreadItIsGivenAlone) {
    const std::string bytes = tagsOnAndOffTheGrid();
    const fixture::BytesArchive file(bytes);
    const ArchiveImage image(file);
    const Stop never;
    WorkerPool noThreads(0);
    const auto holdsAny = [&](const ReadBuffer& buffer) { return fixture::holdsAnyByteOf(buffer, image); };
    for (const ScanOptions options : {ScanOptions{}, ScanOptions{.nameBudget = 0}, ScanOptions{.everyTag = true}}) {
        ReadBuffers buffers(2);
        const ScanResult r = scanArchive(image, buffers, 1, never, noThreads, options);
        ASSERT_FALSE(r.slices.empty());
        EXPECT_TRUE(holdsAny(buffers.forThread(1)));
        EXPECT_FALSE(holdsAny(buffers.forThread(0)));
        EXPECT_FALSE(holdsAny(buffers.forThread(2)));
    }
}

// A stop asked while a segment is read: the scan reads no more than the
// segment each thread is at (the one that asked included) and tells nothing,
// on one thread and with a pool, quiet or listing every tag.
TEST(TagScan, AStopEndsTheScanWithinTheSegmentEachThreadReads) {
    std::vector<fixture::Entry> entries;
    for (int k = 0; k < 24; ++k) entries.push_back({"n" + std::to_string(k), ReadBuffer::kSegment});
    const std::string bytes = fixture::buildArchive(entries).bytes;
    WorkerPool readers(3);
    ReadBuffers buffers(readers.size());
    for (const How how : {How::quiet, How::pooled, How::everyTag}) {
        for (const int stopAt : {1, 3}) {
            Stop stop;
            const StoppingArchive file(bytes, stopAt, stop);
            const ArchiveImage image(file);
            WorkerPool noThreads(0);
            ScanOptions options;
            options.everyTag = how == How::everyTag;
            const ScanResult r = scanArchive(image, buffers, WorkerPool::kCallerThread, stop,
                                             how == How::pooled ? readers : noThreads, options);
            EXPECT_TRUE(r.stopped);
            EXPECT_TRUE(r.slices.empty() && r.tagsSeen.empty());
            const int others = how == How::pooled ? static_cast<int>(readers.size()) : 0;
            EXPECT_GE(file.reads(), stopAt);
            EXPECT_LE(file.reads(), stopAt + others) << "of " << bytes.size() / ReadBuffer::kSegment << " segments";
        }
    }
}

}  // namespace
}  // namespace soundpeel
