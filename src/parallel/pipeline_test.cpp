#include "parallel/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace soundpeel {
namespace {

struct Item {
    std::size_t index = 0;
    std::size_t* outcome = nullptr;
};

struct PipelineCase {
    std::size_t threads;
    std::size_t bound;
    bool drainByDestruction;
    friend void PrintTo(const PipelineCase& c, std::ostream* os) {
        *os << c.threads << " threads, bound " << c.bound << (c.drainByDestruction ? ", destroyed" : ", drained");
    }
};

class PipelineRuns : public ::testing::TestWithParam<PipelineCase> {};

// Every serial step runs here in feed order on a fresh item, with at most
// `bound` items in flight as it begins; every item it lets through gets its
// own outcome, once; the others get none. A pool without threads takes each
// item through its parallel step right after its serial one, as a plain
// loop would, so none is in flight when the next serial step begins.
TEST_P(PipelineRuns, SerialStepsInOrderWithinTheBoundAndOneOutcomePerItem) {
    const PipelineCase c = GetParam();
    constexpr std::size_t kItems = 3000;
    WorkerPool pool(c.threads);
    std::vector<std::size_t> outcomes(kItems, 0);
    std::vector<std::size_t> order;
    std::atomic<std::size_t> inFlight{0};
    std::size_t mostInFlight = 0;
    bool freshItems = true;
    const auto caller = std::this_thread::get_id();
    bool serialHere = true;
    {
        std::optional<Pipeline<Item>> pipeline;
        pipeline.emplace(pool, c.bound, [&](Item& item) {
            *item.outcome += 2 * item.index + 1;
            inFlight.fetch_sub(1);
        });
        for (std::size_t i = 0; i < kItems; ++i) {
            pipeline->feed([&](Item& item) {
                order.push_back(i);
                serialHere = serialHere && std::this_thread::get_id() == caller;
                freshItems = freshItems && item.outcome == nullptr && item.index == 0;
                mostInFlight = std::max(mostInFlight, inFlight.load());
                if (i % 7 == 3) return false;
                item = {i, &outcomes[i]};
                inFlight.fetch_add(1);
                return true;
            });
        }
        if (!c.drainByDestruction) pipeline->drain();
    }
    EXPECT_EQ(inFlight.load(), 0u);
    EXPECT_TRUE(serialHere);
    EXPECT_TRUE(freshItems);
    if (c.threads == 0)
        EXPECT_EQ(mostInFlight, 0u);
    else
        EXPECT_LE(mostInFlight, c.bound);
    for (std::size_t i = 0; i < kItems; ++i) {
        ASSERT_EQ(order[i], i);
        ASSERT_EQ(outcomes[i], i % 7 == 3 ? 0 : 2 * i + 1) << "item " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineRuns,
                         ::testing::Values(PipelineCase{0, 1, false}, PipelineCase{0, 3, true},
                                           PipelineCase{0, 300, false}, PipelineCase{1, 1, false},
                                           PipelineCase{2, 1, true}, PipelineCase{2, 2, false},
                                           PipelineCase{3, 5, true}, PipelineCase{8, 16, false},
                                           PipelineCase{8, 300, true}));

// A serial step that throws ends its own item only: the items in flight
// are still written, and feeding goes on.
TEST(Pipeline, AThrowingSerialStepEndsItsItemOnly) {
    WorkerPool pool(2);
    std::vector<std::size_t> outcomes(10, 0);
    Pipeline<Item> pipeline(pool, 2, [](Item& item) { *item.outcome = item.index + 1; });
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto serial = [&](Item& item) {
            if (i == 4) throw std::runtime_error("no file");
            item = {i, &outcomes[i]};
            return true;
        };
        if (i == 4)
            EXPECT_THROW(pipeline.feed(serial), std::runtime_error);
        else
            pipeline.feed(serial);
    }
    pipeline.drain();
    for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], i == 4 ? 0 : i + 1) << i;
}

}  // namespace
}  // namespace soundpeel
