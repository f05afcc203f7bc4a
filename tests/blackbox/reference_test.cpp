// Random archives split by the program and by the rules written out as
// plainly as possible, twice into one folder, on one CPU and on all of them;
// reports and trees must be equal.
#include <random>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using Reference = Soundpeel;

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
    // Numbered variants whose number does not fit in 64 bits (20 digits, and
    // one more than the largest), beside the name they seem to number.
    static const std::vector<std::string> suffixed = {"x", "x-1", "x-99999999999999999999", "x-18446744073709551616",
                                                      "x-18446744073709551615"};
    for (std::size_t i = 0; i + 4 <= a.size(); i += 4) {
        if (a.compare(i, 4, "AMTA") != 0 || random() % 3 != 0) continue;
        const std::string name = suffixed[random() % suffixed.size()] + '\0';
        if (i + 72 + name.size() <= a.size()) a.replace(i + 72, name.size(), name);
    }
    return a;
}

TEST_F(Reference, RandomArchivesGiveTheReportAndFilesOfThePlainRulesOnOneCpuAndOnAll) {
    const RunOptions allCpus = inFolderOfItsOwn("all", false);
    const RunOptions oneCpu = inFolderOfItsOwn("one", true);
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        const std::string a = randomArchive(random);
        const std::string name = "r" + std::to_string(round);
        const std::string path = "../" + name + ".bars";
        fixture::writeFile(tmp / (name + ".bars"), a);
        fixture::Folder expected;
        for (int pass = 0; pass < 2; ++pass) {
            const fixture::PlainSplit split = fixture::plainSplit(a, expected);
            const std::string report =
                "BARS file to be processed: " + path + "\n" +
                plainReport({.path = path, .size = a.size(), .base = "out/", .subfolder = name + "/"}, split) +
                summary(1, split.written());
            const RunResult all = run({path, "out"}, allCpus);
            ASSERT_EQ(all.out, report) << "round " << round << " pass " << pass;
            ASSERT_EQ(all.status, 0);
            const RunResult one = run({path, "out"}, oneCpu);
            ASSERT_EQ(one.out, all.out) << "round " << round << " pass " << pass;
            ASSERT_EQ(one.status, 0);
        }
        ASSERT_EQ(readTree(allCpus.cwd + "/out/" + name), expected) << "round " << round;
        ASSERT_EQ(readTree(oneCpu.cwd + "/out/" + name), expected) << "round " << round;
    }
}

}  // namespace
}  // namespace soundpeel::testing
