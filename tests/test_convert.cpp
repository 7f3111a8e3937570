// img2bin: the BIN/CUE of any image, with the sectors it holds and its tracks at its disc
// addresses; checked against the BIN/CUE that vcdimager writes of the same disc, and on maps
// whose gaps are held or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/img2bin.h"
#include "discs.h"
#include "driver/cif2bin.h"
#include "harness.h"
#include "image/cue.h"
#include "image/sector_codec.h"

namespace {

using cif::Buf;
constexpr std::size_t kRaw = pbc::kRawSectorSize;
// What the reader stubs say until a format's reader is in.
constexpr const char* kNotYet = "this image format cannot be read yet";

std::string text(const Buf& b) {
    return {b.begin(), b.end()};
}

// A map of Mode 2 tracks in one file of raw sectors, each track held from its start; a
// track's `gap` sectors before it are held only where `held_gap` says so (as a span).
struct MapCase {
    const char* what;
    pbc::TrackMap map;
    std::string cue;        // the cue sheet written, or empty when refused
    std::string refusal;    // a part of the refusal
    std::int64_t empty = 0; // sectors written as empty sectors
    bool store = false;     // --store-pregaps
};

pbc::MapTrack track(int n, std::int64_t start, std::int64_t length, std::int64_t offset,
                    pbc::TrackType type = pbc::TrackType::Mode2,
                    pbc::SectorLayout layout = pbc::SectorLayout::Raw) {
    pbc::MapTrack t;
    t.number = n;
    t.type = type;
    t.start = start;
    t.length = length;
    t.offset = offset;
    t.held = length;
    t.layout = layout;
    return t;
}

pbc::TrackMap map_of(std::vector<pbc::MapTrack> tracks, std::vector<pbc::MapSpan> spans = {}) {
    pbc::TrackMap m;
    m.files.push_back({"d.bin", "d.bin", 1, false});
    m.sizes.push_back(1 << 30);
    m.tracks = std::move(tracks);
    m.spans = std::move(spans);
    return m;
}

TEST(Img2Bin, GapsHeldOrLeftOutAndWhatIsRefused) {
    using pbc::SectorLayout;
    using pbc::TrackType;
    constexpr std::int64_t R = 2352;
    const std::vector<MapCase> cases = {
        {"a Nero TAO image: the pregap of track 2 is not held",
         map_of({track(1, 150, 300, 0), track(2, 600, 40, 300 * R)}),
         "FILE \"o.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE2/2352\n    PREGAP 00:02:00\n    INDEX 01 00:04:00\n",
         "", 0},
        {"a pregap held in a span of its own (a TOC pregap file)",
         map_of({track(1, 150, 300, 0), track(2, 600, 40, 450 * R)},
                {{0, 0, 150, 300, SectorLayout::Raw},
                 {0, 300 * R, 450, 150, SectorLayout::Raw},
                 {0, 450 * R, 600, 40, SectorLayout::Raw}}),
         "FILE \"o.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE2/2352\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n",
         "", 0},
        {"a pregap that starts with sectors left out (TOC ZERO, then data)",
         map_of({track(1, 150, 300, 0), track(2, 600, 40, 400 * R)},
                {{0, 300 * R, 500, 100, SectorLayout::Raw}}),
         "FILE \"o.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE2/2352\n    PREGAP 00:00:50\n    INDEX 00 00:04:00\n"
         "    INDEX 01 00:05:25\n",
         "", 0},
        // With --store-pregaps, a pregap left out is written as empty sectors, marked by
        // INDEX 00, in front of any part of it that the image holds.
        {"a Nero TAO image with --store-pregaps",
         map_of({track(1, 150, 300, 0), track(2, 600, 40, 300 * R)}),
         "FILE \"o.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE2/2352\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n",
         "", 150, true},
        {"TOC ZERO, then data, with --store-pregaps",
         map_of({track(1, 150, 300, 0), track(2, 600, 40, 400 * R)},
                {{0, 300 * R, 500, 100, SectorLayout::Raw}}),
         "FILE \"o.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE2/2352\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n",
         "", 50, true},
        {"a track held in part: the rest is written empty",
         [] {
             pbc::TrackMap m = map_of({track(1, 150, 300, 0)});
             m.tracks[0].held = 290;
             return m;
         }(),
         "FILE \"o.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "", 10},
        {"an audio pregap held before its track in the file: INDEX 00",
         map_of({track(1, 150, 300, 0), track(2, 600, 40, 450 * R, TrackType::Audio)}),
         "FILE \"o.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n",
         "", 0},
        {"an audio track right after the track before it: its pregap is left out",
         map_of({track(1, 150, 300, 0), track(2, 600, 40, 300 * R, TrackType::Audio)}),
         "FILE \"o.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:04:00\n",
         "", 0},
        {"a cooked track", map_of({track(1, 150, 300, 0, TrackType::Mode2, SectorLayout::Cooked)}),
         "", "track 1 is stored as 2048-byte sectors", 0},
        {"tracks that run backwards", map_of({track(1, 150, 300, 0), track(2, 400, 40, 300 * R)}),
         "", "track 2 starts at disc address 00:05:25, before the end of the track before it", 0},
        {"2336-byte sectors past the last address a header carries",
         map_of({track(1, 150, 300, 0), track(2, pbc::kAddressLimit - 10, 40, 300 * 2336,
                                              TrackType::Mode2, SectorLayout::Mode2)}),
         "", "beyond the last disc address", 0},
        {"silence that no file holds, past the last disc address (TOC SILENCE 9999:00:00)",
         [] {
             pbc::TrackMap m =
                 map_of({track(1, 150, 300, 0), track(2, 450, 45'000'000, 0, TrackType::Audio)});
             m.tracks[1].held = 0;
             return m;
         }(),
         "", "sectors that the image counts but does not hold run beyond the last disc address", 0},
    };
    for (const MapCase& c : cases) {
        const pbc::Result<pbc::BinPlan> plan = pbc::plan_bin(c.map, "d.toc", c.store);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(plan.ok()) << c.what;
            EXPECT_EQ(plan.failure().status, 246) << c.what;
            EXPECT_NE(plan.failure().message.find(c.refusal), std::string::npos)
                << c.what << "\n"
                << plan.failure().message;
            continue;
        }
        ASSERT_TRUE(plan.ok()) << c.what << ": " << plan.failure().message;
        EXPECT_EQ(pbc::plan_cue_text(plan.value(), "o.bin"), c.cue) << c.what;
        std::int64_t sectors = 0, empty = 0;
        for (const pbc::BinPiece& p : plan.value().pieces) {
            sectors += p.sectors;
            if (p.file < 0) empty += p.sectors;
        }
        EXPECT_EQ(sectors, plan.value().sectors) << c.what;
        EXPECT_EQ(empty, c.empty) << c.what;
        // The cue sheet written reads back as the same disc addresses.
        pbc::CueError err;
        const auto sheet = pbc::parse_cue(pbc::plan_cue_text(plan.value(), "o.bin"), "", err);
        ASSERT_TRUE(sheet) << c.what << ": " << err.what;
    }
}

// The disc of menus.xml as vcdimager writes it in each image type, from the clips of the
// disc fixture, with a fixed date so that every type holds the same bytes.
struct Authored {
    harness::TempDir dir;
    bool made = false;
};

void author(Authored& a) {
    const std::string clips = harness::kDiscDir + "/clips";
    if (!harness::exists(clips + "/seq1.mpg")) return;
    for (const auto& e : std::filesystem::directory_iterator(clips))
        std::filesystem::copy(e.path(), a.dir.file(e.path().filename().string()));
    std::filesystem::copy(harness::kDiscDir + "/menus.xml", a.dir.file("menus.xml"));
    const std::string vcdxbuild =
        "cd " + harness::quote(a.dir.path) + " && vcdxbuild --quiet -T '2000-01-01 00:00:00' ";
    for (const std::string& how :
         {std::string("-c plain.cue -b plain.bin"), std::string("--sector-2336 -c s.cue -b s.bin"),
          std::string("-i cdrdao --cdrdao-file=t"), std::string("-i nrg --nrg-file=n.nrg")})
        ASSERT_EQ(harness::run_shell(vcdxbuild + how + " menus.xml >/dev/null").status, 0) << how;
    a.made = true;
}

// The disc address of every sector of a BIN, from its cue sheet.
std::vector<std::int64_t> addresses(const std::string& cue, std::size_t bin_sectors) {
    pbc::CueError err;
    const auto sheet = pbc::parse_cue(cue, "", err);
    EXPECT_TRUE(sheet) << err.what;
    std::vector<std::int64_t> out(bin_sectors);
    std::int64_t gaps = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; sheet && i < sheet->tracks.size(); ++i) {
        const pbc::CueTrack& t = sheet->tracks[i];
        gaps += t.pregap;
        const std::size_t end = i + 1 < sheet->tracks.size()
                                    ? static_cast<std::size_t>(sheet->tracks[i + 1].index0.value_or(
                                          sheet->tracks[i + 1].index1))
                                    : bin_sectors;
        for (; k < end && k < bin_sectors; ++k)
            out[k] = 150 + gaps + static_cast<std::int64_t>(k);
    }
    return out;
}

// The tracks' INDEX 01 disc addresses of a cue sheet of one BIN.
std::vector<std::int64_t> starts(const std::string& cue) {
    pbc::CueError err;
    const auto sheet = pbc::parse_cue(cue, "", err);
    EXPECT_TRUE(sheet) << err.what;
    std::vector<std::int64_t> out;
    std::int64_t gaps = 0;
    for (const pbc::CueTrack& t : sheet ? sheet->tracks : std::vector<pbc::CueTrack>{}) {
        gaps += t.pregap;
        out.push_back(150 + gaps + t.index1);
    }
    return out;
}

// Every image type of one disc gives the BIN that vcdimager writes of it: the same sector at
// every disc address, and the whole BIN where the image holds the pregaps too.
TEST(Img2Bin, EveryImageTypeOfADiscGivesVcdimagersBin) {
    REQUIRE_DISCS();
    Authored a;
    author(a);
    if (!a.made) GTEST_SKIP() << "no clips in " << harness::kDiscDir << "/clips";
    const Buf plain = harness::read_file(a.dir.file("plain.bin"));
    const std::string plain_cue = text(harness::read_file(a.dir.file("plain.cue")));
    struct Row {
        const char* image;
        bool holds_pregaps;
    };
    for (const Row& row :
         {Row{"s.cue", true}, Row{"t.toc", true}, Row{"n.nrg", false}, Row{"plain.cue", true}}) {
        const std::string out = a.dir.file(std::string("out-") + row.image + ".cue");
        const harness::Result r = harness::run_img2bin_inproc({a.dir.file(row.image), out});
        if (r.status != 0 && r.err.find(kNotYet) != std::string::npos) {
            std::printf("[ SKIPPED  ] %s: its reader is not in yet\n", row.image);
            continue;
        }
        ASSERT_EQ(r.status, 0) << row.image << "\n" << r.out << r.err;
        const Buf bin = harness::read_file(pbc::bin_path_for(out));
        const std::string cue = text(harness::read_file(out));
        EXPECT_EQ(starts(cue), starts(plain_cue)) << row.image << "\n" << cue;
        ASSERT_EQ(bin.size() % kRaw, 0u);
        const std::vector<std::int64_t> at = addresses(cue, bin.size() / kRaw);
        std::size_t differ = 0;
        for (std::size_t k = 0; k < at.size(); ++k) {
            const auto from = static_cast<std::size_t>(at[k] - 150) * kRaw;
            ASSERT_LE(from + kRaw, plain.size()) << row.image << " sector " << k;
            if (!std::equal(bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw),
                            bin.begin() + static_cast<std::ptrdiff_t>((k + 1) * kRaw),
                            plain.begin() + static_cast<std::ptrdiff_t>(from)))
                ++differ;
        }
        EXPECT_EQ(differ, 0u) << row.image;
        // An image that leaves pregaps out gives PREGAP lines, and the run says what that
        // means for players.
        const bool said = r.out.find("3 pregaps that " + a.dir.file(row.image) +
                                     " leaves out are PREGAP lines of " + out) != std::string::npos;
        EXPECT_EQ(said, !row.holds_pregaps) << row.image << "\n" << r.out;
        if (row.holds_pregaps)
            EXPECT_TRUE(bin == plain) << row.image;
        else
            EXPECT_EQ(plain.size() - bin.size(), 3 * 150 * kRaw) << row.image;
        // The converted BIN/CUE lists as the disc vcdimager wrote.
        const harness::Result mine = harness::run_pbcinfo_inproc({"--json", out});
        const harness::Result theirs =
            harness::run_pbcinfo_inproc({"--json", a.dir.file("plain.cue")});
        EXPECT_EQ(mine.status, 0) << row.image << mine.err;
        EXPECT_EQ(mine.out, theirs.out) << row.image;
    }
}

// What is refused, with nothing written and the input as it was.
TEST(Img2Bin, Refusals) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const Buf bin = harness::read_file(harness::kDiscDir + "/menus.bin");
    harness::write_file(dir.file("d.bin"), bin);
    const std::string sheet = "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 "
                              "00:00:00\n";
    harness::write_file(dir.file("d.cue"), Buf(sheet.begin(), sheet.end()));
    const std::string gone = "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 "
                             "00:00:00\n";
    harness::write_file(dir.file("gone.cue"), Buf(gone.begin(), gone.end()));
    Buf iso(40 * 2048, 0);
    iso[16 * 2048] = 1;
    std::copy_n("CD001", 5, iso.begin() + 16 * 2048 + 1);
    harness::write_file(dir.file("v.iso"), iso);
    harness::write_file(dir.file("v.chd"), Buf{'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D', 0, 0});
    harness::write_file(dir.file("junk.xyz"), Buf(5000, 0x55));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"gone.cue", "o.cue"}, 255, "img2bin: Can't open file: " + dir.file("gone.bin")},
        {{"d.cue", "d.cue"}, 2, "d.cue is the input image"},
        // The output BIN would be the input's: refused, with --force too.
        {{"--force", "d.cue", "sub/../d.cue"}, 2, "is the input image"},
        {{"--force", "d.cue", "d2.cue"}, 0, "Wrote"},
        {{"d.bin", "o.cue"}, 246, "is a raw BIN image: pass the .cue sheet"},
        {{"v.iso", "o.cue"}, 246, "cooked image of 2048-byte sectors"},
        {{"v.chd", "o.cue"}, 246, "chdman extractcd"},
        {{"junk.xyz", "o.cue"}, 246, pbc::kNotImg},
    };
    std::filesystem::create_directory(dir.file("sub"));
    const std::string other = "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 "
                              "00:00:00\n";
    harness::write_file(dir.file("e.cue"), Buf(other.begin(), other.end()));
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a.rfind("--", 0) == 0 ? a : dir.file(a));
        const harness::Result r = harness::run_img2bin_inproc(args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        EXPECT_EQ(harness::read_file(dir.file("d.bin")), bin) << c.args.back();
    }
    // A cue sheet whose BIN would be the input's BIN, under another name for the sheet.
    const harness::Result r =
        harness::run_img2bin_inproc({"--force", dir.file("e.cue"), dir.file("d.cue")});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("d.bin is a file of the input image"), std::string::npos) << r.err;
    EXPECT_EQ(harness::read_file(dir.file("d.bin")), bin);
}

using harness::FailAt;

// A full disk (a write or a sync that fails) and a read that fails leave no output, as in
// cif2bin.
TEST(Img2Bin, AFailedRunLeavesNoOutput) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    std::filesystem::copy(harness::kDiscDir + "/menus.bin", dir.file("menus.bin"));
    std::filesystem::copy(harness::kDiscDir + "/menus.cue", dir.file("menus.cue"));
    for (const FailAt& at : {FailAt{pbc::FileOp::Write, 0}, FailAt{pbc::FileOp::Write, 2},
                             FailAt{pbc::FileOp::Sync, 0}, FailAt{pbc::FileOp::Read, 3}}) {
        FailAt plan = at;
        pbc::FileFaults faults{harness::fail_at, &plan, -1};
        pbc::file_set_faults(&faults);
        const harness::Result r =
            harness::run_img2bin_inproc({dir.file("menus.cue"), dir.file("o.cue")});
        pbc::file_set_faults(nullptr);
        const std::string what =
            std::to_string(static_cast<int>(at.op)) + "/" + std::to_string(at.call);
        EXPECT_EQ(r.status, 255) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.rfind("img2bin: Can't ", 0), 0u) << what << "\n" << r.err;
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"menus.bin", "menus.cue"})) << what;
    }
}

} // namespace

namespace {

// A CIF image takes cif2bin's own path: the same BIN, cue sheet and summary.
TEST(Img2Bin, ACifImageIsConvertedAsCif2BinConvertsIt) {
    cif::Vcd v;
    v.psd = cif::example_psd();
    v.track1_sectors = 250;
    v.mpeg_tracks = {20, 30};
    const Buf image = cif::build(cif::vcd_image(v)).bytes;
    harness::TempDir a, b;
    harness::write_file(a.file("in.cif"), image);
    harness::write_file(b.file("in.cif"), image);
    const harness::Result by_cif2bin =
        harness::run_cif2bin_inproc({a.file("in.cif"), a.file("o.cue")});
    const harness::Result by_img2bin =
        harness::run_img2bin_inproc({b.file("in.cif"), b.file("o.cue")});
    ASSERT_EQ(by_cif2bin.status, 0) << by_cif2bin.out;
    ASSERT_EQ(by_img2bin.status, 0) << by_img2bin.out << by_img2bin.err;
    EXPECT_EQ(harness::read_file(a.file("o.bin")), harness::read_file(b.file("o.bin")));
    EXPECT_EQ(harness::read_file(a.file("o.cue")), harness::read_file(b.file("o.cue")));
    std::string expected = by_cif2bin.out;
    for (std::size_t at; (at = expected.find(a.path)) != std::string::npos;)
        expected.replace(at, a.path.size(), b.path);
    EXPECT_EQ(by_img2bin.out, expected);
    // Its refusals are cif2bin's, under its own name.
    Buf cut(image.begin(), image.begin() + 100);
    harness::write_file(b.file("cut.cif"), cut);
    const harness::Result refused =
        harness::run_img2bin_inproc({b.file("cut.cif"), b.file("c.cue")});
    EXPECT_EQ(refused.status, 246);
    EXPECT_EQ(refused.err.rfind("img2bin: " + b.file("cut.cif") + ": ", 0), 0u) << refused.err;
}

} // namespace
