#include "main/in_flight_bounds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string_view>

#include "scan/tag_scan.h"

namespace soundpeel {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr auto kLargeArchive = static_cast<std::uint64_t>(kScannedInChunksFrom);

// Each bound at its value and just below it: the descriptors an archive on
// its way needs and the one the driver keeps, the archives a worker may
// have and all of them may have, and the archives waiting to be told.
TEST(InFlightBounds, EachBoundHoldsAtItsValue) {
    const struct {
        const char* what;
        std::size_t workers;
        std::size_t spare;
        std::size_t archives;
    } rows[] = {
        {"no workers: one at a time", 0, SIZE_MAX, 1},
        {"descriptors for none: still one", 4, 3, 1},
        {"for one archive and the driver's", 4, 1 + 3, 1},
        {"one short of two archives", 4, 1 + 2 * 3 - 1, 1},
        {"for two archives and the driver's", 4, 1 + 2 * 3, 2},
        {"sixteen for each worker", 4, 1 + 64 * 3, 64},
        {"no more than sixteen for each worker", 4, 1 + 65 * 3, 64},
        {"sixteen for each of eight workers", 8, SIZE_MAX, kMostArchivesInFlight},
        {"no more for more workers", 14, SIZE_MAX, kMostArchivesInFlight},
    };
    for (const auto& row : rows) {
        for (const std::optional<std::uint64_t> room :
             {std::optional<std::uint64_t>(), std::optional(std::uint64_t{0})}) {
            const InFlightBounds bounds = inFlightBounds(row.workers, row.spare, room);
            EXPECT_EQ(bounds.archives, row.archives) << row.what;
            // Those done with their files wait for their turn beside them.
            EXPECT_EQ(bounds.waiting, kWaitingPerArchive * row.archives) << row.what;
        }
    }
}

// The bytes on their way follow the room a limit leaves: one large
// archive's worth up to the room where the lists of that many bytes take
// half of it, one byte more for every kRoomPerByteInFlight bytes of room
// beyond, up to sixteen large archives' worth, as with no limit.
TEST(InFlightBounds, TheBytesOnTheirWayFollowTheRoomALimitLeaves) {
    constexpr std::uint64_t kFirstRise = kRoomPerByteInFlight * kLargeArchive;
    constexpr std::uint64_t kTop = kRoomPerByteInFlight * 16 * kLargeArchive;
    const struct {
        const char* what;
        std::optional<std::uint64_t> room;
        std::uint64_t bytes;
    } rows[] = {
        {"no limit", std::nullopt, 16 * kLargeArchive},
        {"no room", 0, kLargeArchive},
        {"just short of one large archive's lists twice over", kFirstRise - 1, kLargeArchive},
        {"one large archive's lists twice over", kFirstRise, kLargeArchive},
        {"short of a byte more", kFirstRise + kRoomPerByteInFlight - 1, kLargeArchive},
        {"a byte more", kFirstRise + kRoomPerByteInFlight, kLargeArchive + 1},
        {"halfway", (kFirstRise + kTop) / 2, (kFirstRise + kTop) / 2 / kRoomPerByteInFlight},
        {"a byte short of the most", kTop - 1, 16 * kLargeArchive - 1},
        {"the most", kTop, 16 * kLargeArchive},
        {"no more beyond", kTop + kRoomPerByteInFlight, 16 * kLargeArchive},
        {"every byte there is", UINT64_MAX, 16 * kLargeArchive},
        // What those come to: a 512 MiB limit holds one large archive's
        // worth, an 8 GiB one as many as no limit.
        {"512 MiB", 512 * kMiB, 4 * kMiB},
        {"1 GiB", kGiB, 8 * kMiB},
        {"8 GiB", 8 * kGiB, 64 * kMiB},
        {"64 GiB", 64 * kGiB, 64 * kMiB},
    };
    for (const auto& row : rows) {
        const auto bytes = static_cast<std::uint64_t>(inFlightBounds(8, SIZE_MAX, row.room).bytes);
        EXPECT_EQ(bytes, row.bytes) << row.what;
        // What the bound promises: where it is above its floor, what the
        // archives beyond the largest may hold takes half the room at most.
        if (row.room && bytes > kLargeArchive) {
            EXPECT_LE(kListBytesPerArchiveByte * bytes, *row.room / 2) << row.what;
        }
    }
}

TEST(InFlightBounds, TheRoomIsWhatTheTighterLimitLeaves) {
    constexpr std::optional<std::uint64_t> kNone;
    const MemoryUse use{.addressSpace = 900, .data = 100};
    const struct {
        const char* what;
        std::optional<std::uint64_t> addressSpace, data;
        std::optional<MemoryUse> use;
        std::optional<std::uint64_t> room;
    } rows[] = {
        {"no limit", kNone, kNone, use, kNone},
        {"no limit, and no use read", kNone, kNone, std::nullopt, kNone},
        {"on the address space, against the address space", 1000, kNone, use, 100},
        {"on the data, against the data", kNone, 1000, use, 900},
        {"both: the address space's is less", 1000, 1000, use, 100},
        {"both: the data's is less", 2000, 200, use, 100},
        {"a limit reached", 900, kNone, use, 0},
        {"a limit passed", 899, kNone, use, 0},
        {"the other passed", 5000, 50, use, 0},
        {"a limit, and no use read", kNone, 1000, std::nullopt, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(roomUnder({.addressSpace = row.addressSpace, .data = row.data}, row.use), row.room) << row.what;
}

// A field of /proc/self/status, in bytes, read without an allocation, so
// that the reading leaves the use as it was.
std::uint64_t statusBytes(std::string_view field) {
    std::array<char, 8192> text{};
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    const std::string_view status(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t at = status.find(field);
    if (at == std::string_view::npos) return 0;
    std::size_t from = at + field.size();
    while (from < status.size() && (status[from] == ' ' || status[from] == '\t')) ++from;
    std::uint64_t kib = 0;
    std::from_chars(status.data() + from, status.data() + status.size(), kib);
    return kib << 10;
}

// The process's limits, as they were, once the test is done with them.
class LimitsKept {
public:
    LimitsKept() {
        ::getrlimit(RLIMIT_AS, &addressSpace_);
        ::getrlimit(RLIMIT_DATA, &data_);
    }
    ~LimitsKept() {
        ::setrlimit(RLIMIT_AS, &addressSpace_);
        ::setrlimit(RLIMIT_DATA, &data_);
    }
    LimitsKept(const LimitsKept&) = delete;
    LimitsKept& operator=(const LimitsKept&) = delete;

private:
    struct rlimit addressSpace_ {};
    struct rlimit data_ {};
};

// The process's own limit, 1 TiB above what it uses, leaves it 1 TiB less
// what it came to use meanwhile: each limit is measured against its own use,
// as the kernel's status of the process tells it.
TEST(InFlightBounds, TheRoomIsMeasuredAgainstTheProcesssOwnUse) {
    constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;
    const struct {
        const char* what;
        int limited;
        int other;
        std::uint64_t (*use)();
    } rows[] = {
        {"address space", RLIMIT_AS, RLIMIT_DATA, [] { return statusBytes("VmSize:"); }},
        {"data", RLIMIT_DATA, RLIMIT_AS, [] { return statusBytes("VmData:") + statusBytes("VmStk:"); }},
    };
    for (const auto& row : rows) {
        const LimitsKept kept;
        struct rlimit limit {
        }, other{};
        ::getrlimit(row.limited, &limit);
        ::getrlimit(row.other, &other);
        const std::uint64_t before = row.use();
        ASSERT_GT(before, 0u) << row.what << ": /proc/self/status cannot be read";
        limit.rlim_cur = before + kTiB;
        other.rlim_cur = other.rlim_max;
        if (other.rlim_max != RLIM_INFINITY || (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur)) {
            GTEST_SKIP() << "the hard limits leave no room to set " << row.what << "'s alone";
        }
        ASSERT_EQ(::setrlimit(row.other, &other), 0) << row.what;
        ASSERT_EQ(::setrlimit(row.limited, &limit), 0) << row.what;
        struct rlimit readBack {};
        ::getrlimit(row.limited, &readBack);
        // A user-mode emulator takes the limit and keeps it to itself.
        if (readBack.rlim_cur != limit.rlim_cur) GTEST_SKIP() << "the system does not keep " << row.what << "'s limit";
        const std::optional<std::uint64_t> room = memoryRoom();
        const std::uint64_t after = row.use();
        ASSERT_TRUE(room.has_value()) << row.what;
        EXPECT_LE(*room, before + kTiB - std::min(before, after)) << row.what;
        EXPECT_GE(*room, before + kTiB - std::max(before, after)) << row.what;
    }
}

}  // namespace
}  // namespace soundpeel
