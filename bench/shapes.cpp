// Benchmark inputs and their check.
//   shapes make DIR [SHAPE...]
//                        writes the shapes named (all by default) below DIR:
//                        DIR/<shape>/in/*.bars and DIR/<shape>/expected,
//                        one line per output file:
//                        "<archive subfolder>/<file name> <offset> <size>"
//   shapes check DIR/<shape> OUT
//                        compares OUT with the expected list, byte for byte
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bars_builder.h"

namespace stdfs = std::filesystem;
using soundpeel::fixture::Entry;

namespace {

struct Expected {
    std::string file;  // relative to the output folder
    std::size_t offset, size;
};

struct Shape {
    std::string name;
    std::vector<std::pair<std::string, std::string>> archives;  // file name -> bytes
    std::vector<std::vector<Expected>> expected;                // per archive
};

void addBuilt(Shape& shape, const std::string& file, const std::vector<Entry>& entries,
              const std::vector<std::string>& outputNames, std::uint32_t seed) {
    const auto archive = soundpeel::fixture::buildArchive(entries, seed);
    const std::string sub = file.substr(0, file.size() - 5) + "/";
    std::vector<Expected> expected;
    for (std::size_t i = 0; i < archive.slices.size(); ++i)
        expected.push_back({sub + outputNames[i] + ".bwav", archive.slices[i].offset, archive.slices[i].size});
    shape.archives.emplace_back(file, archive.bytes);
    shape.expected.push_back(std::move(expected));
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& e : entries) names.push_back(e.name);
    return names;
}

Shape big() {
    std::mt19937_64 random(1);
    std::vector<Entry> entries;
    std::size_t total = 0;
    const std::size_t target = std::size_t{1} << 30;
    for (int i = 0; i < 1000; ++i) {
        std::size_t size = 4 * (1 + random() % (std::size_t{1} << 19));  // up to 2 MiB, about 1 MiB on average
        if (i == 999) size = target > total + 4096 ? target - total - 4096 : 4096;
        total += size;
        entries.push_back({"track" + std::to_string(i), size, i % 2 == 1});
    }
    Shape s{"big", {}, {}};
    addBuilt(s, "big.bars", entries, namesOf(entries), 1);
    return s;
}

Shape many() {
    std::mt19937_64 random(2);
    std::vector<Entry> entries;
    for (int i = 0; i < 100000; ++i) entries.push_back({"s" + std::to_string(i), 64 + 4 * (random() % 113)});
    Shape s{"many", {}, {}};
    addBuilt(s, "many.bars", entries, namesOf(entries), 2);
    return s;
}

Shape batch() {
    Shape s{"batch", {}, {}};
    for (int a = 0; a < 500; ++a) {
        std::vector<Entry> entries;
        for (int i = 0; i < 10; ++i) entries.push_back({"part" + std::to_string(i), (std::size_t{1} << 20) / 10});
        addBuilt(s, "archive" + std::to_string(a) + ".bars", entries, namesOf(entries), static_cast<std::uint32_t>(a));
    }
    return s;
}

// A game's sound folder: 2,000 archives of log-normal sizes around a median
// of 96 KiB, a piece for every 24 KiB or so, with names that repeat within an
// archive now and then. Each piece takes a half to one and a half times its
// share of the size drawn, which is held to at least 8 KiB (and at most
// 48 MiB, which this draw never nears), so the archives run from about 4 KiB
// to 9.4 MiB, 543 MiB in all: make bench's inputs table gives what they come
// to.
Shape game() {
    std::mt19937_64 random(4);
    std::lognormal_distribution<double> sizes(std::log(96.0 * 1024), 1.45);
    Shape s{"game", {}, {}};
    for (int a = 0; a < 2000; ++a) {
        const auto size = static_cast<std::size_t>(std::clamp(sizes(random), 8.0 * 1024, 48.0 * 1024 * 1024));
        const std::size_t pieces = std::max<std::size_t>(1, size / (24 * 1024));
        std::vector<Entry> entries;
        std::vector<std::string> names;
        std::map<std::string, int> seen;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::string name = "se_" + std::to_string(random() % (pieces + 3));
            const int copies = seen[name]++;
            names.push_back(copies == 0 ? name : name + "-" + std::to_string(copies));
            const std::size_t share = size / pieces;
            entries.push_back({name, 4 * ((share / 2 + random() % share) / 4 + 1)});
        }
        addBuilt(s, "sound" + std::to_string(a) + ".bars", entries, names, static_cast<std::uint32_t>(a));
    }
    return s;
}

Shape raw(const std::string& name, std::string bytes, std::vector<Expected> expected) {
    Shape s{name, {{name + ".bars", std::move(bytes)}}, {std::move(expected)}};
    return s;
}

// 64 MiB of AMTA tags and nothing else: 16 million names, none with an end.
Shape amtaFlood() {
    std::string bytes;
    bytes.reserve(64 << 20);
    while (bytes.size() < (64u << 20)) bytes += "AMTA";
    return raw("amta-flood", std::move(bytes), {});
}

std::string amtaBlock(const std::string& name) {
    std::string block = "AMTA" + std::string(68, '\0') + name;
    block.resize((block.size() + 1 + 3) / 4 * 4, '\0');
    return block;
}

// A million AMTA tags that all carry one name; with `bwavEvery`, a BWAV tag
// behind every n-th of them, so slices take the numbered names.
Shape oneName(const std::string& shapeName, std::size_t tags, std::size_t bwavEvery) {
    std::string bytes;
    std::vector<Expected> expected;
    const std::string block = amtaBlock("same");
    std::size_t slices = 0;
    for (std::size_t i = 0; i < tags; ++i) {
        bytes += block;
        if (bwavEvery && (i + 1) % bwavEvery == 0) {
            if (!expected.empty()) expected.back().size = bytes.size() - expected.back().offset;
            const std::string file = slices == 0 ? "same" : "same-" + std::to_string(slices);
            expected.push_back({shapeName + "/" + file + ".bwav", bytes.size(), 0});
            bytes += "BWAV" + std::string(12, '\x7f');
            ++slices;
        }
    }
    bytes += "end!";
    if (!expected.empty()) expected.back().size = bytes.size() - expected.back().offset;
    return raw(shapeName, std::move(bytes), std::move(expected));
}

// 64 MiB without a zero byte and with 1,000 slices, each led by a BWAV tag
// and an AMTA tag whose name runs to the end of the archive.
Shape namesToEnd() {
    const std::size_t size = 64u << 20, slices = 1000, step = size / slices / 4 * 4;
    std::string bytes(size, 'z');
    for (std::size_t i = 0; i < slices; ++i) bytes.replace(i * step, 8, "BWAVAMTA");
    // No name can be a file name: every slice fails, none is written.
    return raw("names-to-end", std::move(bytes), {});
}

// The files the plain rules make of a hostile archive with a slice behind
// every name: the names, however many and however they overlap, are worked
// out from the position of the next zero byte, and the short ones numbered;
// names too long for a file fail their slices.
Shape hostile(const std::string& shapeName, std::string bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::vector<std::int64_t> nextZero(bytes.size() + 1, size);
    for (std::int64_t i = size - 1; i >= 0; --i)
        nextZero[static_cast<std::size_t>(i)] = bytes[static_cast<std::size_t>(i)] == 0 ? i : nextZero[i + 1];
    std::vector<std::int64_t> slices;
    std::vector<std::pair<std::int64_t, std::int64_t>> names;  // start, end
    for (std::int64_t i = 0; i < size - 4; i += 4) {
        const std::string_view word(bytes.data() + i, 4);
        if (word == "BWAV") slices.push_back(i);
        if (word != "AMTA") continue;
        std::int64_t start = i + 72;
        if (start < size && bytes[static_cast<std::size_t>(start)] == 1) start += 8;
        start = std::min(start, size);
        names.emplace_back(start, nextZero[static_cast<std::size_t>(start)]);
    }
    // Only names that fit a file name can be numbered into one; longer ones
    // are longer than any candidate, so they take no part.
    constexpr std::int64_t kLongestFileStem = 255 - 5;
    std::set<std::string> taken;
    std::vector<Expected> expected;
    for (std::size_t k = 0; k < std::min(slices.size(), names.size()); ++k) {
        if (names[k].second - names[k].first > kLongestFileStem) continue;
        std::string name = bytes.substr(static_cast<std::size_t>(names[k].first),
                                        static_cast<std::size_t>(names[k].second - names[k].first));
        if (taken.contains(name)) {
            int n = 1;
            while (taken.contains(name + "-" + std::to_string(n))) ++n;
            name += "-" + std::to_string(n);
        }
        taken.insert(name);
        if (static_cast<std::int64_t>(name.size()) > kLongestFileStem) continue;
        const std::int64_t end = k + 1 < slices.size() ? slices[k + 1] : size;
        expected.push_back({shapeName + "/" + name + ".bwav", static_cast<std::size_t>(slices[k]),
                            static_cast<std::size_t>(end - slices[k])});
    }
    return raw(shapeName, std::move(bytes), std::move(expected));
}

// 16 MiB of "AMTA" and "BWAV" in turn, with no zero byte: two million slices,
// each named after a name that runs to the end.
Shape alternating() {
    std::string bytes;
    bytes.reserve(16 << 20);
    while (bytes.size() < (16u << 20)) bytes += "AMTABWAV";
    return hostile("alternating", std::move(bytes));
}

// 8 MiB of "AMTA", then 8 MiB of "BWAV".
Shape halves() {
    std::string bytes;
    bytes.reserve(16 << 20);
    while (bytes.size() < (8u << 20)) bytes += "AMTA";
    while (bytes.size() < (16u << 20)) bytes += "BWAV";
    return hostile("halves", std::move(bytes));
}

// A tag and a slice every 80 bytes, each name running over the next three
// tags: names of 246, 166, 86 and 6 bytes in turn, all distinct, 16 MiB.
Shape longNames() {
    std::string bytes;
    bytes.reserve(16 << 20);
    for (std::size_t k = 0; bytes.size() + 80 <= (16u << 20); ++k) {
        std::string record = "AMTABWAV" + std::string(64, 'f');
        const std::string digits = std::to_string(1000000 + k % 1000000).substr(1);
        record += digits + (k % 4 == 3 ? std::string(1, '\0') : "x") + "x";
        bytes += record;
    }
    return hostile("long-names", std::move(bytes));
}

void writeShape(const std::string& dir, const Shape& s) {
    std::cerr << "making " << s.name << "\n";
    stdfs::create_directories(dir + "/" + s.name + "/in");
    std::ofstream list(dir + "/" + s.name + "/expected");
    for (std::size_t a = 0; a < s.archives.size(); ++a) {
        soundpeel::fixture::writeFile(dir + "/" + s.name + "/in/" + s.archives[a].first, s.archives[a].second);
        for (const Expected& e : s.expected[a]) list << e.file << ' ' << e.offset << ' ' << e.size << '\n';
    }
}

struct Maker {
    const char* name;
    Shape (*build)();
};

const Maker kMakers[] = {
    {"big", big},
    {"many", many},
    {"batch", batch},
    {"game", game},
    {"amta-flood", amtaFlood},
    {"one-name", [] { return oneName("one-name", 1000000, 0); }},
    {"one-name-used", [] { return oneName("one-name-used", 1000000, 1000); }},
    {"one-name-every-slice", [] { return oneName("one-name-every-slice", 100000, 1); }},
    {"names-to-end", namesToEnd},
    {"alternating", alternating},
    {"halves", halves},
    {"long-names", longNames},
};

// Makes the shapes named, or all of them when none is.
int make(const std::string& dir, const std::vector<std::string>& wanted) {
    for (const std::string& name : wanted) {
        if (std::ranges::none_of(kMakers, [&](const Maker& m) { return name == m.name; })) {
            std::cerr << "no such shape: " << name << "\n";
            return 2;
        }
    }
    // One at a time, so that only one shape is in memory.
    for (const Maker& m : kMakers)
        if (wanted.empty() || std::ranges::find(wanted, m.name) != wanted.end()) writeShape(dir, m.build());
    return 0;
}

int check(const std::string& shapeDir, const std::string& out) {
    std::map<std::string, std::string> archives;  // subfolder -> bytes
    for (const auto& entry : stdfs::directory_iterator(shapeDir + "/in")) {
        const std::string name = entry.path().filename().string();
        archives[name.substr(0, name.size() - 5)] = soundpeel::fixture::readFile(entry.path().string());
    }
    std::ifstream list(shapeDir + "/expected");
    std::size_t expectedFiles = 0, bad = 0;
    for (std::string file; list >> file;) {
        std::size_t offset, size;
        list >> offset >> size;
        ++expectedFiles;
        const std::string& bytes = archives[file.substr(0, file.find('/'))];
        if (soundpeel::fixture::readFile(out + "/" + file) != bytes.substr(offset, size)) {
            if (++bad <= 5) std::cout << "wrong or missing: " << file << "\n";
        }
    }
    std::size_t files = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(out))
        if (entry.is_regular_file()) ++files;
    if (files != expectedFiles) {
        std::cout << "expected " << expectedFiles << " files, found " << files << "\n";
        ++bad;
    }
    return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "make") return make(args[1], {args.begin() + 2, args.end()});
    if (args.size() == 3 && args[0] == "check") return check(args[1], args[2]);
    std::cerr << "usage: shapes make DIR [SHAPE...] | shapes check DIR/SHAPE OUT\n";
    return 2;
}
