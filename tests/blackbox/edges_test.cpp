// The edges that people meet when they script around the program: what the
// scan never sees, how names come out and which paths are taken. (How a run
// ends when the reader of its report goes away: see the lost report tests.)
#include "soundpeel_fixture.h"

namespace soundpeel::testing {
namespace {

using Edges = Soundpeel;

// An entry planted in a case's own folder before the run. The path is relative to that folder. A
// file may have empty bytes, since only linkTo decides which kind is made; when linkTo is set, the
// bytes are not used.
struct Input {
    std::string path{};
    std::string bytes{};   // a file's bytes,
    std::string linkTo{};  // or, when set, the target of a symbolic link
};

// One run of the program and what it must leave behind. A field that a case leaves out keeps its
// default, and that default is still checked: no status means 0, and no made means the run may add
// nothing. The standard error has no field because it must be empty in every case.
struct EdgeCase {
    std::string what{};
    std::vector<Input> inputs{};
    std::vector<std::string> args{};
    std::string report{};
    int status = 0;
    std::map<std::string, std::string> made{};  // every entry the run adds, as readTree() gives it
};

// The report of an archive up to the line that names its output folder, for
// runs that cannot make that folder.
std::string reportBeforeFolders(const std::string& path, std::size_t size, std::size_t slices,
                                const std::string& base) {
    // Through::sliceCount cuts the report short, so no subfolder is needed here. The slice count
    // is still expected, because the run gives it before it tries the output folder. The caller
    // adds the line about the failure.
    return archiveReport({.path = path, .size = size, .base = base, .slices = slices}, Through::sliceCount);
}

// The whole report of one archive of fixture::buildArchive() given alone.
std::string singleRun(const std::string& path, const fixture::Archive& archive, const std::string& base,
                      const std::string& subfolder) {
    // The same slice count goes into the report and into the summary, so this fits only runs that
    // write every slice. A run with a failing slice needs its failureLine() and a lower total, put
    // together by hand. Base and subfolder must come with their closing slash, as in "out/" and
    // "alias/".
    return "BARS file to be processed: " + path + "\n" +
           archiveReport({.k = 1,
                          .n = 1,
                          .path = path,
                          .size = archive.bytes.size(),
                          .base = base,
                          .subfolder = subfolder,
                          .slices = archive.slices.size()}) +
           summary(1, archive.slices.size());
}

// The cases share nothing on disk, as each is run in a folder of its own, so their order does not
// matter. Arguments and expected paths are relative to that folder.
std::vector<EdgeCase> edgeCases() {
    const fixture::Archive stage = fixture::buildArchive({{"Intro", 100}, {"Loop", 64}});
    // The length is given because the text starts with zero bytes: without it the string would end
    // at the first one and be empty. The tag begins at offset 4 and ends with the file, at 8
    // bytes, and counts for no slice. In near.bars below it begins at offset 4 too, but the file
    // has 9 bytes, and one slice is expected.
    const std::string lastFour("\0\0\0\0BWAV", 8);
    return {
        {.what = "a tag in the last four bytes is never seen",
         .inputs = {{"end.bars", lastFour}},
         .args = {"end.bars"},
         .report = "BARS file to be processed: end.bars\n" +
                   archiveReport({.k = 1,
                                  .n = 1,
                                  .path = "end.bars",
                                  .size = 8,
                                  .base = "BWAV-Output/",
                                  .subfolder = "end/",
                                  .slices = 0}) +
                   summary(1, 0),
         .made = {{"BWAV-Output", "<dir>"}, {"BWAV-Output/end", "<dir>"}}},
        {.what = "a tag with a byte behind it is",
         .inputs = {{"near.bars", "xxxxBWAVx"}},
         .args = {"near.bars"},
         // The one piece is written: plainReport() adds no failure line for it.
         .report = "BARS file to be processed: near.bars\n" +
                   plainReport({.path = "near.bars", .size = 9, .subfolder = "near/"},
                               {.namesPadded = true, .slices = {{4, "BWAVx", "extra_1.bwav", true}}}) +
                   summary(1, 1),
         .made = {{"BWAV-Output", "<dir>"}, {"BWAV-Output/near", "<dir>"}, {"BWAV-Output/near/extra_1.bwav", "BWAVx"}}},
        {.what = "an empty output argument means BWAV-Output/",
         .inputs = {{"a.bars", stage.bytes}},
         .args = {"a.bars", ""},
         .report = singleRun("a.bars", stage, "BWAV-Output/", "a/"),
         .made = {{"BWAV-Output", "<dir>"},
                  {"BWAV-Output/a", "<dir>"},
                  {"BWAV-Output/a/Intro.bwav", stage.slice(0)},
                  {"BWAV-Output/a/Loop.bwav", stage.slice(1)}}},
        {.what = "only a lower-case .bars ending is taken from a folder",
         .inputs = {{"up/Upper.BARS", stage.bytes}, {"up/Mixed.Bars", stage.bytes}},
         .args = {"up"},
         .report = "BARS file to be processed in directory up:\n" + summary(0, 0)},
        {.what = "a link to an archive is split like the archive, under the link's name",
         .inputs = {{"music/Stage.bars", stage.bytes}, {"alias.bars", "", "music/Stage.bars"}},
         .args = {"alias.bars", "out"},
         .report = singleRun("alias.bars", stage, "out/", "alias/"),
         .made = {{"out", "<dir>"},
                  {"out/alias", "<dir>"},
                  {"out/alias/Intro.bwav", stage.slice(0)},
                  {"out/alias/Loop.bwav", stage.slice(1)}}},
        {.what = "a file that is no archive gives no piece and an empty subfolder",
         .inputs = {{"notes.bars", "just some text\n"}},
         .args = {"notes.bars"},
         .report = "BARS file to be processed: notes.bars\n" +
                   archiveReport({.k = 1,
                                  .n = 1,
                                  .path = "notes.bars",
                                  .size = 15,
                                  .base = "BWAV-Output/",
                                  .subfolder = "notes/",
                                  .slices = 0}) +
                   summary(1, 0),
         .made = {{"BWAV-Output", "<dir>"}, {"BWAV-Output/notes", "<dir>"}}},
        {.what = "a second archive typed, as music/*.bars gives it, is taken as the output folder",
         .inputs = {{"music/a.bars", stage.bytes}, {"music/b.bars", stage.bytes}},
         .args = {"music/a.bars", "music/b.bars"},
         .report = "BARS file to be processed: music/a.bars\n" +
                   reportBeforeFolders("music/a.bars", stage.bytes.size(), 2, "music/b.bars/") +
                   "Failed to create directory: music/b.bars/\n",
         .status = 253},
    };
}

TEST_F(Edges, ScanAndPathEdgesGiveTheirReportStatusAndFiles) {
    for (const EdgeCase& c : edgeCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const Input& input : c.inputs) {
            // For "up/Upper.BARS" this makes "up"; for "end.bars" the parent is the case's folder,
            // which is there already, and nothing happens.
            stdfs::create_directories(stdfs::path(dir / input.path).parent_path());
            // A link's target is stored as written, so a relative one such as "music/Stage.bars"
            // is resolved from the folder that holds the link.
            if (input.linkTo.empty())
                fixture::writeFile(dir / input.path, input.bytes);
            else
                stdfs::create_symlink(input.linkTo, dir / input.path);
        }
        // Taken after the inputs are planted and before the run, so that what is there later and
        // not in here came from the run.
        const std::map<std::string, std::string> before = readTree(dir.path());
        RunOptions inDir;
        // The arguments are relative and the report repeats them as typed, so the run has to start
        // in this folder. The default BWAV-Output/ then lands here too, where readTree() finds it.
        inDir.cwd = dir.path();
        const RunResult r = runProgram(c.args, inDir);
        EXPECT_EQ(r.out, c.report);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        std::map<std::string, std::string> made = readTree(dir.path());
        // Entries are taken out by path, inputs and their folders alike, which leaves only what
        // the run added.
        for (const auto& entry : before) made.erase(entry.first);
        EXPECT_EQ(made, c.made);
    }
}

// Names are made unique among the archive's names first (the smallest -N not
// given to an earlier one), then their separators become '_', and a file name
// taken in the folder gets the first free -N in turn. Every other byte stays.
TEST_F(Edges, NamesKeepTheirBytesAndTakeTheSmallestFreeNumber) {
    const std::string fits(250, 'a');             // 255 bytes with ".bwav"
    const std::string numberedTooLong(249, 'b');  // fits, but not as "...-1.bwav"
    // The position in this list is the slice index used below, for the failure lines and for the
    // expected files, so a name added in the middle shifts them all.
    const fixture::Archive a = writeArchive("n.bars", {{"A"},
                                                       {"A-1"},
                                                       {"A"},
                                                       {"a/b"},
                                                       {"a_b"},
                                                       {"a/b"},
                                                       {""},
                                                       {"tab\there"},
                                                       {"new\nline"},
                                                       {"\xff\xfe"},
                                                       {fits},
                                                       {fits + "a"},
                                                       {numberedTooLong},
                                                       {numberedTooLong}});
    const RunResult r = run({"n.bars", "out"});
    // All 14 slices are announced but 12 are written. Slice 11 has 251 letters, 256 bytes with
    // ".bwav", one more than a file name may have. Slice 13 repeats slice 12 and becomes "...-1":
    // 249 + 2 + 5 is 256 again, while slice 12 itself fits with 254.
    EXPECT_EQ(r.out, "BARS file to be processed: n.bars\n" +
                         archiveReport({.k = 1,
                                        .n = 1,
                                        .path = "n.bars",
                                        .size = a.bytes.size(),
                                        .base = "out/",
                                        .subfolder = "n/",
                                        .slices = 14}) +
                         failureLine(11, a.slices[11].offset) + failureLine(13, a.slices[13].offset) + summary(1, 12));
    // Slices that fail do not change the status: the run goes on past them and ends with 0.
    EXPECT_EQ(r.status, 0);
    // The third "A" finds "A-1" given to slice 1 and becomes "A-2". Slices 3 to 5 are "a/b", "a_b"
    // and "a/b-1" after the first step. With '_' for the separator, slice 3 takes "a_b", slice 4
    // finds it taken and gets "a_b-1", and slice 5, now "a_b-1" as well, gets "a_b-1-1".
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"A", 0}, {"A-1", 1},       {"A-2", 2},       {"a_b", 3},      {"a_b-1", 4}, {"a_b-1-1", 5},
        {"", 6},  {"tab\there", 7}, {"new\nline", 8}, {"\xff\xfe", 9}, {fits, 10},   {numberedTooLong, 12}};
    std::map<std::string, std::string> expected = {{"n", "<dir>"}};
    for (const auto& [name, slice] : files) expected["n/" + name + ".bwav"] = a.slice(slice);
    // The whole tree is compared, so slices 11 and 13 must not leave a file behind, not even an
    // empty or shortened one.
    EXPECT_EQ(tree("out"), expected);
}

// A batch ends at the first archive whose subfolder cannot be made: the
// archives after it are listed but not split.
TEST_F(Edges, ABatchStopsAtTheFirstSubfolderThatCannotBeMade) {
    const fixture::Archive one = fixture::buildArchive({{"n"}});
    // The archives have the same bytes, so only their place in the returned order tells them
    // apart; the report below is expected in that order.
    const std::vector<std::string> order = writeBatch("in", {one.bytes, one.bytes, one.bytes});
    // Drops the five characters of ".bars", which gives the name of the archive's subfolder.
    const auto stem = [&](std::size_t k) { return order[k].substr(0, order[k].size() - 5); };
    stdfs::create_directory(tmp / "out");
    // A plain file in its place keeps the folder from being made whoever runs the test, root
    // included, which permission bits would not do.
    fixture::writeFile(tmp / ("out/" + stem(1)), "a file where the subfolder would go");
    const RunResult r = run({"in", "out"});
    // Unlike a run whose output folder itself cannot be made, this one reports the archive in
    // full, subfolder line included, before the failure.
    const std::string second = archiveReport({.k = 2,
                                              .n = 3,
                                              .path = "in/" + order[1],
                                              .size = one.bytes.size(),
                                              .base = "out/",
                                              .subfolder = stem(1) + "/",
                                              .slices = 1});
    // All three archives are listed before the first is split. No summary follows the failure,
    // although the first archive was written.
    EXPECT_EQ(r.out, "BARS file to be processed in directory in:\nin/" + order[0] + "\nin/" + order[1] + "\nin/" +
                         order[2] + "\n" +
                         archiveReport({.k = 1,
                                        .n = 3,
                                        .path = "in/" + order[0],
                                        .size = one.bytes.size(),
                                        .base = "out/",
                                        .subfolder = stem(0) + "/",
                                        .slices = 1}) +
                         second + "Failed to create directory: out/" + stem(1) + "/\n");
    EXPECT_EQ(r.status, 253);
    EXPECT_FALSE(stdfs::exists(tmp / ("out/" + stem(2))));
}

}  // namespace
}  // namespace soundpeel::testing
