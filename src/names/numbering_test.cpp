#include "names/numbering.h"

#include <gtest/gtest.h>

#include <random>

#include "plain_rules.h"

namespace soundpeel {
namespace {

// The names as the scan would keep them, each with no more bytes than tell
// whether it is longer than `longest`; its entry name, and its text with the
// stem taken from `raw` (or "?" for one left unsettled).
std::vector<std::string> uniqueTexts(const std::vector<std::string>& raw, std::size_t longest = 4090) {
    std::vector<NameRecord> records;
    for (std::size_t k = 0; k < raw.size(); ++k)
        records.push_back(
            recordName(std::string_view(raw[k]).substr(0, longest + 1), static_cast<std::int64_t>(k), longest));
    UniqueNames names(longest);
    std::vector<std::string> out;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        const EntryName name = names.add(records[k]);
        EXPECT_EQ(name.at, static_cast<std::int64_t>(k));
        out.push_back(name.unsettled ? "?" : name.text(raw[k]));
    }
    return out;
}

TEST(UniqueNames, NumbersDuplicatesWithTheSmallestFreeCounter) {
    const std::vector<std::vector<std::string>> cases = {
        {"jump", "jump", "jump-1"}, {"a-1", "a", "a"},           {"", "", ""},   {"a-0", "a", "a"},
        {"a-01", "a", "a", "a-1"},  {"x", "x-2", "x", "x", "x"}, {"-1", "", ""},
    };
    for (const auto& raw : cases) EXPECT_EQ(uniqueTexts(raw), fixture::plainUniqueNames(raw));
    EXPECT_EQ(uniqueTexts({"jump", "jump", "jump-1"}), (std::vector<std::string>{"jump", "jump-1", "jump-1-1"}));
    EXPECT_EQ(uniqueTexts({"a-1", "a", "a"}), (std::vector<std::string>{"a-1", "a", "a-2"}));
    EXPECT_EQ(uniqueTexts({"", "", ""}), (std::vector<std::string>{"", "-1", "-2"}));
}

// Names too long to settle take no part in the numbering and need no bytes:
// the names that can be settled come out as the plain rules give them,
// beside distinct and equal long names, and beside settled names whose
// number would make them too long.
TEST(UniqueNames, LongNamesLeftUnsettledChangeNoOtherName) {
    const std::vector<std::string> raw = {"abcdefgh", "abcdefgh", "abc", "abcdefgX", "abc", "abc-1",
                                          "abcdef",   "abcdef",   "abc", "abcdefgh", "",    "abcdefgh-1"};
    const std::vector<std::string> plain = fixture::plainUniqueNames(raw);
    const std::vector<std::string> texts = uniqueTexts(raw, 7);
    ASSERT_EQ(texts.size(), plain.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (plain[k].size() <= 7)
            EXPECT_EQ(texts[k], plain[k]) << k;
        else
            EXPECT_EQ(texts[k], "?") << k << ": " << plain[k] << " is too long for a file";
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"?", "?", "abc", "?", "abc-1", "abc-1-1", "abcdef", "?", "abc-2", "?",
                                               "", "?"}));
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
        ASSERT_EQ(uniqueTexts(raw), fixture::plainUniqueNames(raw));
    }
}

}  // namespace
}  // namespace soundpeel
