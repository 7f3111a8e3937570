// pbcinfo: the listing, the checks, the graph and JSON views, --after, and the command line.
#include <gtest/gtest.h>

#include <functional>

#include "cif_builder.h"
#include "harness.h"

namespace {

using cif::Buf;

// Copies the bytes by count, so a zero byte would not cut the text short. The tests use it to
// compare a stored listing with what a program printed.
std::string text(const Buf& b) {
    return {b.begin(), b.end()};
}

#ifndef _WIN32
// Asks the shell whether it can find the program, with status 0 for yes. The name goes into the
// command unquoted, so it has to be one plain word. The callers sit in the branch that Windows
// does not compile, hence the same guard around this function.
bool have(const char* program) {
    return harness::run_shell(std::string("command -v ") + program + " >/dev/null").status == 0;
}
#endif

// The sample image of the Quick start, made by the sample tool.
std::string make_sample(const harness::TempDir& dir) {
    const std::string path = dir.file("sample.cif");
    const harness::Result r = harness::run_program(harness::sample_path(), {path}, dir.path);
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value, which a function
    // that returns a string cannot do. A failed tool is therefore recorded with its output, and
    // the caller still gets the path and runs on.
    EXPECT_EQ(r.status, 0) << r.out;
    return path;
}

// The order of the steps matters. The stale sample is listed first, then forecast with --after,
// and only then mended in place. The bytes saved before the mend are written back at the end, so
// that the graph views start again from the stale image.
TEST(PbcInfo, TheSampleBeforeAndAfterTheMend) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    const harness::Result before = harness::run_pbcinfo_inproc({sample});
    EXPECT_EQ(before.status, 1); // its old LOT.VCD and ENTRIES.VCD are stale
    EXPECT_EQ(before.out,
              text(harness::read_file(PBCMEND_SOURCE_DIR "/tests/data/sample.pbcinfo.txt")));
    EXPECT_EQ(before.err, "");

    // --after shows what the mend then leaves, and writes nothing. The end list that the
    // mend leaves outside INFO.VCD's PSD size and highest list ID gets notes, which keep
    // the status 0.
    const Buf image = harness::read_file(sample);
    const harness::Result after = harness::run_pbcinfo_inproc({"--after", sample});
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(after.out,
              text(harness::read_file(PBCMEND_SOURCE_DIR "/tests/data/sample.after.pbcinfo.txt")));
    EXPECT_EQ(after.err, "");
    // The forecast must leave the file alone byte for byte, or the real mend below would start
    // from an image that is already changed.
    EXPECT_EQ(harness::read_file(sample), image);
    // An ASSERT, since comparing the listings means nothing when the mend itself has failed. It
    // changes the sample in place.
    ASSERT_EQ(harness::run_inproc({sample}, dir.file("UPDATE.LOG")).status, 0);
    // The forecast is compared with the listing of the image that was really mended, so a
    // difference between the two ways of getting there shows up here, even if the stored text were
    // made to match one of them.
    EXPECT_EQ(harness::run_pbcinfo_inproc({sample}).out, after.out);

    // The pictures in docs/sample.md are what the graph view draws.
    harness::write_file(sample, image);
    // Without --after the graph has to show the stale links, which is why the unmended bytes had
    // to be put back first.
    EXPECT_EQ(harness::run_pbcinfo_inproc({"--dot", sample}).out,
              text(harness::read_file(PBCMEND_SOURCE_DIR "/docs/sample-before.dot")));
    EXPECT_EQ(harness::run_pbcinfo_inproc({"--dot", "--after", sample}).out,
              text(harness::read_file(PBCMEND_SOURCE_DIR "/docs/sample-after.dot")));
}

// Runs the same disc once as a CIF image and once as a BIN with its cue sheet. In both, the
// listing that --after forecasts must equal, byte for byte, the one taken after a real mend.
TEST(PbcInfo, AfterIsWhatTheMendLeavesInBothFormats) {
    cif::Vcd v;
    v.psd = cif::two_menu_psd();
    v.track1_sectors = 250;
    v.mpeg_tracks = {20, 30, 20, 20, 20}; // the tracks its lists play
    v.iso = cif::IsoDir{};
    for (const char* format : {"cif", "cue"}) {
        // A directory for each format keeps the second round from seeing the mended image or the
        // UPDATE.LOG of the first.
        harness::TempDir dir;
        std::string img = dir.file("d.cif");
        harness::write_file(img, cif::build(cif::vcd_image(v)).bytes);
        if (std::string(format) == "cue") {
            ASSERT_EQ(harness::run_cif2bin_inproc({img, dir.file("d.cue")}).status, 0);
            // From here on the image is named by its sheet, so that --after, the mend and the last
            // listing all work on the converted disc and not on the CIF file it came from.
            img = dir.file("d.cue");
        }
        const harness::Result after = harness::run_pbcinfo_inproc({"--after", img});
        EXPECT_EQ(after.status, 0) << format << after.out;
        // Both copies of the PBC are listed and agree.
        EXPECT_NE(after.out.find("\nEXT/PSD_X.VCD\n"), std::string::npos) << format;
        // Both LOT files give the end list a list ID above INFO.VCD's highest.
        for (const char* lot : {"\nnote: LOT.VCD: ", "\nnote: EXT/LOT_X.VCD: "})
            EXPECT_NE(after.out.find(lot), std::string::npos) << format << lot;
        // The mend comes after the forecast has been taken, because it rewrites the image that the
        // forecast was read from.
        ASSERT_EQ(harness::run_inproc({img}, dir.file("UPDATE.LOG")).status, 0);
        EXPECT_EQ(harness::run_pbcinfo_inproc({img}).out, after.out) << format;
    }
}

// Each case starts from the same small disc, spoils one thing and looks for one line. Some faults
// belong to the unspoilt disc already: LID 2 has no LOT slot and entry 0 lies outside its track.
// The status 1 alone thus proves little, and it is the match of the warning's whole line that
// tests the case.
TEST(PbcInfo, ChecksOneLineEach) {
    struct Case {
        const char* what;
        // Runs before the image is built, for what the builder has to lay out, such as a directory
        // or a given PSD size.
        std::function<void(cif::Vcd&)> setup;
        // Runs on the built bytes, for single fields that are to disagree with the rest of the
        // disc. The first argument only tells where a record lies, the second is the copy that
        // gets written to.
        std::function<void(const cif::Built&, Buf&)> change;
        std::string warning;
    };
    // For cases where the setup, or the disc as it stands, already brings the warning.
    auto none = [](const cif::Built&, Buf&) {};
    // Data byte `at` of track 1's record `k`.
    auto data = [](const cif::Built& b, int k, std::size_t at) {
        // A record's data starts 8 bytes after its position. Byte 6 of record 184, the next link
        // of LID 1, is thus 14 bytes after record_pos(b, 184).
        return cif::record_pos(b, k) + 8 + at;
    };
    // Links and LOT slots count units of 8 bytes: 0x0003 is the menu at byte 24 and 0x000E the end
    // list at byte 112. The bad offset 0x0005 is byte 40, which lies inside the menu, and 0x0040
    // is byte 512, far behind the last list. The lambdas hold `data` by reference, so the cases
    // must not outlive this test body.
    const std::vector<Case> cases = {
        {"a link to no list", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 184, 6), 0x0040); },
         "warning: PSD.VCD LID 1: next names offset 0x0040, where no list starts"},
        {"a LOT slot naming no list", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 152, 4), 0x0005); },
         "warning: LOT.VCD: the slot of LID 2 names offset 0x0005, where no list starts"},
        {"a list that no LOT slot names", [](cif::Vcd&) {}, none,
         "warning: PSD.VCD LID 2 (offset 0x0003): no LOT.VCD slot names it"},
        {"INFO's highest list ID", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 150, 52), 9); },
         "warning: INFO.VCD gives highest list ID 9, but PSD.VCD's highest is 5"},
        {"a link outside INFO's PSD size", [](cif::Vcd& v) { v.psd_size = 112; },
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 184, 88 + 6), 0x000E); },
         "warning: PSD.VCD LID 5: next names the end list (offset 0x000E), which lies outside "
         "INFO.VCD's PSD size of 112 bytes"},
        {"INFO's PSD size", [](cif::Vcd& v) { v.psd_size = 100; }, none,
         "warning: INFO.VCD gives PSD size 100, but PSD.VCD's lists end at 112 (120 with the end "
         "list)"},
        {"the directory's PSD.VCD length", [](cif::Vcd& v) { v.iso = cif::IsoDir{}; },
         [&](const cif::Built& b, Buf& img) {
             // An ISO 9660 directory record holds the file's length twice, little-endian at its
             // byte 10 and big-endian at its byte 14. Both are patched, so that the two agree with
             // each other and differ only from INFO.VCD.
             cif::set_le32(img, data(b, cif::kVcdDirSector, 200 + 10), 8);
             cif::set_be32(img, data(b, cif::kVcdDirSector, 200 + 14), 8);
         },
         "warning: the directory gives PSD.VCD 8 bytes, INFO.VCD a PSD size of 120"},
        {"PSD_X leading elsewhere", [](cif::Vcd& v) { v.iso = cif::IsoDir{}; },
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 186, 6), 0x0007); },
         "warning: EXT/PSD_X.VCD LID 1 leads elsewhere or plays otherwise than in PSD.VCD"},
        {"an entry outside its track", [](cif::Vcd&) {}, none,
         "warning: ENTRIES.VCD entry 0 (00:04:00) lies outside track 2, which starts at 00:17:27 "
         "and ends before 00:21:29"},
        {"an entry naming no track", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { img[data(b, 151, 12)] = 0x09; },
         "warning: ENTRIES.VCD entry 0 names track 9, which the disc does not have"},
        {"a play item naming no track", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 184, 14), 7); },
         "warning: PSD.VCD LID 1 plays track 7, which the disc does not have"},
        {"a play item naming no entry", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 184, 14), 102); },
         "warning: PSD.VCD LID 1 plays entry 2, which the disc does not have"},
        // What a viewer starting at list ID 1 can never reach (the PSD: LID 1 at byte 0, the
        // menu LID 2 at 24, LIDs 3, 4 and 5 at 56, 72 and 88).
        {"a list that no path reaches", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) {
             // Two links lead to LID 5, and both have to go. The menu's third selection, at byte
             // 48, is turned to 0x0009, which is LID 4 at byte 72, and LID 4's own next link, at
             // byte 78, becomes none.
             cif::set_be16(img, data(b, 184, 48), 0x0009);
             cif::set_be16(img, data(b, 184, 78), 0xFFFF);
         },
         "warning: PSD.VCD LID 5 is reached by no path from LID 1"},
        {"a track that no list plays", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 184, 16), 2); },
         "warning: track 3 is played by no list of PSD.VCD that LID 1 reaches"},
        {"a menu that traps the viewer", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) {
             // The links 6 and 12 bytes into the menu become none, and its three selections become
             // 0x0003, the menu's own offset (24 / 8). A selection that leads back to the menu is
             // not a way out, so the warning must still come.
             for (std::size_t at : {30u, 36u, 44u, 46u, 48u})
                 cif::set_be16(img, data(b, 184, at), at == 30 || at == 36 ? 0xFFFF : 0x0003);
         },
         "warning: PSD.VCD LID 2: the menu waits for ever, and no timeout, default, prev, next, "
         "return or selection leads out of it: the viewer is trapped"},
        {"a dead end", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 184, 96), 0xFFFF); },
         "warning: PSD.VCD LID 5: playback stops at its end (next: none), and no return link "
         "leads back"},
        {"a play item naming no segment", [](cif::Vcd&) {},
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 184, 14), 1000); },
         "warning: PSD.VCD LID 1 plays segment 1, which the disc does not have"},
        {"a track file longer than its track",
         [](cif::Vcd& v) {
             v.iso = cif::IsoDir{};
             // The length is 16 bytes short of 2^32, so rounding it up to sectors by adding 2047
             // would wrap round in 32 bits. The expected 2097152 sectors need wider arithmetic.
             // The start sector 1152 is where track 2 starts: 00:17:27 is frame 1302, less the 150
             // frames before sector 0.
             v.mpegav = {{"AVSEQ01.DAT;1", 1152, 0xFFFFFFF0}};
         },
         none,
         "warning: the directory gives MPEGAV/AVSEQ01.DAT 4294967280 bytes (2097152 sectors), "
         "but track 2 holds 150 sectors"},
        {"a segment file past the end of track 1",
         [](cif::Vcd& v) {
             v.iso = cif::IsoDir{};
             // The file starts at sector 900 and needs 409600 / 2048 = 200 sectors, but only 100
             // follow there before track 1 ends.
             v.segment = {{"ITEM0001.DAT;1", 900, 200 * 2048}};
         },
         // INFO.VCD counts one segment item.
         [&](const cif::Built& b, Buf& img) { cif::set_be16(img, data(b, 150, 54), 1); },
         "warning: the directory gives SEGMENT/ITEM0001.DAT 409600 bytes (200 sectors), but "
         "track 1 holds 100 sectors from its sector 900"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that what one setup changes cannot reach the next.
        cif::Vcd v;
        v.psd = cif::example_psd();
        v.mpeg_tracks = {150, 300};
        c.setup(v);
        const cif::Built b = cif::build(cif::vcd_image(v));
        // A copy, because the case patches it while it still reads record positions from the
        // build.
        Buf img = b.bytes;
        c.change(b, img);
        harness::TempDir dir;
        harness::write_file(dir.file("d.cif"), img);
        const harness::Result r = harness::run_pbcinfo_inproc({dir.file("d.cif")});
        EXPECT_EQ(r.status, 1) << c.what;
        // The newlines on both sides make this a match of a whole line. A warning with more text
        // behind it, or with other text in front, does not pass.
        EXPECT_NE(r.out.find("\n" + c.warning + "\n"), std::string::npos) << c.what << "\n"
                                                                          << r.out;
    }
}

// What the fixed-pattern mend does with links to the end list: a selection or a return link
// of a list behind the menu, which the mend carries over by list ID, leads to the end list
// where it named the end list, none or no list; the end list then lies outside INFO.VCD's PSD
// size, which pbcinfo warns of, and --play does not follow such a link.
TEST(PbcInfo, AMendLeadsLinksThatNamedNoListToTheEndList) {
    cif::Vcd v;
    v.psd = cif::example_psd(); // the menu at byte 24, LIDs 3 and 4 at 56 and 72, the end at 112
    // The round brackets matter: they give seven tracks of 150 sectors, where braces would give
    // two tracks, of 7 and 150 sectors.
    v.mpeg_tracks = std::vector<std::int32_t>(7, 150); // tracks 2 to 8, which its lists play
    // The selections start 20 bytes into the menu and take two bytes each, so byte 24 holds the
    // third. They are numbered from 4 here, which makes it selection 6.
    cif::set_be16(v.psd, 24 + 24, 0x000E);             // selection 6: the end list
    cif::set_be16(v.psd, 56 + 8, 0xFFFF);              // LID 3's return: none
    cif::set_be16(v.psd, 72 + 8, 0x0040);              // LID 4's return: no list
    harness::TempDir dir;
    harness::write_file(dir.file("d.cif"), cif::build(cif::vcd_image(v)).bytes);
    ASSERT_EQ(harness::run_inproc({"--no-undo", dir.file("d.cif")}, dir.file("UPDATE.LOG")).status,
              0);
    // The menu is LID 3 now; old LIDs 3 and 4 are LIDs 4 and 5, the end list at 0x0012.
    const harness::Result r = harness::run_pbcinfo_inproc({dir.file("d.cif")});
    EXPECT_EQ(r.status, 1);
    // 0x0012 is byte 144, just where the 144 bytes that INFO.VCD counts end. The end list starts
    // on the first byte outside.
    const std::string outside = " names the end list (offset 0x0012), which lies outside "
                                "INFO.VCD's PSD size of 144 bytes\n";
    EXPECT_NE(r.out.find("    selection 5: LID 5\n    selection 6: end list\n"), std::string::npos)
        << r.out;
    // The two lists stand in a chain, so the neighbours follow from the number: LID 4 has LID 3
    // before it and LID 5 after it. Only the return links, which named nothing usable before, lead
    // to the end list.
    for (const char* lid : {"4", "5"})
        EXPECT_NE(r.out.find(std::string("play list LID ") + lid + "\n    prev: LID " +
                             std::to_string(std::stoi(lid) - 1) + "\n    next: LID " +
                             std::to_string(std::stoi(lid) + 1) + "\n    return: end list\n"),
                  std::string::npos)
            << lid << "\n"
            << r.out;
    // A return link that named the menu is carried over to the menu's new number, LID 3, and does
    // not turn into the end list.
    EXPECT_NE(r.out.find("\n    next: LID 7\n    return: LID 3\n"), std::string::npos) << r.out;
    // The added 1 drops the newline in front of the first warning. With no warning at all, find
    // gives npos, npos + 1 wraps to 0, and the whole listing goes into the comparison, which then
    // fails instead of throwing.
    const std::string warnings = r.out.substr(r.out.find("\nwarning: ") + 1);
    // Equality and not a search, so a fourth warning or another order fails too. The notes behind
    // the warnings are cut off first.
    EXPECT_EQ(warnings.substr(0, warnings.find("note: ")),
              "warning: PSD.VCD LID 3: selection 6" + outside + "warning: PSD.VCD LID 4: return" +
                  outside + "warning: PSD.VCD LID 5: return" + outside);
    // A key that takes such a link does nothing.
    const harness::Result play =
        harness::run_pbcinfo_inproc({"--play", "--keys", "next,next,6", dir.file("d.cif")});
    EXPECT_NE(play.out.find("LID 3  key 6 in the menu: selection 6 names the end list (offset "
                            "0x0012), beyond INFO.VCD's PSD size of 144 bytes (readers skip it)\n"),
              std::string::npos)
        << play.out;
}

// A track plays as long as the directory says, but never longer than the image's track.
TEST(PbcInfo, PlaysWhatTheImageHolds) {
    // At 75 sectors a second, the huge length is held to the 150 sectors of track 2, which play 2
    // seconds, while a file of 75 sectors plays 1 second although the track is longer. Track 3 has
    // no file in the directory and plays its full 300 sectors, 4 seconds.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0xFFFFFFF0, "00:00:00  LID 1  play list item 1/2: track 2 (0:02)\n"
                     "00:00:02  LID 1  play list item 2/2: track 3 (0:04)\n"},
        {75 * 2048, "00:00:00  LID 1  play list item 1/2: track 2 (0:01)\n"
                    "00:00:01  LID 1  play list item 2/2: track 3 (0:04)\n"},
    };
    for (const auto& [size, walk] : cases) {
        cif::Vcd v;
        v.psd = cif::example_psd();
        v.mpeg_tracks = {150, 300};
        v.iso = cif::IsoDir{};
        v.mpegav = {{"AVSEQ01.DAT;1", 1152, size}};
        harness::TempDir dir;
        harness::write_file(dir.file("d.cif"), cif::build(cif::vcd_image(v)).bytes);
        const harness::Result r = harness::run_pbcinfo_inproc({"--play", dir.file("d.cif")});
        // rfind with position 0 can only match at the start, so this asks whether the output
        // begins with the walk.
        EXPECT_EQ(r.out.rfind(walk, 0), 0u) << size << "\n" << r.out;
        // The warning about the file is wanted for the length that overruns the track and must be
        // absent for the one that fits.
        EXPECT_EQ(r.err.find("AVSEQ01.DAT") != std::string::npos, size == 0xFFFFFFF0) << r.err;
    }
}

TEST(PbcInfo, GraphAndJsonForTools) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    const harness::Result json = harness::run_pbcinfo_inproc({"--json", sample});
    // The choice of output format does not change the status: the sample is as stale here as in
    // the plain listing.
    EXPECT_EQ(json.status, 1);
    // The JSON is the navigation description; the warnings go to standard error.
    EXPECT_EQ(json.out.rfind("{\n  \"format\": \"pbcmend-nav\",\n  \"version\": 1,\n", 0), 0u)
        << json.out;
    // A warning on standard output would break the JSON for whatever reads it.
    EXPECT_EQ(json.out.find("warning"), std::string::npos);
    EXPECT_NE(json.err.find("pbcinfo: warning: PSD.VCD LID 2"), std::string::npos);
    harness::write_file(dir.file("p.json"), Buf(json.out.begin(), json.out.end()));
    // After the mend there is no warning; the notes, which the description has no place
    // for, go to standard error, which the graph view leaves empty.
    const harness::Result mended = harness::run_pbcinfo_inproc({"--json", "--after", sample});
    EXPECT_EQ(mended.status, 0);
    EXPECT_EQ(mended.err.rfind("pbcinfo: note: LOT.VCD: the slot of LID 10 names the end list "
                               "(offset 0x0014)",
                               0),
              0u)
        << mended.err;
    // The end list keeps its place in the description, with the ID its LOT slot gives it, and the
    // flag tells a reader that it lies beyond the size INFO.VCD states.
    EXPECT_NE(mended.out.find("{\"kind\": \"end\", \"id\": 10, \"inside_psd_size\": false}"),
              std::string::npos)
        << mended.out;
    harness::write_file(dir.file("m.json"), Buf(mended.out.begin(), mended.out.end()));
    const harness::Result dot = harness::run_pbcinfo_inproc({"--dot", "--after", sample});
    EXPECT_EQ(dot.status, 0);
    EXPECT_EQ(dot.err, "");
    harness::write_file(dir.file("p.dot"), Buf(dot.out.begin(), dot.out.end()));
#ifdef _WIN32
    // The skip ends the test, so it stands after the checks that need no other program. Those
    // still run on Windows.
    GTEST_SKIP() << "Python and Graphviz are Unix programs here";
#else
    if (have("python3")) {
        const harness::Result parsed =
            harness::run_shell("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                               "print(d[\"lists\"][1][\"kind\"], "
                               "d[\"lists\"][1][\"selections\"], d[\"lists\"][0][\"items\"])' " +
                               harness::quote(dir.file("p.json")));
        // The lists count from 0 here, so index 1 is LID 2, the menu, and index 0 is LID 1. The
        // expected text is Python's way of printing lists and dictionaries, not JSON.
        EXPECT_EQ(parsed.out, "selection [3, 4, 5] [{'track': 2}, {'track': 3}, {'track': 4}]\n")
            << json.out;
        const harness::Result lists =
            harness::run_shell("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                               "print(len(d[\"lists\"]), d[\"lists\"][-1][\"kind\"])' " +
                               harness::quote(dir.file("m.json")));
        EXPECT_EQ(lists.out, "10 end\n") << mended.out;
    }
    // Without Graphviz the test is reported as skipped and ends here, so the Python checks have to
    // come before this line. A missing python3 only leaves those checks out.
    if (!have("dot")) GTEST_SKIP() << "Graphviz's dot is not installed";
    const harness::Result svg =
        harness::run_shell("dot -Tsvg " + harness::quote(dir.file("p.dot")));
    EXPECT_EQ(svg.status, 0) << svg.out;
    EXPECT_NE(svg.out.find("<svg"), std::string::npos);
    EXPECT_EQ(svg.out.find("Warning"), std::string::npos) << svg.out;
#endif
}

TEST(PbcInfo, CommandLine) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    harness::write_file(dir.file("junk"), Buf(4096, 0x11));
    harness::write_file(dir.file("raw.bin"), Buf(2352, 0));
    // An empty `out` demands that nothing is printed there, while an empty `err` asks nothing of
    // standard error, since an empty start matches any text.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // the start of each
    };
    const std::string usage = "Usage: pbcinfo [--after] [--dot | --json] IMAGE\n";
    // The last case shows that "--" ends the options and the image after it is still listed, with
    // the status 1 of the stale sample. The two unusable files share the status 246 and differ
    // only in their message.
    const std::vector<Case> cases = {
        {{}, 2, "", "pbcinfo: needs one image\n" + usage},
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "pbcinfo 1.0\n", ""},
        {{"-x", sample}, 2, "", "pbcinfo: unknown option -x\n"},
        {{"--dot", "--json", sample}, 2, "", "pbcinfo: --dot and --json exclude each other\n"},
        {{sample, sample}, 2, "", "pbcinfo: needs one image\n"},
        {{dir.file("missing.cif")},
         255,
         "",
         "pbcinfo: Can't open file: " + dir.file("missing.cif")},
        {{dir.file("junk")}, 246, "", "pbcinfo: Not a CD-Creator VCD 2.0 disk img file\n"},
        {{dir.file("raw.bin")},
         246,
         "",
         "pbcinfo: " + dir.file("raw.bin") +
             " is a raw BIN image: pass the .cue sheet (or the .toc file) that names it\n"},
        {{"--", sample}, 1, "volume\n", ""},
    };
    for (const Case& c : cases) {
        const harness::Result r = harness::run_pbcinfo_inproc(c.args);
        // The first case has no arguments, so reading args[0] without this test would go past the
        // end.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what << r.err;
        // Taking substr from 0 with a count beyond the end is allowed and gives the whole text, so
        // output that is too short fails the comparison and does not throw.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << what;
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << what;
        }
    }
}

} // namespace
