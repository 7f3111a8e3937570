// CloneCD and Alcohol images: hostile control files and descriptors refused in their own
// terms, and the images that make_image writes of the authored discs read, mended and undone
// as the BIN/CUE they were made from.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "discs.h"
#include "harness.h"
#include "image/image.h"
#include "image/track_map.h"
#include "platform/file.h"

namespace {

using cif::Buf;

Buf bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The map of the description at `path`, the data files having the sizes `sizes` gives (or
// none: -1).
pbc::Result<pbc::TrackMap> map_of(pbc::ImageKind kind, const std::string& path,
                                  const std::function<std::int64_t(const std::string&)>& sizes) {
    // Only the description is opened here. The sizes of the data files come from the callback, so
    // a test can claim any size, or a missing file, without writing one.
    pbc::File f;
    EXPECT_TRUE(pbc::file_open_read(f, path)) << path;
    pbc::Result<pbc::TrackMap> m = pbc::read_track_map(kind, f, path, sizes);
    pbc::file_close(f);
    return m;
}

// A control file of a disc of two Mode 2 tracks, the second from LBA 300 after a pregap of
// 150 sectors, in an image of 1000 sectors.
const std::string kCcd = "[CloneCD]\r\n"                                            // 1
                         "Version=3\r\n"                                            // 2
                         "[Disc]\r\n"                                               // 3
                         "TocEntries=5\r\n"                                         // 4
                         "Sessions=1\r\n"                                           // 5
                         "DataTracksScrambled=0\r\n"                                // 6
                         "[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\nControl=0x04\r\n" // 7-10
                         "PMin=1\r\nPSec=32\r\nPFrame=0\r\n"                        // 11-13
                         "[Entry 1]\r\nSession=1\r\nPoint=0xa1\r\nControl=0x04\r\n" // 14-17
                         "PMin=2\r\nPSec=0\r\nPFrame=0\r\n"                         // 18-20
                         "[Entry 2]\r\nSession=1\r\nPoint=0xa2\r\nControl=0x04\r\n" // 21-24
                         "PLBA=1000\r\n"                                            // 25
                         "[Entry 3]\r\nSession=1\r\nPoint=0x01\r\nControl=0x04\r\n" // 26-29
                         "PMin=0\r\nPSec=2\r\nPFrame=0\r\nPLBA=0\r\n"               // 30-33
                         "[Entry 4]\r\nSession=1\r\nPoint=0x02\r\nControl=0x04\r\n" // 34-37
                         "PLBA=300\r\n"                                             // 38
                         "[TRACK 1]\r\nMODE=2\r\nINDEX 1=0\r\n"                     // 39-41
                         "[TRACK 2]\r\nMODE=2\r\nINDEX 0=150\r\nINDEX 1=300\r\n";   // 42-45

// The data file named for a descriptor takes the case of the descriptor's extension only when
// that is in upper case; any other name (a wrong extension, none) gives the lower-case one.
TEST(Ccd, TheDataFileTakesTheCaseOfTheExtension) {
    // The case x.DIR/d shows that a dot in a folder's name is not taken for the start of an
    // extension, and that the folder's upper case does not carry over to the new name.
    const struct {
        const char* path;
        const char* want;
    } cases[] = {{"d.ccd", "d.img"},
                 {"D.CCD", "D.IMG"},
                 {"d.Ccd", "d.img"},
                 {"d.001", "d.img"},
                 {"d", "d.img"},
                 {"d.", "d.img"},
                 {"x.DIR/d", "x.DIR/d.img"},
                 {"x.dir/D.CCD", "x.dir/D.IMG"}};
    for (const auto& c : cases)
        EXPECT_EQ(pbc::beside(c.path, ".img"), c.want) << c.path;
}

TEST(Ccd, MapOfAControlFile) {
    harness::TempDir dir;
    const std::string ccd = dir.file("disc.ccd");
    harness::write_file(ccd, bytes_of(kCcd));
    // Records each path whose size is asked for. No image file exists in this test: the map is
    // built from the control file and the claimed 1000 sectors alone.
    std::vector<std::string> asked;
    const auto r = map_of(pbc::ImageKind::Ccd, ccd, [&](const std::string& p) {
        asked.push_back(p);
        return 1000 * 2352;
    });
    ASSERT_TRUE(r.ok()) << r.failure().message;
    const pbc::TrackMap& m = r.value();
    EXPECT_EQ(asked, std::vector<std::string>{dir.file("disc.img")}); // never disc.sub
    ASSERT_EQ(m.tracks.size(), 2u);
    // Starts are disc addresses, 150 above the LBA: track 1 at LBA 0 starts at 150 and track 2 at
    // LBA 300 starts at 450. Track 1 ends where the pregap of track 2 begins, at LBA 150, so its
    // length is 150.
    EXPECT_EQ(m.tracks[0].start, 150);
    EXPECT_EQ(m.tracks[0].length, 150);
    EXPECT_EQ(m.tracks[0].held, 1000);
    EXPECT_EQ(m.tracks[1].start, 450);
    // Offsets count from the start of the image, which begins at LBA 0, so here the 150 is not
    // added. The length is what remains of the image, 1000 - 300 = 700 sectors.
    EXPECT_EQ(m.tracks[1].offset, 300 * 2352);
    EXPECT_EQ(m.tracks[1].length, 700);
    EXPECT_EQ(m.tracks[1].start_line, 45);
    // The pregap of track 2 is stored, with track 2's sectors.
    ASSERT_EQ(m.spans.size(), 2u);
    // The second span begins at INDEX 0 of track 2, LBA 150 or address 300, and takes the 150
    // sectors of pregap with the 700 of the track, 850 in all.
    EXPECT_EQ(m.spans[1].address, 300);
    EXPECT_EQ(m.spans[1].sectors, 850);
    // A byte order mark and blank space before the first section header do not hide a control
    // file.
    EXPECT_TRUE(pbc::looks_like_ccd("\xEF\xBB\xBF \r\n[CloneCD]\r\n"));
    EXPECT_FALSE(pbc::looks_like_ccd("FILE \"x.bin\" BINARY\n"));
}

TEST(Ccd, HostileControlFilesAreRefusedWithTheirLine) {
    // One change to the control file and the outcome expected of it. An empty refusal marks a
    // change that must still be accepted. A refusal that concerns one line begins with its number;
    // one that concerns the whole file begins with a blank, as both follow "path:" directly.
    struct Case {
        std::string from, to; // a change of kCcd ("" from: the text replaced whole)
        std::string refusal;  // after "CCD:"; "" for the img refusals without a line
        std::int64_t img_size = 1000 * 2352;
        int status = 246;
    };
    const std::vector<Case> cases = {
        {"[CloneCD]\r\n", "", "1: a KEY=value line before the [CloneCD] section"},
        {"[CloneCD]", "[Disc0]", "1: the first section is [Disc0], not [CloneCD]"},
        {"[Disc]", "[Disk]", " no [Disc] section"},
        {"TocEntries=5", "TocEntries=6", "4: TocEntries=6 of [Disc], but there is no [Entry 5]"},
        {"TocEntries=5", "TocEntries=4", "34: [Entry 4] lies beyond TocEntries=4 of [Disc]"},
        {"TocEntries=5\r\n", "", "3: [Disc] has no TocEntries= line"},
        {"Sessions=1", "Sessions=2",
         "5: Sessions=2: only an image of a single-session disc can be read"},
        {"DataTracksScrambled=0", "DataTracksScrambled=1",
         "6: DataTracksScrambled=1: the data tracks are stored scrambled"},
        {"Version=3", "Version=3\x01", "2: a control file is text, but this line holds binary"},
        {"Version=3", "Version", "2: neither a [section] header nor a KEY=value line"},
        {"[TRACK 2]\r\nMODE=2", "[TRACK 2]\r\nMODE=3",
         "43: MODE=3 of track 2 is no track mode of a CloneCD image (0 audio, 1 Mode 1, 2 Mode 2)"},
        {"MODE=2\r\nINDEX 0=150", "MODE=2\r\nMODE=1\r\nINDEX 0=150",
         "44: a second MODE in [TRACK 2] (the first is at line 43)"},
        {"INDEX 1=300", "INDEX 1=301",
         "45: INDEX 1=301 of track 2 is not the PLBA=300 of its TOC "
         "entry [Entry 4]"},
        {"PLBA=0\r\n", "PLBA=5\r\n", "33: PLBA=5 in [Entry 3] is not its PMin/PSec/PFrame"},
        {"Point=0x02", "Point=0x01", "36: [Entry 4] gives Point=1 again (as [Entry 3] does)"},
        {"Point=0x02", "Point=0x03", "38: track 3 starts at LBA 300, not after track 2 (LBA 300)"},
        {"INDEX 0=150", "INDEX 0=350",
         "44: INDEX 0=350 of track 2 does not lie between the start of the track before it and "
         "its INDEX 1"},
        {"[TRACK 2]\r\nMODE=2\r\n", "[TRACK 2]\r\n", ""}, // Control 4 of a CD-ROM XA disc: Mode 2
        {"PSec=32", "PSec=0", ""},
        {"Session=1\r\nPoint=0x02", "Session=2\r\nPoint=0x02",
         "35: [Entry 4] lies in session 2: only an image of a single-session disc can be read"},
        {"", "", " disc.img is 2352001 bytes long, not a whole number of 2352-byte sectors",
         2352001},
        {"", "",
         "45: INDEX 1 of track 2 (LBA 300) lies beyond the end of disc.img, which holds "
         "300 sectors",
         300 * 2352},
        {"", "", "Can't open file: DIR/disc.img", -1, 255},
    };
    for (const Case& c : cases) {
        harness::TempDir dir;
        const std::string ccd = dir.file("disc.ccd");
        std::string text = kCcd;
        if (!c.from.empty()) {
            // Only the first match is changed, so the text to find must be long enough to reach
            // the intended place: MODE=2 alone would hit track 1, while MODE=2 followed by INDEX
            // 0=150 is found in track 2 only. The assertion stops a case whose text no longer
            // occurs in kCcd from testing the unchanged file.
            const std::size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos) << c.from;
            text.replace(at, c.from.size(), c.to);
        }
        harness::write_file(ccd, bytes_of(text));
        const auto r =
            map_of(pbc::ImageKind::Ccd, ccd, [&](const std::string&) { return c.img_size; });
        if (c.refusal.empty()) {
            EXPECT_TRUE(r.ok()) << c.to << ": " << r.failure().message;
            // PSec=32 in the entry of point 0xa0 marks the disc as CD-ROM XA. With 0 there, the
            // track's type has to come from its own MODE line.
            if (r.ok() && c.to == "PSec=0") {
                // Not an XA disc: a data track without MODE is Mode 1, MODE says 2.
                EXPECT_EQ(r.value().tracks[1].type, pbc::TrackType::Mode2);
            }
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.to;
        EXPECT_EQ(r.failure().status, c.status) << c.to;
        // The failure to open a data file, status 255, carries no path and line of the control
        // file in front; the other refusals do.
        std::string expect = c.status == 255 ? c.refusal : ccd + ":" + c.refusal;
        // The folder is new for each case, so the table writes DIR for it and the real path is put
        // in here.
        if (const std::size_t at = expect.find("DIR"); at != std::string::npos)
            expect.replace(at, 3, dir.path);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the expected text. The message may go on after it.
        EXPECT_EQ(r.failure().message.rfind(expect, 0), 0u) << r.failure().message;
    }
}

// The authored discs, each also as the images of every kind that make_image writes.
struct Made {
    // The paths that make() works out and the checks then read. The order of the fields matters,
    // because make() fills the first five by position. The first data file must be the one that
    // holds track 1, since the journal is looked for beside it.
    std::string kind;
    std::string image;                  // the description
    std::vector<std::string> data;      // its data files, in disc order
    std::size_t stride = 2352;          // bytes of a sector in them (2448 with subchannel)
    std::vector<std::string> untouched; // files no run may change (.sub)
    bool upper = false;                 // its files named in upper case
};

std::vector<std::string> authored_discs() {
    std::vector<std::string> names;
    // A disc that is not in the disc folder is left out without failing the test, so the loop over
    // the discs runs on those present.
    for (const char* n : {"menus", "chapters", "hotspots", "fields", "many"})
        if (harness::exists(harness::kDiscDir + "/" + n + ".cue")) names.push_back(n);
    return names;
}

// Runs the make_image program on the cue sheet in `dir` and lists the files it is expected to
// write. Each kind gets a folder of its own because several share names: mds, mds-sub and
// mds-split would all write the same .mds and .mdf. A failed run is only noted here; the missing
// files show up in the caller's checks.
Made make(const harness::TempDir& dir, const std::string& kind, const std::string& disc,
          const pbc::TrackMap& cue_map) {
    const std::string folder = dir.file(kind);
    std::filesystem::create_directories(folder);
    const std::string base = folder + "/" + disc;
    const harness::Result r =
        harness::run_program(MAKE_IMAGE_BINARY, {kind, dir.file(disc + ".cue"), base}, dir.path);
    EXPECT_EQ(r.status, 0) << kind << " " << disc;
    Made m{kind, base + (kind == "ccd" ? ".ccd" : ".mds"), {}, 2352, {}};
    if (kind == "ccd") {
        m.data = {base + ".img"};
        m.untouched = {base + ".sub"};
    } else if (kind == "mds-split") {
        // The split form spreads the first two tracks over three files and gives each later track
        // its own, so the list starts at index 2. Track 3 of menus is in "menus (track 03).mdf".
        // The order must be disc order, because split_sectors() joins the files as listed.
        m.data = {base + ".mdf", base + ".md1", base + ".md2"};
        for (std::size_t i = 2; i < cue_map.tracks.size(); ++i) {
            char own[32];
            std::snprintf(own, sizeof own, " (track %02d).mdf", cue_map.tracks[i].number);
            m.data.push_back(base + own);
        }
    } else {
        m.data = {base + ".mdf"};
        if (kind == "mds-sub") m.stride = 2448;
    }
    return m;
}

// A copy of the set `m` in a folder of its own with every name in upper case (MENUS.CCD,
// MENUS.IMG, MENUS.SUB), as systems that ignore case often leave them.
Made in_upper_case(const harness::TempDir& dir, const Made& m) {
    // The copies need a separate folder: where the file system ignores case, MENUS.CCD beside
    // menus.ccd would be the same file.
    const std::string folder = dir.file(m.kind + "-upper");
    std::filesystem::create_directories(folder);
    // Copies one file and returns its new path. Only the file name is raised, not the folder, and
    // the contents stay as they are, so a name stored inside a descriptor keeps its old case. The
    // cast to unsigned char is needed because toupper is undefined for negative values other than
    // EOF.
    const auto upper = [&](const std::string& path) {
        std::string name = std::filesystem::path(path).filename().string();
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string to = folder + "/" + name;
        std::filesystem::copy_file(path, to);
        return to;
    };
    Made u = m;
    u.upper = true;
    u.image = upper(m.image);
    for (std::string& f : u.data)
        f = upper(f);
    for (std::string& f : u.untouched)
        f = upper(f);
    return u;
}

// The authored menus disc copied into `dir` and made into an image of `kind`.
Made made_of_menus(const harness::TempDir& dir, const std::string& kind) {
    const std::string cue = dir.file("menus.cue");
    // The disc is copied first so that the shared original is neither read by make_image nor
    // written by a test.
    harness::write_file(cue, harness::read_file(harness::kDiscDir + "/menus.cue"));
    harness::write_file(dir.file("menus.bin"),
                        harness::read_file(harness::kDiscDir + "/menus.bin"));
    const auto cue_map = map_of(pbc::ImageKind::Cue, cue, pbc::size_on_disk);
    EXPECT_TRUE(cue_map.ok());
    // A failed expectation does not leave the function, so an empty map stands in for a failed one
    // rather than reading a value that is not there.
    return make(dir, kind, "menus", cue_map.ok() ? cue_map.value() : pbc::TrackMap{});
}

// The data files' sectors without their subchannel, and the subchannel alone.
void split_sectors(const Made& m, Buf& main, Buf& sub) {
    // Both buffers are emptied first, so a caller can pass the same pair again after another run.
    main.clear();
    sub.clear();
    for (const std::string& f : m.data) {
        const Buf b = harness::read_file(f);
        // Steps by the stride and takes whole sectors only; a shorter rest at the end of a file is
        // left out. With a stride of 2448 the last 96 bytes of each sector go to `sub`; with 2352
        // the second range is empty and `sub` stays empty.
        for (std::size_t k = 0; k + m.stride <= b.size(); k += m.stride) {
            main.insert(main.end(), b.begin() + static_cast<std::ptrdiff_t>(k),
                        b.begin() + static_cast<std::ptrdiff_t>(k + 2352));
            sub.insert(sub.end(), b.begin() + static_cast<std::ptrdiff_t>(k + 2352),
                       b.begin() + static_cast<std::ptrdiff_t>(k + m.stride));
        }
    }
}

// The disc addresses that a map's spans cover, as runs of adjacent spans merged.
std::vector<std::pair<std::int64_t, std::int64_t>> covered(const pbc::TrackMap& m) {
    // Each run is a start and an end that is not part of it. Spans of 150 sectors at 150 and of
    // 850 at 300 become the one run (150, 1150). This lets maps with different numbers of files be
    // compared, while a gap or an overlap still splits the runs. Spans are joined only with the
    // one before, so their order counts.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const pbc::MapSpan& s : m.spans) {
        if (!runs.empty() && runs.back().second == s.address)
            runs.back().second += s.sectors;
        else
            runs.emplace_back(s.address, s.address + s.sectors);
    }
    return runs;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    // The search starts again from the front after each replacement, so `to` must not contain
    // `from`, and `from` must not be empty, or the loop would not end.
    for (std::size_t at; (at = s.find(from)) != std::string::npos;)
        s.replace(at, from.size(), to);
    return s;
}

// The BIN/CUE sets the standard: its map, its JSON report, its mend and its messages are taken
// once per disc, and each image made from it must give the same.
TEST(CcdMds, MadeImagesOfTheAuthoredDiscsReadMendAndUndoAsTheirBinCue) {
    REQUIRE_DISCS();
    for (const std::string& disc : authored_discs()) {
        harness::TempDir dir;
        const std::string cue = dir.file(disc + ".cue"), bin = dir.file(disc + ".bin");
        harness::write_file(cue, harness::read_file(harness::kDiscDir + "/" + disc + ".cue"));
        harness::write_file(bin, harness::read_file(harness::kDiscDir + "/" + disc + ".bin"));
        // Read before the program runs, because the mend changes the BIN in place. This copy is
        // what the images must hold at first and hold again after the undo.
        const Buf original = harness::read_file(bin);
        const auto cue_map = map_of(pbc::ImageKind::Cue, cue, pbc::size_on_disk);
        ASSERT_TRUE(cue_map.ok());
        std::vector<Made> made;
        // The images have to be made before the BIN is mended below, or they would start from
        // mended sectors. The order of the kinds is used just after: index 0 is ccd and index 2 is
        // mds-sub.
        for (const char* kind : {"ccd", "mds", "mds-sub", "mds-split"})
            made.push_back(make(dir, kind, disc, cue_map.value()));
        if (disc == "menus")
            for (std::size_t i : {std::size_t{0}, std::size_t{2}})
                made.push_back(in_upper_case(dir, made[i]));

        // Taken while the BIN is still unmended, as each image's report is taken before that image
        // is mended.
        const std::string json = harness::run_pbcinfo_inproc({"--json", cue}).out;
        // The BIN/CUE's mend, or its refusal (a disc whose entry points the rebuild moves),
        // which every image of the disc gives the same.
        const harness::Result on_cue = harness::run_inproc({cue}, dir.file("UPDATE.LOG"));
        ASSERT_TRUE(on_cue.status == 0 || on_cue.status == 246) << on_cue.out;
        const Buf mended = harness::read_file(bin);
        // The BIN must differ exactly when the mend succeeded. After a refusal `mended` therefore
        // equals `original`, and the comparison of the image's sectors with `mended` further down
        // serves both outcomes.
        ASSERT_EQ(mended != original, on_cue.status == 0);

        for (const Made& m : made) {
            const std::string what = disc + " as " + m.kind + (m.upper ? " in upper case" : "");
            // The map: the same tracks, starts and lengths as the cue sheet's.
            const auto map = map_of(m.kind == "ccd" ? pbc::ImageKind::Ccd : pbc::ImageKind::Mds,
                                    m.image, pbc::size_on_disk);
            ASSERT_TRUE(map.ok()) << what << ": " << map.failure().message;
            // Asserted, not just expected, because the loop below indexes both lists by the same
            // number.
            ASSERT_EQ(map.value().tracks.size(), cue_map.value().tracks.size()) << what;
            for (std::size_t i = 0; i < map.value().tracks.size(); ++i) {
                EXPECT_EQ(map.value().tracks[i].start, cue_map.value().tracks[i].start) << what;
                EXPECT_EQ(map.value().tracks[i].length, cue_map.value().tracks[i].length) << what;
            }
            // The same sectors stored, pregaps included, wherever the files hold them.
            EXPECT_EQ(covered(map.value()), covered(cue_map.value())) << what;
            if (m.kind == "mds-split") {
                // The split form has one file more than there are tracks, and one span for each:
                // for the 4 tracks of menus, .mdf, .md1, .md2 and the files of tracks 3 and 4 make
                // 5.
                std::vector<std::size_t> files;
                for (const pbc::MapSpan& s : map.value().spans)
                    files.push_back(s.file);
                EXPECT_EQ(files.size(), map.value().tracks.size() + 1) << what;
                EXPECT_EQ(map.value().files.size(), files.size()) << what;
            }
            Buf main, sub;
            split_sectors(m, main, sub);
            // Before any run the joined sectors must be those of the BIN. Without this a later
            // difference could come from make_image as well as from the mend.
            ASSERT_EQ(main, original) << what;
            // The description and the .sub files are kept as they are now, to show after the run
            // that only data files were written.
            const Buf description = harness::read_file(m.image);
            std::vector<Buf> kept;
            for (const std::string& f : m.untouched)
                kept.push_back(harness::read_file(f));

            EXPECT_EQ(harness::run_pbcinfo_inproc({"--json", m.image}).out, json) << what;
            const harness::Result r = harness::run_inproc({m.image}, dir.file("UPDATE.LOG"));
            EXPECT_EQ(r.status, on_cue.status) << what << ": " << r.out;
            // The messages name the image they concern, so both paths are turned into the same
            // word before the texts are compared.
            EXPECT_EQ(replaced(r.out, m.image, "IMAGE"), replaced(on_cue.out, cue, "IMAGE"))
                << what;
            Buf main_after, sub_after;
            split_sectors(m, main_after, sub_after);
            EXPECT_EQ(main_after, mended) << what;
            EXPECT_EQ(sub_after, sub) << what << ": the subchannel was written";
            EXPECT_EQ(harness::read_file(m.image), description) << what;
            for (std::size_t i = 0; i < m.untouched.size(); ++i)
                EXPECT_EQ(harness::read_file(m.untouched[i]), kept[i]) << what;
            // A refused disc was not changed, so there is no journal to look for and nothing to
            // undo.
            if (on_cue.status != 0) continue;
            // The journal belongs to the file that holds track 1, and only that one changed.
            EXPECT_TRUE(harness::exists(m.data.front() + ".undo")) << what;
            const harness::Result undo =
                harness::run_inproc({"--undo", m.image}, dir.file("UPDATE.LOG"));
            EXPECT_EQ(undo.status, 0) << what << ": " << undo.out;
            split_sectors(m, main_after, sub_after);
            // The undo must restore the sectors byte for byte, and the subchannel between them
            // must have stayed as it was throughout.
            EXPECT_EQ(main_after, original) << what;
            EXPECT_EQ(sub_after, sub) << what;
        }
    }
}

// The descriptor of an Alcohol image that make_image wrote of menus, changed: each change is
// refused in the descriptor's terms, naming the block and where it lies.
TEST(Mds, HostileDescriptorsAreRefusedNamingTheBlock) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const Made m = made_of_menus(dir, "mds");
    // The unchanged descriptor. Each case starts from a copy of it, so changes do not add up.
    const Buf good = harness::read_file(m.image);
    const std::int64_t mdf = static_cast<std::int64_t>(harness::read_file(m.data.front()).size());
    // Where make_image puts the blocks: the session at 88, the track blocks from 112 (three of
    // the lead-in, then tracks 1 to 4), their extra blocks from 672, the footers from 704.
    constexpr std::size_t kT1 = 112 + 3 * 80, kT2 = kT1 + 80, kExtra4 = 672 + 3 * 8, kFooter1 = 704;
    // One change to the descriptor and the start of the refusal it must bring. A size of -1 stands
    // for a missing data file, which is why -2 is used for the real size.
    struct Case {
        const char* what;
        std::function<void(Buf&)> change;
        std::string refusal;        // after "MDS: "
        std::int64_t mdf_size = -2; // -2: as written
        int status = 246;
    };
    // These three return a function that writes one value of 1, 4 or 2 bytes at an offset. They
    // capture by value because the function is called later, from the loop, when the parameters
    // are gone.
    auto u8 = [](std::size_t at, std::uint8_t v) { return [=](Buf& b) { b[at] = v; }; };
    auto u32 = [](std::size_t at, std::uint32_t v) {
        return [=](Buf& b) { pbc::put_le32(b, at, v); };
    };
    auto u16 = [](std::size_t at, std::uint16_t v) {
        return [=](Buf& b) { pbc::put_le16(b, at, v); };
    };
    const std::string t1 = "the track block of track 1 at offset 0x160";
    const std::string t2 = "the track block of track 2 at offset 0x1B0";
    // The cases follow the descriptor from its header to the data it points at. Setting the start
    // of track 2 to 100 gives 100 + 150 = 250 frames, or 00:03:25, inside track 1. The start
    // offset has 64 bits in two halves: 1 in the upper half adds 4294967296 to the 1312416 already
    // there, giving 4296279712. Track 4 has 299 sectors up to the end of the file, so 5000 run
    // over by 4701, and a file shorter by 2352 bytes leaves it 1 short. The last two cases leave
    // the descriptor alone and change only the size reported.
    const std::vector<Case> cases = {
        {"cut inside the header", [](Buf& b) { b.resize(60); },
         "the header runs past the end of the descriptor (the descriptor is 60 bytes long)"},
        {"version 2", u8(16, 2),
         "the header at offset 0x10 gives version 2.3: only descriptors of "
         "version 1.x can be read"},
        {"a DVD", u16(18, 0x10), "the header at offset 0x12 gives medium type 0x10, a DVD"},
        {"two sessions", u16(20, 2), "the header at offset 0x14 gives 2 sessions"},
        {"session block past the end", u32(80, 0xFFFFFFF0),
         "the session block at offset 0xFFFFFFF0 runs past the end of the descriptor"},
        {"250 track blocks", u8(98, 250),
         "the 250 track blocks of the session block at offset 0x58 (from at offset 0x70) run past "
         "the end"},
        {"an unknown mode", u8(kT1, 0x0E), t1 + ": track mode 0x0E is none that can be read"},
        {"an unknown subchannel", u8(kT1 + 1, 4), t1 + ": subchannel mode 0x04 is none"},
        {"2340-byte sectors", u16(kT1 + 16, 2340), t1 + ": sectors of 2340 bytes are none"},
        {"2336 with subchannel",
         [&](Buf& b) {
             // Both fields have to change together: 2432 is 2336 plus the 96 bytes of subchannel,
             // so the size fits the mode and the refusal is about the combination.
             b[kT1 + 1] = 8;
             pbc::put_le16(b, kT1 + 16, 2432);
         },
         t1 + ": sectors of 2432 bytes with subchannel are none"},
        {"no extra block", u32(kT1 + 12, 0), t1 + " has no extra block"},
        {"extra block past the end", u32(kT1 + 12, 100000),
         t1 + ": its extra block at offset "
              "0x186A0 runs past the end"},
        {"no files", u32(kT1 + 48, 0), t1 + " names 0 data files (from 1 to 32)"},
        {"a billion files", u32(kT1 + 48, 1000000000), t1 + " names 1000000000 data files"},
        {"footers past the end", u32(kT1 + 52, 0xFFFFFF00),
         t1 + ": its 1 footers at offset "
              "0xFFFFFF00 run past the end"},
        {"a name past the end", u32(kFooter1, 5000),
         t1 + ": the footer at offset 0x2C0 names its "
              "file at offset 0x1388, past the end"},
        {"a name without its end",
         [&](Buf& b) {
             // The name is moved to the last two bytes, so it begins inside the descriptor, but
             // its end is not found before the descriptor's own.
             pbc::put_le32(b, kFooter1, static_cast<std::uint32_t>(b.size() - 2));
             b[b.size() - 2] = 'x';
         },
         t1 + ": the footer at offset 0x2C0: the file name at offset"},
        {"track 2 inside track 1", u32(kT2 + 36, 100),
         t2 + ": the track starts at 00:03:25 after a pregap of 150 sectors, inside track 1, "
              "which runs from 00:02:00 to 00:07:33"},
        {"track 2 numbered 3", u8(kT2 + 4, 3),
         "the track block of track 3 at offset 0x1B0 follows "
         "that of track 1"},
        {"a start offset past the data file", u32(kT2 + 40, 0x80000000),
         t2 + ": its start offset 2147483648 lies beyond the end of menus.mdf (3770256 bytes)"},
        {"a start offset past any data file", u32(kT2 + 44, 1),
         t2 + ": its start offset 4296279712 lies beyond any data file of a CD"},
        {"a track longer than its data", u32(kExtra4 + 4, 5000),
         "the track block of track 4 at offset 0x250: its 5000 sectors of 2352 bytes run past "
         "the end of menus.mdf by 4701 sectors"},
        {"a data file cut short", [](Buf&) {},
         "the track block of track 4 at offset 0x250: its 299 sectors of 2352 bytes run past the "
         "end of menus.mdf by 1 sectors",
         mdf - 2352},
        {"no data file", [](Buf&) {}, "Can't open file: DIR/menus.mdf", -1, 255},
    };
    for (const Case& c : cases) {
        Buf b = good;
        c.change(b);
        harness::write_file(m.image, b);
        // The callback gives the true size unless the case sets one, so a cut or missing data file
        // can be tried without touching the .mdf.
        const auto r = map_of(pbc::ImageKind::Mds, m.image, [&](const std::string& p) {
            return c.mdf_size == -2 ? pbc::size_on_disk(p) : c.mdf_size;
        });
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.failure().status, c.status) << c.what;
        // DIR is the mds folder here, since make() puts the image in a folder named after its
        // kind.
        const std::string expect = c.status == 255 ? replaced(c.refusal, "DIR", dir.file("mds"))
                                                   : m.image + ": " + c.refusal;
        EXPECT_EQ(r.failure().message.rfind(expect, 0), 0u)
            << c.what << ": " << r.failure().message;
    }
    harness::write_file(m.image, good);
}

// A CloneCD image whose track 1 is Mode 1 is no Video CD: both tools say so at the line of
// [TRACK 1], and nothing is written.
TEST(Ccd, TrackOneThatIsNotMode2) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const Made m = made_of_menus(dir, "ccd");
    // The control file is turned into text, changed at one place and written back. The header is
    // part of the text replaced, so the MODE lines of other tracks stay.
    std::string text;
    for (std::uint8_t c : harness::read_file(m.image))
        text += static_cast<char>(c);
    text = replaced(text, "[TRACK 1]\r\nMODE=2", "[TRACK 1]\r\nMODE=1");
    harness::write_file(m.image, bytes_of(text));
    // [TRACK 1] is the line after the 3 sections of the disc and the 7 entries of 14 lines.
    const std::string refusal = m.image + ":" + std::to_string(1 + 2 + 5 + 3 + 7 * 15) +
                                ": track 1 is not a Mode 2 track: a Video CD's track 1 is";
    // Read before the run, to show that the refusal comes before anything is written to the image.
    const Buf img = harness::read_file(m.data.front());
    const harness::Result r = harness::run_inproc({m.image}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(r.status, 246);
    EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
    EXPECT_EQ(harness::read_file(m.data.front()), img);
    const harness::Result info = harness::run_pbcinfo_inproc({m.image});
    EXPECT_EQ(info.status, 246);
    // Here the whole error output is compared, so pbcinfo must print this one line and nothing
    // after it, while the other program's output only has to contain the refusal.
    EXPECT_EQ(info.err, "pbcinfo: " + refusal + "\n");
}

} // namespace
