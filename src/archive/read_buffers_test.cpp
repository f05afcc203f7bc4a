#include "archive/read_buffers.h"

#include <gtest/gtest.h>

#include <string>

#include "bytes_archive.h"

namespace soundpeel {
namespace {

// Counts the reads that reach the file.
class CountedArchive final : public ArchiveReader {
public:
    explicit CountedArchive(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t size() const override { return bytes_.size(); }
    std::error_code readAt(std::span<char> into, std::uint64_t offset, std::size_t& got) const override {
        ++reads;
        return bytes_.readAt(into, offset, got);
    }
    mutable int reads = 0;

private:
    fixture::BytesArchive bytes_;
};

std::string text(const ReadBuffer::Bytes& read) { return std::string(read.bytes.begin(), read.bytes.end()); }

const std::string kBytes = "0123456789abcdefghij";

TEST(ReadBuffer, BytesItHoldsServeTheReadsTheyCover) {
    const CountedArchive file(kBytes);
    const ArchiveImage image(file);
    ReadBuffers buffers(0);
    ReadBuffer& buffer = buffers.forThread(0);
    EXPECT_EQ(text(buffer.read(image, 2, 3, 10)), "234");
    EXPECT_EQ(text(buffer.read(image, 8, 4)), "89ab");
    EXPECT_EQ(file.reads, 1);
    EXPECT_EQ(text(buffer.read(image, 10, 4)), "abcd") << "beyond what it holds: read again";
    EXPECT_EQ(file.reads, 2);
}

// What a buffer holds is the bytes of one image as it was read: another
// image, or the same one once the scan found it shorter, is read afresh,
// with zeros from where it became unreadable.
TEST(ReadBuffer, BytesOfAnotherImageOrOfALongerReadingAreNotTaken) {
    const CountedArchive file(kBytes);
    const ArchiveImage image(file);
    ReadBuffers buffers(0);
    ReadBuffer& buffer = buffers.forThread(0);
    EXPECT_EQ(text(buffer.read(image, 0, 20)), kBytes);
    const ArchiveImage other(file);
    EXPECT_EQ(text(buffer.read(other, 0, 4, 20)), "0123");
    EXPECT_EQ(file.reads, 2);

    ArchiveImage shorter = other;
    shorter.readable = 5;
    const ReadBuffer::Bytes read = buffer.read(shorter, 0, 10);
    EXPECT_EQ(text(read), std::string("01234") + std::string(5, '\0'));
    EXPECT_EQ(read.firstMissing, 10) << "zeros past what is readable are the image's own bytes";
    EXPECT_EQ(file.reads, 3);
}

// A buffer holds what it read and not a byte more: a read one byte beyond
// it reads afresh rather than take what an earlier read left there.
TEST(ReadBuffer, HoldsExactlyWhatItRead) {
    const std::string before(100, 'x');
    const std::string bytes = "0123456789ab";
    const CountedArchive earlier(before), file(bytes);
    const ArchiveImage earlierImage(earlier), image(file);
    ReadBuffers buffers(0);
    ReadBuffer& buffer = buffers.forThread(0);
    buffer.read(earlierImage, 0, 100);
    EXPECT_EQ(text(buffer.read(image, 0, 2, 7)), "01");
    EXPECT_EQ(text(buffer.read(image, 2, 6)), "234567");
    EXPECT_EQ(file.reads, 2);
}

TEST(ReadBuffer, AReadThatFallsShortTellsWhereAndIsZerosFromThere) {
    const fixture::BytesArchive file(kBytes, 6);
    const ArchiveImage image(file);
    ReadBuffers buffers(0);
    const ReadBuffer::Bytes read = buffers.forThread(0).read(image, 2, 8);
    EXPECT_EQ(read.firstMissing, 6);
    EXPECT_EQ(text(read), std::string("2345") + std::string(4, '\0'));
}

// Every thread count the run may have holds no more in buffers than nine
// threads at the largest segment; up to nine, each reads that much.
TEST(ReadBuffers, MoreThreadsShareTheBudgetOfNine) {
    constexpr std::size_t kMostThreads = 15;
    for (std::size_t threads = 1; threads <= kMostThreads; ++threads) {
        const std::size_t segment = ReadBuffers::segmentFor(threads);
        const std::size_t total = threads * (segment + ReadBuffer::kOverlap + ReadBuffers::kNamesCapacity);
        EXPECT_LE(total, ReadBuffers::kBudget) << threads;
        EXPECT_EQ(segment % ReadBuffers::kSegmentStep, 0u) << threads;
        if (threads <= 9) {
            EXPECT_EQ(segment, ReadBuffer::kSegment) << threads;
        }
    }
    EXPECT_LT(ReadBuffers::segmentFor(10), ReadBuffer::kSegment);
    EXPECT_EQ(ReadBuffers(14).segment(), static_cast<std::int64_t>(ReadBuffers::segmentFor(15)));
}

}  // namespace
}  // namespace soundpeel
