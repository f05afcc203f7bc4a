/*
 * Checks the numbering of repeated names in two ways: against fixture::plainUniqueNames run on the
 * same input, and against answers written out by hand. The written ones also catch a mistake that
 * both implementations share.
 */
#include "unique_names.h"

#include <gtest/gtest.h>

#include <random>

#include "plain_rules.h"

namespace soundpeel {
namespace {

std::vector<std::string> uniqueTexts(const std::vector<std::string>& raw) {
    UniqueNames names(4090);
    std::vector<std::string> out;
    // The keys in names are string_views, so r must refer to the strings in raw, which outlive it.
    for (const std::string& r : raw) out.push_back(names.add(r).text());
    return out;
}

TEST(UniqueNames, NumbersDuplicatesWithTheSmallestFreeCounter) {
    const std::vector<std::vector<std::string>> cases = {
        {"jump", "jump", "jump-1"}, {"a-1", "a", "a"},           {"", "", ""},   {"a-0", "a", "a"},
        {"a-01", "a", "a", "a-1"},  {"x", "x-2", "x", "x", "x"}, {"-1", "", ""},
    };
    for (const auto& raw : cases) EXPECT_EQ(uniqueTexts(raw), fixture::plainUniqueNames(raw));
    // The second entry has already become jump-1, so the third counts on from its own full name.
    EXPECT_EQ(uniqueTexts({"jump", "jump", "jump-1"}), (std::vector<std::string>{"jump", "jump-1", "jump-1-1"}));
    EXPECT_EQ(uniqueTexts({"a-1", "a", "a"}), (std::vector<std::string>{"a-1", "a", "a-2"}));
    EXPECT_EQ(uniqueTexts({"", "", ""}), (std::vector<std::string>{"", "-1", "-2"}));
}

TEST(UniqueNames, AgreesWithTheLinearSearchOnRandomNames) {
    std::mt19937 random(3);
    const std::string alphabet = "a-10";
    for (int round = 0; round < 50; ++round) {
        // Lengths 0 to 4 over four characters allow 341 names, so 400 draws hold at least 59
        // repeats.
        std::vector<std::string> raw(400);
        for (std::string& r : raw) {
            r.resize(random() % 5);
            for (char& c : r) c = alphabet[random() % alphabet.size()];
        }
        ASSERT_EQ(uniqueTexts(raw), fixture::plainUniqueNames(raw));
    }
}

}  // namespace
}  // namespace soundpeel
