// A batch on all CPUs gives what it gives on one CPU, where each archive is
// done before the next one is begun: the same report, the same status, the
// same files with the same bytes. The shapes below are those where what one
// archive does decides what a later one can do, while on all CPUs both are on
// their way at once: a piece that takes the name of a later archive's
// subfolder, lines held behind the archive being told while memory is short,
// a disk that fills up across archives. Each runs once on one CPU and several
// times on all, every run in a fresh folder.
#include <sys/resource.h>

#include <random>
#include <string_view>

#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using fixture::Entry;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = kKiB * kKiB;

enum class Input {
    // ".bars", whose pieces go into the output folder itself, with a piece
    // named x, then "x.bwav.bars", whose subfolder is x.bwav/: on one CPU that
    // subfolder cannot be made, as the piece is a file of that name by then.
    pieceThenSubfolder,
    // The same, with 2,000 small pieces before x.
    manyPiecesThenSubfolder,
    // "x.bwav.bars" first: the piece x meets its subfolder and is numbered.
    subfolderThenPiece,
    // 25,000 small pieces, then an archive of half a million pieces whose
    // names run to its end, too long for files but for the last few: a
    // failure line each, held while the first archive's files are made,
    // under a limit on the address space.
    heldLinesUnderAMemoryLimit,
    // Eight archives of three pieces of 40,000 bytes onto 448 KiB.
    diskFullAcrossArchives,
    // 300 archives of 1 to 6 pieces of random sizes onto 2 MiB.
    diskFullAcrossManyArchives,
};

struct Shape {
    const char* name;
    Input input;
    // The status of the run on one CPU, which tells that the shape is what
    // it says.
    int oneCpuStatus = 0;
    // out/ is a tmpfs of this many bytes; none when 0.
    std::size_t disk = 0;
    // A limit on the address space, in bytes; none when 0.
    unsigned long addressSpace = 0;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

constexpr int kAllCpuRuns = 5;

struct Outcome {
    RunResult result;
    fixture::Folder made;  // everything in the folder the run ran in
};

std::vector<Entry> smallPieces(const std::string& prefix, std::size_t count) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back({prefix + std::to_string(i), 64});
    return entries;
}

class InOrder : public Soundpeel, public ::testing::WithParamInterface<Shape> {
protected:
    // The archive ".bars" with `pieces` small pieces, then one named `name`,
    // and the archive `name`.bwav.bars, listed in that order (or the reverse
    // one): the first name for which the input folder lists them so.
    void writeCollision(std::size_t pieces, bool pieceFirst) {
        for (char letter = 'x'; letter != 'w'; letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
            const std::string name(1, letter);
            std::vector<Entry> entries = smallPieces("p", pieces);
            entries.push_back({name, 64});
            std::vector<std::pair<std::string, std::string>> files = {
                {".bars", fixture::buildArchive(entries).bytes},
                {name + ".bwav.bars", fixture::buildArchive({{"a"}, {"b"}}).bytes}};
            if (!pieceFirst) std::swap(files[0], files[1]);
            if (writeListed("in", files)) return;
        }
        FAIL() << "the input folder lists no pair of names in the order wanted";
    }

    void writeInput(Input input) {
        switch (input) {
            case Input::pieceThenSubfolder:
                writeCollision(0, true);
                break;
            case Input::manyPiecesThenSubfolder:
                writeCollision(2000, true);
                break;
            case Input::subfolderThenPiece:
                writeCollision(0, false);
                break;
            case Input::heldLinesUnderAMemoryLimit: {
                // No zero byte: every name runs to the end of the archive.
                std::string failing = "BARS";
                failing.reserve(4 + 8 * 523288);
                for (int k = 0; k < 523288; ++k) failing += "AMTABWAV";
                writeBatch("in", {fixture::buildArchive(smallPieces("p", 25000)).bytes, failing});
                break;
            }
            case Input::diskFullAcrossArchives: {
                std::vector<std::string> archives;
                for (std::uint32_t k = 0; k < 8; ++k)
                    archives.push_back(fixture::buildArchive({{"a", 40000}, {"b", 40000}, {"c", 40000}}, k).bytes);
                writeBatch("in", archives);
                break;
            }
            case Input::diskFullAcrossManyArchives: {
                std::mt19937 random(21);
                std::vector<std::string> archives;
                for (std::uint32_t k = 0; k < 300; ++k) {
                    std::vector<Entry> entries;
                    for (std::size_t i = 0, n = 1 + random() % 6; i < n; ++i)
                        entries.push_back({"s" + std::to_string(random() % 4), 8 + random() % 16000});
                    archives.push_back(fixture::buildArchive(entries, k).bytes);
                }
                writeBatch("in", archives);
                break;
            }
        }
    }

    // Writes `files` into the new folder `dir`, created in their order or,
    // where its listing did not follow that, in the reverse one; whether the
    // listing then gives them in their order.
    bool writeListed(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files) names.push_back(name);
        for (const bool reverse : {false, true}) {
            stdfs::remove_all(tmp / dir);
            stdfs::create_directory(tmp / dir);
            for (std::size_t k = 0; k < files.size(); ++k) {
                const auto& [name, bytes] = files[reverse ? files.size() - 1 - k : k];
                fixture::writeFile(tmp / (dir + "/" + name), bytes);
            }
            if (listingOrder(tmp / dir) == names) return true;
        }
        return false;
    }

    // One run in a fresh folder, its output folder on a disk of its own when
    // the shape has one; false when that disk cannot be had.
    bool run(const Shape& shape, bool oneCpu, Outcome& outcome) {
        RunOptions options = inFolderOfItsOwn("run" + std::to_string(++runs_), oneCpu);
        if (shape.addressSpace != 0) options.limits = {{RLIMIT_AS, shape.addressSpace}};
        {
            std::optional<SmallDisk> disk;
            if (shape.disk != 0 && !disk.emplace(options.cwd + "/out", shape.disk).mounted()) return false;
            outcome.result = runProgram({"../in", "out"}, options);
            outcome.made = readTree(options.cwd);
        }
        stdfs::remove_all(options.cwd);
        return true;
    }

private:
    int runs_ = 0;
};

TEST_P(InOrder, AllCpusGiveWhatOneCpuGives) {
    const Shape& shape = GetParam();
    if (shape.addressSpace != 0 && !std::string_view(SOUNDPEEL_SANITIZERS).empty())
        GTEST_SKIP() << "the sanitizers reserve far more address space than the program needs";
    writeInput(shape.input);
    if (HasFatalFailure()) return;
    Outcome one;
    if (!run(shape, true, one)) GTEST_SKIP() << "no tmpfs can be mounted here";
    // A memory limit that one CPU does not live with in this build has no
    // result to hold all CPUs to.
    if (shape.addressSpace != 0 && one.result.status != shape.oneCpuStatus)
        GTEST_SKIP() << "one CPU needs more than " << shape.addressSpace / kKiB
                     << " KiB of address space in this build (status " << one.result.status << ")";
    ASSERT_EQ(one.result.status, shape.oneCpuStatus) << one.result.out.substr(0, 2000);
    for (int k = 1; k <= kAllCpuRuns; ++k) {
        const std::string how = "run " + std::to_string(k) + " on all CPUs";
        Outcome all;
        ASSERT_TRUE(run(shape, false, all));
        EXPECT_TRUE(sameReport(all.result.out, one.result.out)) << how;
        EXPECT_EQ(all.result.err, one.result.err) << how;
        EXPECT_EQ(all.result.status, one.result.status) << how;
        EXPECT_TRUE(sameTree(all.made, one.made)) << how;
        // A lost report is told where it can be, whatever it lost.
        if (all.result.status == 252) {
            EXPECT_TRUE(all.result.err.starts_with("soundpeel: cannot write the report: "))
                << how << ": status 252, and on standard error \"" << all.result.err << "\"";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, InOrder,
    ::testing::Values(Shape{"APieceWhereALaterSubfolderGoes", Input::pieceThenSubfolder, 253},
                      Shape{"APieceAfterThousandsWhereALaterSubfolderGoes", Input::manyPiecesThenSubfolder, 253},
                      Shape{"ASubfolderWhereALaterPieceGoes", Input::subfolderThenPiece, 0},
                      Shape{"LinesHeldUnderAMemoryLimit", Input::heldLinesUnderAMemoryLimit, 0, 0,
                            60000 * static_cast<unsigned long>(kKiB)},
                      Shape{"ADiskFullAcrossArchives", Input::diskFullAcrossArchives, 0, 448 * kKiB},
                      Shape{"ADiskFullAcrossManyArchives", Input::diskFullAcrossManyArchives, 0, 2 * kMiB}),
    [](const ::testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.name); });

}  // namespace
}  // namespace soundpeel::testing
