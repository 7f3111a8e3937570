// The authored discs in every image format the tools read (made by discs/make_discs.sh, and by
// the test tool make_image where it is built): each image of a disc is listed, played, mended,
// applied, dry-run and undone as the BIN/CUE of that disc is, and the peers read the mended
// images as they read the mended BIN/CUE. Cooked and CHD images are refused, and a CHD is
// mended by way of a BIN/CUE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "cif_builder.h"
#include "common/lock.h"
#include "discs.h"
#include "driver/cif2bin.h"
#include "harness.h"
#include "image/cue.h"
#include "image/sector_codec.h"
#include "image_formats.h"
#include "nav/nav.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;
namespace nav = pbc::nav;
using cif::Buf;
constexpr std::size_t kRaw = pbc::kRawSectorSize;
// The bytes of a sector from its subheader on, which every layout stores.
constexpr std::size_t kMode2 = kRaw - 16;

const std::string kDiscs = harness::kDiscDir;
const std::vector<std::string> kAllDiscs = {"menus", "chapters", "hotspots", "many", "fields"};

std::string text(const Buf& b) {
    return {b.begin(), b.end()};
}

// Whether the program `tool` runs here; without it the test is skipped, but where the discs
// are required (CI) it fails, naming the Debian package.
::testing::AssertionResult have_tool(const std::string& tool, const std::string& package) {
    if (harness::run_shell("command -v " + tool + " >/dev/null").status == 0)
        return ::testing::AssertionSuccess();
    const char* required = std::getenv("PBCMEND_REQUIRE_DISCS");
    if (required != nullptr && std::string(required) == "1")
        ADD_FAILURE() << tool << " is missing (Debian: " << package << ")";
    return ::testing::AssertionFailure() << tool << " is missing (Debian: " << package << ")";
}

using harness::ImageFormat;
using harness::kBinCue;
using harness::put_image;
using Image = harness::FormatImage;

// The files in `dir`, by name, with their bytes.
using Files = std::map<std::string, Buf>;
Files files_in(const std::string& dir) {
    Files out;
    std::error_code loop; // a link loop is no file
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.is_regular_file(loop))
            out[e.path().filename().string()] = harness::read_file(e.path().string());
    return out;
}

// `s` with the paths and names of the image and of its file of track 1 put as IMAGE (where the
// image is that file, as a Nero image is, a message cannot tell the two apart).
std::string normal(std::string s, const Image& image) {
    for (const std::string& from :
         {image.image, image.track1, fs::path(image.image).filename().string(),
          fs::path(image.track1).filename().string()})
        for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += 5)
            s.replace(at, from.size(), "IMAGE");
    return s;
}

// Sectors of track 1 in disc `disc`: in its BIN, up to the next track's INDEX 00.
std::size_t track1_sectors(const std::string& disc) {
    pbc::CueError err;
    const auto sheet =
        pbc::parse_cue(text(harness::read_file(kDiscs + "/" + disc + ".cue")), "", err);
    EXPECT_TRUE(sheet) << err.what;
    const pbc::CueTrack& t2 = sheet->tracks.at(1);
    return static_cast<std::size_t>(t2.index0.value_or(t2.index1));
}

// The bytes from the subheader on of sector `k` of a file of format `f`.
Buf sector_of(const Buf& file, const ImageFormat& f, std::size_t k) {
    const std::size_t at = k * f.stride + f.subheader;
    if (at + kMode2 > file.size()) return {};
    return {file.begin() + static_cast<std::ptrdiff_t>(at),
            file.begin() + static_cast<std::ptrdiff_t>(at + kMode2)};
}

// What --undo says, with the byte positions of the sectors it puts back made sector numbers
// of track 1 (the files of each format store them at their own stride).
std::string undo_text(const std::string& out, const Image& image, const ImageFormat& f) {
    std::istringstream in(normal(out, image));
    std::string text;
    for (std::string line; std::getline(in, line);) {
        std::size_t bytes = 0, at = 0;
        char of[8] = {};
        if (std::sscanf(line.c_str(), "Restored %zu bytes at byte %zu %7s", &bytes, &at, of) == 3 &&
            line.size() > 9 && line.compare(line.size() - 9, 9, " of IMAGE") == 0) {
            const bool whole = at % f.stride == 0 && bytes == f.stride - (f.stride > kRaw ? 96 : 0);
            line = "Restored sector " + std::to_string(at / f.stride) +
                   (whole ? "" : " (" + line + ")");
        }
        text += line + "\n";
    }
    return text;
}

class Formats : public testing::TestWithParam<ImageFormat> {
  protected:
    void SetUp() override {
        if (const std::string why = harness::unavailable(GetParam()); !why.empty())
            GTEST_SKIP() << why;
    }
    // The discs of the format.
    std::vector<std::string> discs() const {
        std::vector<std::string> out;
        for (const std::string& d : kAllDiscs)
            if (std::find(GetParam().lacking.begin(), GetParam().lacking.end(), d) ==
                GetParam().lacking.end())
                out.push_back(d);
        return out;
    }
};

// Every listing of pbcinfo is the BIN/CUE's: the description, the walks of the player (with a
// few keys), the listing with its checks, and the description of the disc as a mend leaves it.
TEST_P(Formats, ListAndPlayAsTheBinCue) {
    REQUIRE_DISCS();
    const ImageFormat& f = GetParam();
    const std::vector<std::vector<std::string>> runs = {
        {"--json"},
        {},
        {"--after", "--json"},
        {"--after"},
        {"--play", "--json"},
        {"--play", "--keys", "next,1", "--json"},
        {"--play", "--keys", "next,next,wait,return"},
        {"--play", "--keys", "2,default,prev", "--after", "--json"},
    };
    for (const std::string& disc : discs()) {
        harness::TempDir dir, ref_dir;
        const Image image = put_image(f, disc, dir), ref = put_image(kBinCue, disc, ref_dir);
        for (const std::vector<std::string>& args : runs) {
            std::vector<std::string> on = args, on_ref = args;
            on.push_back(image.image);
            on_ref.push_back(ref.image);
            const harness::Result r = harness::run_pbcinfo_inproc(on);
            const harness::Result want = harness::run_pbcinfo_inproc(on_ref);
            std::string what = f.name + (" " + disc) + ": pbcinfo";
            for (const std::string& a : args)
                what += " " + a;
            ASSERT_EQ(r.status, want.status) << what << "\n" << r.err;
            EXPECT_EQ(normal(r.out, image), normal(want.out, ref)) << what;
            EXPECT_EQ(normal(r.err, image), normal(want.err, ref)) << what;
        }
    }
}

// A command run in the folder of `image` on its name: libcdio opens the data files that a TOC
// names from the folder it runs in.
std::string in_folder_of(const std::string& image, const std::string& command) {
    const fs::path p(image);
    return "cd " + harness::quote(p.parent_path().string()) + " && " + command + " " +
           harness::quote(p.filename().string());
}

// What vcd-info and cd-info read of a mended image: INFO.VCD, ENTRIES.VCD and both PSD files;
// the tracks, the volume and its directory.
std::string vcd_info(const char* option, const std::string& image) {
    const harness::Result r = harness::run_shell(
        in_folder_of(image, std::string("vcd-info --no-banner -I -E -p ") + option));
    EXPECT_EQ(r.status, 0) << option << " " << image << "\n" << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    return r.out;
}

std::string cd_info(const char* option, const std::string& image) {
    // (Its warnings on standard error are dropped.)
    // Built piece by piece: GCC 12 warns falsely of overlapping copies in `"(" + std::string`.
    std::string command = "(";
    command += in_folder_of(image, std::string("cd-info --no-header --no-device-info --iso9660 ") +
                                       option);
    command += " 2>/dev/null)";
    const harness::Result r = harness::run_shell(command);
    EXPECT_EQ(r.status, 0) << option << " " << image << "\n" << r.out;
    // Without the lines that name the image and its driver, and the copy flag of each track
    // (which a Nero image of vcdxbuild's does not set).
    std::istringstream in(r.out);
    std::string out;
    bool tracks = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("CD location", 0) == 0 || line.rfind("CD driver name", 0) == 0) continue;
        // The track list: "  #: MSF       LSN    Type   Green? Copy?", a line a track.
        if (line.find("Green? Copy?") != std::string::npos) {
            tracks = true;
            line.erase(line.find(" Copy?"));
        } else if (tracks && line.find(": ") != std::string::npos &&
                   line.find("leadout") == std::string::npos) {
            line.erase(line.find_last_not_of(' ') + 1);
            line.erase(line.find_last_of(' '));
        } else {
            tracks = false;
        }
        out += line + "\n";
    }
    return out;
}

// A description of the disc with one edit: the first list's wait.
std::string edited_description(const std::string& image) {
    nav::ReadResult read =
        nav::read_description(harness::run_pbcinfo_inproc({"--json", image}).out);
    EXPECT_TRUE(read.errors.empty());
    for (nav::List& l : read.nav.lists) {
        if (l.kind == nav::Kind::End) continue;
        l.wait = l.wait == 5 ? 6 : 5;
        break;
    }
    return nav::to_json(read.nav);
}

// Each run that writes, on a fresh copy of the image and of the BIN/CUE: the same status and
// output, the same bytes of every sector of track 1, nothing written but the file of track 1
// (beside it its journal, and UPDATE.LOG with -d) and nothing at all by a dry run; the peers
// read the mended image as the mended BIN/CUE; --undo gives back every byte.
TEST_P(Formats, MendApplyAndUndoAsTheBinCue) {
    REQUIRE_DISCS();
    const ImageFormat& f = GetParam();
    const bool peers = have_tool("cd-info", "libcdio-utils");
    for (const std::string& disc : discs()) {
        const std::size_t sectors = track1_sectors(disc);
        harness::TempDir desc_dir;
        const std::string desc = desc_dir.file("edit.json");
        {
            harness::TempDir ref_dir;
            const std::string json = edited_description(put_image(kBinCue, disc, ref_dir).image);
            harness::write_file(desc, Buf(json.begin(), json.end()));
        }
        const std::vector<std::vector<std::string>> runs = {{},
                                                            {"-1"},
                                                            {"-d"},
                                                            {"--dry-run"},
                                                            {"--dry-run", "-d"},
                                                            {"--apply", desc},
                                                            {"--apply", desc, "-d", "--dry-run"}};
        for (const std::vector<std::string>& args : runs) {
            std::string what = f.name + (" " + disc) + ": pbcmend";
            for (const std::string& a : args)
                what += " " + (a == desc ? std::string("edit.json") : a);
            harness::TempDir dir, ref_dir;
            const Image image = put_image(f, disc, dir), ref = put_image(kBinCue, disc, ref_dir);
            const Files before = files_in(dir.path);
            const Buf ref_before = harness::read_file(ref.track1);
            std::vector<std::string> on = args, on_ref = args;
            on.push_back(image.image);
            on_ref.push_back(ref.image);
            const harness::Result r = harness::run_inproc(on, dir.file("UPDATE.LOG"));
            const harness::Result want = harness::run_inproc(on_ref, ref_dir.file("UPDATE.LOG"));
            ASSERT_EQ(r.status, want.status) << what << "\n" << r.out;
            EXPECT_EQ(normal(r.out, image), normal(want.out, ref)) << what;
            const Files after = files_in(dir.path);
            const Files ref_after = files_in(ref_dir.path);

            // Track 1's file: each sector of track 1 as in the mended BIN, from its subheader
            // on; every other byte as it was (sync and header, subchannel, the other tracks).
            const std::string t1 = fs::path(image.track1).filename().string();
            const std::string ref_t1 = fs::path(ref.track1).filename().string();
            ASSERT_TRUE(before.count(t1) && after.count(t1)) << what << ": no " << t1;
            Buf expected = before.at(t1);
            const Buf& ref_mended = ref_after.at(ref_t1);
            for (std::size_t k = 0; k < sectors; ++k) {
                const Buf got = sector_of(before.at(t1), f, k);
                ASSERT_EQ(got, sector_of(ref_before, kBinCue, k))
                    << what << ": sector " << k << " of " << t1 << " before the run";
                const Buf mended = sector_of(ref_mended, kBinCue, k);
                std::copy(mended.begin(), mended.end(),
                          expected.begin() +
                              static_cast<std::ptrdiff_t>(k * f.stride + f.subheader));
            }
            EXPECT_EQ(harness::diff_ranges(after.at(t1), expected),
                      (std::vector<std::pair<std::size_t, std::size_t>>{}))
                << what << ": " << t1;

            // The other files: the journal and the log where the BIN/CUE's run made them,
            // every other file as it was.
            EXPECT_EQ(after.count(t1 + ".undo"), ref_after.count(ref_t1 + ".undo")) << what;
            EXPECT_EQ(after.count("UPDATE.LOG"), ref_after.count("UPDATE.LOG")) << what;
            if (after.count("UPDATE.LOG") && ref_after.count("UPDATE.LOG")) {
                EXPECT_EQ(normal(text(after.at("UPDATE.LOG")), image),
                          normal(text(ref_after.at("UPDATE.LOG")), ref))
                    << what;
            }
            for (const auto& [name, bytes] : after) {
                if (name == t1 || name == t1 + ".undo" || name == "UPDATE.LOG") continue;
                EXPECT_TRUE(before.count(name) && before.at(name) == bytes)
                    << what << ": " << name << " was written";
            }
            const bool dry = std::find(args.begin(), args.end(), "--dry-run") != args.end();
            if (dry) {
                EXPECT_EQ(after.at(t1), before.at(t1)) << what;
            }

            // Read by the peers as the BIN/CUE is.
            if (args.empty() && want.status == 0 && peers) {
                if (*f.vcd_info != 0) {
                    EXPECT_EQ(vcd_info(f.vcd_info, image.image), vcd_info("-c", ref.image)) << what;
                }
                if (*f.cd_info != 0) {
                    EXPECT_EQ(cd_info(f.cd_info, image.image), cd_info("--cue-file", ref.image))
                        << what;
                }
            }

            // Undone: every file of the image as it was.
            const harness::Result undo = harness::run_inproc({"--undo", image.image}, "");
            const harness::Result ref_undo = harness::run_inproc({"--undo", ref.image}, "");
            EXPECT_EQ(undo.status, ref_undo.status) << what << "\n" << undo.out;
            EXPECT_EQ(undo_text(undo.out, image, f), undo_text(ref_undo.out, ref, kBinCue)) << what;
            Files undone = files_in(dir.path);
            undone.erase("UPDATE.LOG");
            EXPECT_EQ(undone.size(), before.size()) << what;
            for (const auto& [name, bytes] : before)
                EXPECT_TRUE(undone.count(name) && undone.at(name) == bytes)
                    << what << ": " << name << " is not as it was after --undo";
        }
    }
}

// img2bin makes of every image the BIN/CUE's own BIN and the same cue sheet, byte for byte. A
// Nero TAO image, which leaves its pregaps out, gives PREGAP lines instead, unless
// --store-pregaps writes them into the BIN: then it too gives the BIN/CUE's, and libcdio's
// cd-info, which places no sector for a PREGAP line, reads it as the BIN/CUE.
TEST_P(Formats, Img2BinGivesTheBinCuesBin) {
    REQUIRE_DISCS();
    const ImageFormat& f = GetParam();
    const bool leaves_pregaps_out = std::string(f.name) == harness::kNrg.name;
    const bool peer = have_tool("cd-info", "libcdio-utils");
    for (const std::string& disc : discs()) {
        harness::TempDir dir, ref_dir, want_dir;
        const Image image = put_image(f, disc, dir), ref = put_image(kBinCue, disc, ref_dir);
        const std::string want = want_dir.file("d.cue");
        ASSERT_EQ(harness::run_img2bin_inproc({ref.image, want}).status, 0) << disc;
        const std::string want_cue = text(harness::read_file(want));
        const Buf want_bin = harness::read_file(ref.track1);
        for (const bool store : {false, true}) {
            const std::string what =
                std::string(f.name) + " of " + disc + (store ? ", --store-pregaps" : "");
            harness::TempDir out_dir;
            const std::string out = out_dir.file("d.cue");
            std::vector<std::string> args = {image.image, out};
            if (store) args.insert(args.begin(), "--store-pregaps");
            const harness::Result r = harness::run_img2bin_inproc(args);
            ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
            const std::string cue = text(harness::read_file(out));
            if (leaves_pregaps_out && !store) {
                EXPECT_NE(cue.find("PREGAP 00:02:00"), std::string::npos) << what << "\n" << cue;
                continue;
            }
            EXPECT_EQ(cue, want_cue) << what;
            EXPECT_TRUE(harness::read_file(pbc::bin_path_for(out)) == want_bin) << what;
            if (peer && leaves_pregaps_out) {
                EXPECT_EQ(cd_info("--cue-file", out), cd_info("--cue-file", want)) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Formats, testing::ValuesIn(harness::kImageFormats),
                         [](const testing::TestParamInfo<ImageFormat>& i) {
                             return harness::test_name(i.param);
                         });

// The files, but for an empty UPDATE.LOG (which a refused run with -d leaves).
Files without_empty_log(Files files) {
    if (files.count("UPDATE.LOG") && files.at("UPDATE.LOG").empty()) files.erase("UPDATE.LOG");
    return files;
}

// The refusal of an image that cannot be mended, by both tools, with status 246 and nothing
// written (no journal, no log).
void expect_refused(const std::string& image, const std::string& message, const std::string& dir) {
    const Files before = files_in(dir);
    const harness::Result listed = harness::run_pbcinfo_inproc({"--json", image});
    EXPECT_EQ(listed.status, 246) << image;
    EXPECT_EQ(listed.out, "") << image;
    EXPECT_EQ(listed.err, "pbcinfo: " + message + "\n") << image;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-d"}, {"-1"}, {"--dry-run"}}) {
        std::vector<std::string> on = args;
        on.push_back(image);
        const harness::Result r = harness::run_inproc(on, dir + "/UPDATE.LOG");
        EXPECT_EQ(r.status, 246) << image << " " << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, harness::banner() + message + "\n") << image;
        EXPECT_EQ(without_empty_log(files_in(dir)), without_empty_log(before))
            << image << " " << (args.empty() ? "" : args[0]);
    }
}

// A cooked image of a disc has lost every Form 2 sector: an ISO of the 2048 data bytes of each
// sector of track 1 (by either name), and a TOC whose track 1 is such a MODE2_FORM1 track.
TEST(Formats, CookedImagesAreRefused) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const Buf bin = harness::read_file(kDiscs + "/menus.bin");
    Buf iso;
    for (std::size_t k = 0; k < track1_sectors("menus"); ++k)
        iso.insert(iso.end(), bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw + 24),
                   bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw + 24 + 2048));
    const std::string rip =
        "rip the disc again as raw 2352-byte sectors (for example cdrdao read-cd --read-raw "
        "--datafile disc.bin disc.toc, or a BIN/CUE in raw mode); nothing was written";
    for (const char* name : {"menus.iso", "menus.img"}) {
        harness::write_file(dir.file(name), iso);
        expect_refused(dir.file(name),
                       dir.file(name) +
                           " is a cooked image of 2048-byte sectors: it keeps the data of Form 1 "
                           "sectors only, so every Form 2 sector of the disc (its video) is lost "
                           "and it cannot be mended; " +
                           rip,
                       dir.path);
        fs::remove(dir.file(name));
    }

    // vcdxbuild's TOC with track 1 made a cooked track of the ISO (line 7 is its TRACK).
    harness::TempDir toc_dir;
    put_image(harness::kToc, "menus", toc_dir);
    harness::write_file(toc_dir.file("menus.iso"), iso);
    std::string toc = text(harness::read_file(toc_dir.file("menus.toc")));
    const std::string track1 = "TRACK MODE2_RAW\n COPY\n DATAFILE \"menus_01.img\"\n";
    ASSERT_EQ(toc.find(track1), toc.find("TRACK")) << toc;
    toc.replace(toc.find(track1), track1.size(),
                "TRACK MODE2_FORM1\n COPY\n DATAFILE \"menus.iso\"\n");
    ASSERT_EQ(
        std::count(toc.begin(), toc.begin() + static_cast<std::ptrdiff_t>(toc.find("TRACK")), '\n'),
        6);
    fs::remove(toc_dir.file("menus_01.img"));
    harness::write_file(toc_dir.file("menus.toc"), Buf(toc.begin(), toc.end()));
    expect_refused(toc_dir.file("menus.toc"),
                   toc_dir.file("menus.toc") +
                       ":7: track 1 is stored as 2048-byte sectors, which keep the data of Form 1 "
                       "sectors only: every Form 2 sector of the disc (its video) is lost, and no "
                       "control record can be rewritten with its EDC; " +
                       rip,
                   toc_dir.path);
}

// A CHD image is refused, naming the way through a BIN/CUE; that way (chdman extractcd, the
// mend of the cue sheet, chdman createcd) gives a CHD whose sectors are those of the mended
// BIN/CUE.
TEST(Formats, ChdIsRefusedAndMendedByWayOfBinCue) {
    REQUIRE_DISCS();
    if (!have_tool("chdman", "mame-tools")) GTEST_SKIP() << "chdman is missing";
    harness::TempDir dir;
    const std::string cue = put_image(kBinCue, "menus", dir).image;
    const auto chdman = [&dir](const std::string& args) {
        const harness::Result r =
            harness::run_shell("cd " + harness::quote(dir.path) + " && chdman " + args);
        EXPECT_EQ(r.status, 0) << "chdman " << args << "\n" << r.out;
    };
    chdman("createcd -i menus.cue -o menus.chd");
    fs::remove(dir.file("menus.cue"));
    fs::remove(dir.file("menus.bin"));
    const std::string chd = dir.file("menus.chd");
    expect_refused(chd,
                   chd +
                       " is a CHD image, compressed and checksummed, which cannot be changed in "
                       "place: convert it with chdman extractcd -i " +
                       chd +
                       " -o disc.cue -ob disc.bin, run on disc.cue, then chdman createcd -i "
                       "disc.cue -o new.chd; nothing was written",
                   dir.path);

    // The mend of the BIN/CUE itself, for the sectors the CHD's should end with.
    harness::TempDir ref_dir;
    const Image ref = put_image(kBinCue, "menus", ref_dir);
    ASSERT_EQ(harness::run_inproc({ref.image}, ref_dir.file("UPDATE.LOG")).status, 0);
    const Buf mended = harness::read_file(ref.track1);

    chdman("extractcd -i menus.chd -o disc.cue -ob disc.bin");
    const harness::Result r = harness::run_inproc({dir.file("disc.cue")}, dir.file("UPDATE.LOG"));
    ASSERT_EQ(r.status, 0) << r.out;
    chdman("createcd -i disc.cue -o new.chd");
    chdman("extractcd -i new.chd -o again.cue -ob again.bin");
    const Buf again = harness::read_file(dir.file("again.bin"));
    ASSERT_EQ(again.size(), mended.size());
    for (std::size_t k = 0; k < mended.size() / kRaw; ++k)
        ASSERT_TRUE(std::equal(mended.begin() + static_cast<std::ptrdiff_t>(k * kRaw),
                               mended.begin() + static_cast<std::ptrdiff_t>((k + 1) * kRaw),
                               again.begin() + static_cast<std::ptrdiff_t>(k * kRaw)))
            << "sector " << k;
    EXPECT_NE(again, harness::read_file(kDiscs + "/menus.bin"));
}

} // namespace

// While another run holds track 1's file, both tools refuse the image as in use (255) and
// write nothing, in every format: a mend, a dry run and a listing.
TEST_P(Formats, HeldTrack1FileIsInUse) {
    const ImageFormat& f = GetParam();
    if (const std::string why = harness::unavailable(f); !why.empty()) GTEST_SKIP() << why;
    harness::TempDir dir;
    const Image image = put_image(f, "menus", dir);
    const Files before = files_in(dir.path);
    pbc::File held;
    ASSERT_TRUE(pbc::file_open_rw(held, image.track1));
    ASSERT_TRUE(pbc::lock_for_run(held, image.track1, pbc::Access::Write).ok());
    const harness::Result listed = harness::run_pbcinfo_inproc({"--json", image.image});
    EXPECT_EQ(listed.status, 255) << f.name;
    EXPECT_NE(listed.err.find("in use by another run"), std::string::npos) << listed.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--dry-run"}, {"--undo"}}) {
        std::vector<std::string> on = args;
        on.push_back(image.image);
        const harness::Result r = harness::run_inproc(on, dir.file("UPDATE.LOG"));
        EXPECT_EQ(r.status, 255) << f.name << " " << (args.empty() ? "" : args[0]);
        EXPECT_EQ(without_empty_log(files_in(dir.path)), before) << f.name;
    }
    pbc::file_close(held);
}

#ifndef _WIN32
// A TOC or cue sheet whose track 1 is in no disk file of its own (a pipe, a folder, a device,
// a link loop, the description itself) is refused, without waiting on the pipe and without a
// byte written.
TEST(Formats, Track1InNoDataFileIsRefused) {
    struct Case {
        const char* name;
        const char* make; // shell run in the folder, naming the data file X
        int status;
    };
    const std::vector<Case> cases = {
        {"a pipe", "mkfifo X", 255},
        {"a folder", "mkdir X", 255},
        {"a device", "ln -s /dev/zero X", 255},
        {"a link loop", "ln -s Y X && ln -s X Y", 255},
        {"the description", "ln -s D X", 246},
    };
    const std::vector<std::pair<std::string, std::string>> images = {{"menus.toc", "menus_01.img"},
                                                                     {"menus.cue", "menus.bin"}};
    for (const auto& [description, track1] : images)
        for (const Case& c : cases) {
            const std::string what = description + " with track 1 in " + c.name;
            harness::TempDir dir;
            const ImageFormat& f = description == "menus.toc" ? harness::kToc : kBinCue;
            const Image image = put_image(f, "menus", dir);
            std::string text;
            for (const std::uint8_t b : harness::read_file(image.image))
                text += static_cast<char>(b);
            // Put together, not replaced in place: GCC 12 warns falsely of overlapping copies.
            const std::size_t where = text.find(track1);
            ASSERT_NE(where, std::string::npos) << what;
            std::string named = text.substr(0, where);
            named += 'X';
            named += text.substr(where + track1.size());
            text = named;
            harness::write_file(image.image, Buf(text.begin(), text.end()));
            fs::remove(harness::utf8_path(image.track1));
            // " D" stands for the description; built piece by piece, as above.
            const std::string shell = c.make;
            std::string make;
            for (std::size_t from = 0;;) {
                const std::size_t d = shell.find(" D", from);
                make += shell.substr(from, d - from);
                if (d == std::string::npos) break;
                make += ' ';
                make += description;
                from = d + 2;
            }
            ASSERT_EQ(harness::run_shell("cd " + harness::quote(dir.path) + " && " + make).status,
                      0)
                << what;
            const Files before = files_in(dir.path);
            const harness::Result listed = harness::run_pbcinfo_inproc({image.image});
            EXPECT_EQ(listed.status, c.status) << what << ": " << listed.err;
            const harness::Result r = harness::run_inproc({image.image}, dir.file("UPDATE.LOG"));
            EXPECT_EQ(r.status, c.status) << what << ": " << r.out;
            EXPECT_EQ(without_empty_log(files_in(dir.path)), before) << what;
        }
}
#endif

#ifndef _WIN32
// Only track 1's file is written: a TOC set whose TOC is read-only is mended; one whose track
// 1 file is read-only, and a read-only Nero image, are refused (255) by the mend and the dry
// run alike, with nothing written. (As root, the tools run as nobody, who owns the files.)
TEST(Formats, ReadOnlyFilesOfASet) {
    const bool root = ::geteuid() == 0;
    if (root && harness::run_shell("command -v setpriv >/dev/null").status != 0)
        GTEST_SKIP() << "setpriv is missing (Debian: util-linux)";
    struct Case {
        const ImageFormat* format;
        const char* read_only; // the file made read-only
        int status;
    };
    const std::vector<Case> cases = {{&harness::kToc, "menus.toc", 0},
                                     {&harness::kToc, "menus_01.img", 255},
                                     {&harness::kNrg, "menus.nrg", 255}};
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.format->name) + " with " + c.read_only + " read-only";
        harness::TempDir dir;
        const Image image = put_image(*c.format, "menus", dir);
        const std::string in = "cd " + harness::quote(dir.path) + " && ";
        ASSERT_EQ(harness::run_shell(in + "chmod 444 " + c.read_only +
                                     (root ? " && chown -R 65534 . && chmod 777 ." : ""))
                      .status,
                  0);
        const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        const Files before = files_in(dir.path);
        for (const char* args : {"--dry-run ", ""}) {
            const harness::Result r =
                harness::run_shell(in + as + harness::quote(harness::binary_path()) + " " + args +
                                   harness::quote(image.image) + " >/dev/null 2>&1; echo $?");
            EXPECT_EQ(r.out, std::to_string(c.status) + "\n") << what << " " << args;
            // A dry run writes nothing, nor does a refused run.
            if (c.status != 0 || *args != 0) {
                EXPECT_EQ(files_in(dir.path), before) << what << " " << args;
            }
        }
        if (c.status == 0) {
            EXPECT_NE(files_in(dir.path), before) << what;
            EXPECT_EQ(harness::read_file(dir.file("menus.toc")), before.at("menus.toc")) << what;
        }
    }
}
#endif

#ifndef _WIN32
// UPDATE.LOG as a link to any file of the set (a data file of another track, a pregap file,
// the subchannel, the description) is refused by a mend with -d, with nothing written: the
// log would overwrite it.
TEST_P(Formats, UpdateLogLinkedToAFileOfTheSetIsRefused) {
    const ImageFormat& f = GetParam();
    if (const std::string why = harness::unavailable(f); !why.empty()) GTEST_SKIP() << why;
    harness::TempDir dir;
    const Image image = put_image(f, "menus", dir);
    for (const auto& [name, bytes] : files_in(dir.path)) {
        const std::string log = dir.file("UPDATE.LOG");
        fs::create_symlink(name, harness::utf8_path(log));
        const Files before = files_in(dir.path);
        const harness::Result r = harness::run_binary({"-d", image.image}, dir.path);
        EXPECT_EQ(r.status, 255) << f.name << ": UPDATE.LOG a link to " << name;
        EXPECT_EQ(files_in(dir.path), before) << f.name << ": UPDATE.LOG a link to " << name;
        fs::remove(harness::utf8_path(log));
    }
}
#endif
