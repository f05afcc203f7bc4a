#include "scan/chunk_tally.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <string_view>
#include <vector>

#include "bytes_archive.h"
#include "scan/list_allocator.h"
#include "scan/tag_scan.h"

namespace soundpeel {
namespace {

// A list that doubles as it grows would take up to twice its budget, and
// three times while it moves: the names kept never have room for more than
// the budget takes, whether or not it is a power of two.
TEST(ChunkTally, NamesKeptHaveRoomForNoMoreThanTheBudget) {
    constexpr std::size_t kTags = 3000;
    std::string bytes;
    for (std::size_t k = 0; k < kTags; ++k) bytes += std::string("AMTA\0\0\0\0", 8);
    const fixture::BytesArchive file(bytes);
    const ArchiveImage image(file);
    ReadBuffers buffers(0);
    const Stop never;
    const std::size_t one = KeptNames::kFootprintOfOne;
    for (const bool beside : {false, true}) {
        for (const std::size_t most : {std::size_t{1}, std::size_t{100}, std::size_t{1000}, std::size_t{2048}, kTags}) {
            const ChunkPlan plan{0, image.size, ScanOptions{}.segment, most * one, kLongestUsableName, beside};
            const ChunkTally tally = tallyChunk(image, plan, buffers.forThread(0), never);
            EXPECT_EQ(tally.names.size(), most) << most << " " << beside;
            EXPECT_LE(tally.names.room(), most) << most << " " << beside;
            EXPECT_EQ(tally.amtaCount, kTags);
        }
    }
}

// The heap's share of a mapped list is nothing, however it grows; the same
// list from the heap shows there that the measure sees it.
TEST(ListAllocator, MappedListsLeaveTheHeapAlone) {
    if (!std::string_view(SOUNDPEEL_SANITIZERS).empty())
        GTEST_SKIP() << "the sanitizers keep the heap's blocks apart from the C library's count";
    for (const bool mapped : {true, false}) {
        const std::size_t before = ::mallinfo2().uordblks;
        std::vector<std::int64_t, ListAllocator<std::int64_t>> list{ListAllocator<std::int64_t>(mapped)};
        for (std::int64_t k = 0; k < 10000; ++k) list.push_back(k);
        const std::size_t during = ::mallinfo2().uordblks;
        if (mapped)
            EXPECT_EQ(during, before);
        else
            EXPECT_GE(during, before + 10000 * sizeof(std::int64_t));
    }
}

}  // namespace
}  // namespace soundpeel
