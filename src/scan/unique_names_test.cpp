#include "unique_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace soundpeel {
namespace {

std::vector<std::string> uniqueTexts(const std::vector<std::string>& raw) {
    UniqueNames names(4090);
    std::vector<std::string> out;
    for (const std::string& r : raw) out.push_back(names.add(r).text());
    return out;
}

// The rule as plainly stated: compare each candidate with every name so far.
std::vector<std::string> linearReference(const std::vector<std::string>& raw) {
    std::vector<std::string> out;
    auto taken = [&](const std::string& s) { return std::find(out.begin(), out.end(), s) != out.end(); };
    for (const std::string& name : raw) {
        if (!taken(name)) {
            out.push_back(name);
            continue;
        }
        int counter = 1;
        while (taken(name + "-" + std::to_string(counter))) ++counter;
        out.push_back(name + "-" + std::to_string(counter));
    }
    return out;
}

TEST(UniqueNames, NumbersDuplicatesWithTheSmallestFreeCounter) {
    const std::vector<std::vector<std::string>> cases = {
        {"jump", "jump", "jump-1"}, {"a-1", "a", "a"},           {"", "", ""},   {"a-0", "a", "a"},
        {"a-01", "a", "a", "a-1"},  {"x", "x-2", "x", "x", "x"}, {"-1", "", ""},
    };
    for (const auto& raw : cases) EXPECT_EQ(uniqueTexts(raw), linearReference(raw));
    EXPECT_EQ(uniqueTexts({"jump", "jump", "jump-1"}), (std::vector<std::string>{"jump", "jump-1", "jump-1-1"}));
    EXPECT_EQ(uniqueTexts({"a-1", "a", "a"}), (std::vector<std::string>{"a-1", "a", "a-2"}));
    EXPECT_EQ(uniqueTexts({"", "", ""}), (std::vector<std::string>{"", "-1", "-2"}));
}

TEST(UniqueNames, AgreesWithTheLinearSearchOnRandomNames) {
    std::mt19937 random(3);
    const std::string alphabet = "a-10";
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> raw(400);
        for (std::string& r : raw) {
            r.resize(random() % 5);
            for (char& c : r) c = alphabet[random() % alphabet.size()];
        }
        ASSERT_EQ(uniqueTexts(raw), linearReference(raw));
    }
}

}  // namespace
}  // namespace soundpeel
