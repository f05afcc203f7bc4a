// Random archives split by the program and by the rules written out as
// plainly as possible, twice into one folder; the two trees must be equal.
#include <algorithm>
#include <random>
#include <set>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using Reference = Soundpeel;

constexpr std::size_t kNameMax = 255;  // longest file name the test's file system takes

std::vector<std::string> plainNames(const std::string& a) {
    std::vector<std::string> names;
    const auto size = static_cast<std::int64_t>(a.size());
    for (std::int64_t i = 0; i < size - 4; i += 4) {
        if (a.compare(static_cast<std::size_t>(i), 4, "AMTA") != 0) continue;
        std::int64_t start = i + 72;
        if (start < size && a[static_cast<std::size_t>(start)] == 1) start += 8;
        std::string name;
        for (std::int64_t j = start; j < size && a[static_cast<std::size_t>(j)] != 0; ++j)
            name += a[static_cast<std::size_t>(j)];
        auto taken = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
        if (taken(name)) {
            int counter = 1;
            while (taken(name + "-" + std::to_string(counter))) ++counter;
            name += "-" + std::to_string(counter);
        }
        names.push_back(name);
    }
    return names;
}

// Adds the files of one run to `tree` (relative to the archive subfolder);
// returns how many slices were written.
int plainSplit(const std::string& a, std::map<std::string, std::string>& tree) {
    std::vector<std::int64_t> offsets;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(a.size()) - 4; i += 4)
        if (a.compare(static_cast<std::size_t>(i), 4, "BWAV") == 0) offsets.push_back(i);
    std::vector<std::string> names = plainNames(a);
    for (std::size_t n = 1; names.size() < offsets.size(); ++n) names.push_back("extra_" + std::to_string(n));
    int written = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        std::string stem = names[i];
        std::replace(stem.begin(), stem.end(), '/', '_');
        std::replace(stem.begin(), stem.end(), '\\', '_');
        std::string file = stem + ".bwav";
        for (int counter = 1; tree.contains(file) && file.size() <= kNameMax; ++counter)
            file = stem + "-" + std::to_string(counter) + ".bwav";
        if (file.size() > kNameMax) continue;
        const auto from = static_cast<std::size_t>(offsets[i]);
        const std::size_t to = i + 1 < offsets.size() ? static_cast<std::size_t>(offsets[i + 1]) : a.size();
        tree[file] = a.substr(from, to - from);
        ++written;
    }
    return written;
}

std::string randomArchive(std::mt19937& random) {
    // Few distinct bytes, so names repeat, hold separators and look like
    // numbered variants of each other; zeros are common, so most names are short.
    static const std::string alphabet = std::string("\0\0\0\x01", 4) + "a-1/\\_";
    std::string a(std::uniform_int_distribution<std::size_t>(0, 1500)(random), '\0');
    for (char& c : a) c = alphabet[random() % alphabet.size()];
    for (std::size_t i = 0; i + 4 <= a.size(); i += 4) {
        const auto pick = random() % 6;
        if (pick == 0) a.replace(i, 4, "BWAV");
        if (pick == 1) a.replace(i, 4, "AMTA");
    }
    return a;
}

TEST_F(Reference, RandomArchivesGiveTheFilesThePlainRulesGive) {
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        const std::string a = randomArchive(random);
        const std::string name = "r" + std::to_string(round);
        fixture::writeFile(tmp / (name + ".bars"), a);
        std::map<std::string, std::string> expected;
        for (int pass = 0; pass < 2; ++pass) {
            const int written = plainSplit(a, expected);
            const RunResult r = run({name + ".bars", "out"});
            ASSERT_EQ(r.status, 0);
            ASSERT_TRUE(
                r.out.ends_with(" BARS files and generated " + std::to_string(written) + " BWAV files in total.\n"))
                << r.out;
        }
        std::map<std::string, std::string> actual;
        for (const auto& [path, bytes] : tree("out/" + name)) actual[path] = bytes;
        ASSERT_EQ(actual, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace soundpeel::testing
