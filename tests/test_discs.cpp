// Video CDs authored by vcdimager (made by discs/make_discs.sh before these tests run): their
// sectors, the mend of their BIN/CUE images and of the CIF images made from them, read back
// by vcd-info.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "bin2cif.h"
#include "cif_builder.h"
#include "common/state.h"
#include "discs.h"
#include "harness.h"
#include "image/cue.h"
#include "image/sector_codec.h"
#include "nav/layout.h"
#include "nav/nav.h"
#include "nav_helpers.h"

namespace {

namespace fs = std::filesystem;
using cif::Buf;
constexpr std::size_t kRaw = pbc::kRawSectorSize;

const std::string kDiscs = harness::kDiscDir;
const std::string kGolden = PBCMEND_GOLDEN_DIR;

std::string text(const Buf& b) {
    return {b.begin(), b.end()};
}

// Copies disc `name` (its cue sheet and BIN) into `dir`; returns the cue's path there.
std::string copy_disc(const std::string& name, const harness::TempDir& dir) {
    for (const char* ext : {".cue", ".bin"})
        fs::copy_file(kDiscs + "/" + name + ext, dir.file(name + ext));
    return dir.file(name + ".cue");
}

std::size_t sectors(const Buf& bin) {
    return bin.size() / kRaw;
}

Buf sector(const Buf& bin, std::size_t k) {
    return {bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw),
            bin.begin() + static_cast<std::ptrdiff_t>((k + 1) * kRaw)};
}

// The sector with its EDC and parity computed afresh from its header, subheader and data.
Buf resealed(Buf s) {
    if (cif::is_form2(s)) {
        std::fill(s.begin() + 2348, s.end(), 0);
        pbc::seal_form2(s);
    } else {
        std::fill(s.begin() + 2072, s.end(), 0);
        pbc::seal_form1(s);
    }
    return s;
}

enum class Psd { Standard, Extended };

// What vcd-info prints of INFO.VCD, ENTRIES.VCD and the PBC (its warnings included): that
// of VCD/PSD.VCD, or with `Extended` also that of EXT/PSD_X.VCD, which players built on
// libvcdinfo follow.
std::string vcd_info(const std::string& cue, Psd psd = Psd::Standard) {
    const harness::Result r = harness::run_shell(std::string("vcd-info --no-banner ") +
                                                 (psd == Psd::Standard ? "--no-ext-psd " : "") +
                                                 "-I -E -p -c " + harness::quote(cue));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    return r.out;
}

std::string golden(const std::string& name) {
    return text(harness::read_file(kGolden + "/" + name));
}

// The lines of `s` without those that contain `word`.
std::string without(const std::string& s, const std::string& word) {
    std::istringstream in(s);
    std::string out, line;
    while (std::getline(in, line))
        if (line.find(word) == std::string::npos) out += line + "\n";
    return out;
}

// The navigation of one of the PBC listings of vcd-info's output (from the line `title` to
// the next rule): the lists and their links by list ID, without the positions of the
// descriptors, the areas of extended selection lists and the end list.
std::string navigation(const std::string& info, const std::string& title) {
    const std::size_t from = info.find("\n" + title + "\n");
    EXPECT_NE(from, std::string::npos) << title;
    std::istringstream in(info.substr(from + title.size() + 2));
    std::string out, line;
    while (std::getline(in, line) && line.rfind("----", 0) != 0) {
        if (line.empty() || line.find("area") != std::string::npos ||
            line.find("end list") != std::string::npos)
            continue;
        for (std::size_t at; (at = line.find(" @0x")) != std::string::npos;)
            line.erase(at, 8);
        if (const std::size_t at = line.find("extended "); at != std::string::npos)
            line.erase(at, 9);
        out += line.substr(line.find_first_not_of(' ')) + "\n";
    }
    return out;
}

std::vector<std::size_t> changed_sectors(const Buf& a, const Buf& b) {
    std::vector<std::size_t> changed;
    for (std::size_t k = 0; k < sectors(a); ++k)
        if (sector(a, k) != sector(b, k)) changed.push_back(k);
    return changed;
}

// Sectors of track 1 in a cue sheet with one BIN: up to the next track's INDEX 00.
std::size_t track1_sectors(const std::string& cue) {
    pbc::CueError err;
    const auto sheet = pbc::parse_cue(text(harness::read_file(cue)), "", err);
    EXPECT_TRUE(sheet) << err.what;
    const pbc::CueTrack& t2 = sheet->tracks.at(1);
    return static_cast<std::size_t>(t2.index0.value_or(t2.index1));
}

TEST(Discs, EveryAuthoredSectorRecomputes) {
    REQUIRE_DISCS();
    for (const char* name : {"menus", "chapters", "hotspots"}) {
        const Buf bin = harness::read_file(kDiscs + "/" + name + ".bin");
        ASSERT_GT(sectors(bin), 1000u);
        std::size_t form1 = 0, form2 = 0;
        for (std::size_t k = 0; k < sectors(bin); ++k) {
            const Buf s = sector(bin, k);
            ASSERT_TRUE(pbc::has_sync_header(s, 150 + static_cast<std::int64_t>(k))) << k;
            ASSERT_EQ(resealed(s), s) << name << " sector " << k;
            ++(cif::is_form2(s) ? form2 : form1);
        }
        EXPECT_GT(form1, 100u) << name;
        EXPECT_GT(form2, 500u) << name;
    }
}

TEST(Discs, MendedBinReadsBackInVcdInfo) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("menus", dir);
    EXPECT_EQ(vcd_info(cue), golden("menus.vcd-info.txt"));
    const Buf before = harness::read_file(dir.file("menus.bin"));

    const harness::Result r = harness::run_inproc({"-d", cue}, dir.file("UPDATE.LOG"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, golden("menus.pbcmend.txt"));
    const Buf after = harness::read_file(dir.file("menus.bin"));
    // The root, EXT/ and VCD/ directories are sectors 18, 19 and 22; LOT_X.VCD and PSD_X.VCD
    // start at 375 and 407.
    const std::vector<std::size_t> changed = changed_sectors(before, after);
    EXPECT_EQ(changed, (std::vector<std::size_t>{19, 22, 150, 151, 152, 184, 375, 407}));
    for (std::size_t k : changed)
        EXPECT_EQ(resealed(sector(after, k)), sector(after, k)) << k;

    // The fixed pattern: each list plays one item, the opening lists lead into the first
    // menu, and the play lists behind it form one chain that returns to it; the extended
    // copy says the same, and the file system gives PSD.VCD the size INFO.VCD gives.
    const std::string standard = vcd_info(cue);
    const std::string extended = vcd_info(cue, Psd::Extended);
    EXPECT_EQ(standard, golden("menus.mended.vcd-info.txt"));
    EXPECT_EQ(extended, golden("menus.mended.ext.vcd-info.txt"));
    EXPECT_EQ(navigation(extended, "EXT/PSD_X.VCD"), navigation(standard, "VCD/PSD.VCD"));
    EXPECT_NE(navigation(standard, "VCD/PSD.VCD").find("PSD[07] (LID[8]): play list descriptor\n"),
              std::string::npos);
    EXPECT_EQ(extended.find("ISO9660 psd size"), std::string::npos);
}

TEST(Discs, CifImageOfTheDiscRoundTripsAndMends) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("menus", dir);
    const Buf original = harness::read_file(dir.file("menus.bin"));
    const std::size_t track1 = track1_sectors(cue);
    harness::write_file(dir.file("menus.cif"), cif::build(cif::bin_to_cif(cue)).bytes);

    // Back to BIN/CUE unmended: track 1 as vcdimager wrote it.
    ASSERT_EQ(harness::run_cif2bin_inproc({dir.file("menus.cif"), dir.file("plain.cue")}).status,
              0);
    const Buf plain = harness::read_file(dir.file("plain.bin"));
    ASSERT_GE(plain.size(), track1 * kRaw);
    EXPECT_TRUE(std::equal(original.begin(),
                           original.begin() + static_cast<std::ptrdiff_t>(track1 * kRaw),
                           plain.begin()));
    EXPECT_EQ(track1_sectors(dir.file("plain.cue")), track1);

    // Mended as a CIF image, converted, and read back: the PBC of the BIN/CUE mend. The
    // entries point at the tracks where cif2bin put them, 152 sectors after the one before.
    const harness::Result r = harness::run_inproc({dir.file("menus.cif")}, dir.file("UPDATE.LOG"));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(harness::run_cif2bin_inproc({dir.file("menus.cif"), dir.file("mended.cue")}).status,
              0);
    const std::string info = vcd_info(dir.file("mended.cue"));
    EXPECT_EQ(without(info, "ENTRY["), without(golden("menus.mended.vcd-info.txt"), "ENTRY["));
    EXPECT_EQ(without(vcd_info(dir.file("mended.cue"), Psd::Extended), "ENTRY["),
              without(golden("menus.mended.ext.vcd-info.txt"), "ENTRY["));
    EXPECT_NE(info.find(" ENTRY[00]: track#  1 (SEQUENCE[0]), LSN    560 (MSF 00:09:35)\n"
                        " ENTRY[01]: track#  2 (SEQUENCE[1]), LSN    935 (MSF 00:14:35)\n"
                        " ENTRY[02]: track#  3 (SEQUENCE[2]), LSN   1310 (MSF 00:19:35)\n"),
              std::string::npos)
        << info;
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string after(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    return at == std::string::npos ? std::string() : line.substr(at + key.size());
}

// vcd-info's names of links ("LID[4] @0x000a", "disabled") and items ("SEQUENCE[0]
// (0x0002)") in pbcinfo's words ("LID 4", "none", "track 2").
std::string vcd_info_link(const std::string& v) {
    if (v.rfind("disabled", 0) == 0) return "none";
    if (v.rfind("multi_def_no_num", 0) == 0) return "multi-default, no number keys";
    if (v.rfind("LID[", 0) == 0) return "LID " + v.substr(4, v.find(']') - 4);
    return v;
}

std::string vcd_info_item(const std::string& v) {
    auto index = [&v] { return std::stoi(v.substr(v.find('[') + 1)); };
    if (v.rfind("SEQUENCE[", 0) == 0) return "track " + std::to_string(index() + 2);
    if (v.rfind("SEGMENT[", 0) == 0) return "segment " + std::to_string(index() + 1);
    if (v.rfind("ENTRY[", 0) == 0) return "entry " + std::to_string(index());
    if (v.rfind("play nothing", 0) == 0) return "none";
    return v;
}

// The seconds that a wait code stands for, as the format codes them: 0 to 60 seconds, then
// ten seconds a step from 61 (70 s) to 254 (2000 s); 255 waits for ever (-1).
int seconds_of_wait_code(int code) {
    if (code <= 60) return code;
    if (code < 255) return 60 + 10 * (code - 60);
    return -1;
}

// The fields of a list that both tools show beside its links and items, in one order: the
// rejected bit and, of a play list, its play time (in fifteenths of a second) and its two
// waits, of a selection list its base selection number, its wait and its loop byte.
struct ListFields {
    std::string rejected, playtime, wait, autowait, bsn, loop, delayed;
    std::string text(bool menu) const {
        if (menu)
            return " rejected=" + rejected + " bsn=" + bsn + " wait=" + wait + " loop=" + loop +
                   " delayed=" + delayed;
        return " rejected=" + rejected + " playtime=" + playtime + " wait=" + wait +
               " autowait=" + autowait;
    }
};

// The leading integer of `s` as text ("-1s" gives "-1").
std::string number_in(const std::string& s) {
    return std::to_string(std::stoi(s));
}

// The facts both tools show, one line each: INFO.VCD's (by name, in the order of their
// names), the entries, and every list of the PBC listing `title` with its links, items and
// fields.
std::string facts_of_vcd_info(const std::string& info, const std::string& title) {
    std::map<std::string, std::string> head;
    std::string out;
    std::string list, volume_count;
    std::vector<std::string> flags;
    ListFields fields;
    bool menu = false;
    auto flush = [&] {
        if (!list.empty()) out += list + fields.text(menu) + "\n";
        list.clear();
        fields = {};
    };
    bool in_psd = false;
    // vcd-info's name of each status flag, and pbcinfo's.
    const std::vector<std::pair<std::string, std::string>> flag_names = {
        {"  karaoke area: ", "karaoke-area"},    {"  special info: ", "special-info"},
        {"  user data cc: ", "user-data-cc"},    {"  start lid #2: ", "start-lid-2"},
        {"  start track #2: ", "start-track-2"}, {"  extended pbc: ", "extended-pbc"}};
    // INFO.VCD's system ID, version and profile (its first three lines; ENTRIES.VCD's have
    // the same names): "VIDEO_CD", 2 and 0 make a Video CD 2.0.
    std::string system;
    int system_lines = -1;
    for (const std::string& line : lines_of(info)) {
        if (line == "VCD/INFO.VCD") system_lines = 0;
        if (system_lines >= 0 && system_lines < 3 &&
            (line.rfind(" ID: ", 0) == 0 || line.rfind(" version: ", 0) == 0 ||
             line.rfind(" system profile tag: ", 0) == 0)) {
            system += line;
            if (++system_lines == 3)
                head["video cd 2.0"] =
                    system == " ID: `VIDEO_CD' version: 0x02 system profile tag: 0x00" ? "yes"
                                                                                       : "no";
        }
        if (line.rfind(" psd size: ", 0) == 0) head["psd size"] = after(line, "size: ");
        if (line.rfind(" maximum lid: ", 0) == 0) head["highest"] = after(line, "lid: ");
        if (line.rfind("  extended pbc: ", 0) == 0) head["extended"] = after(line, "pbc: ");
        if (line.rfind(" album id: `", 0) == 0)
            head["album"] = after(line, "`").substr(0, after(line, "`").find('\''));
        if (line.rfind(" volume count: ", 0) == 0) volume_count = after(line, "count: ");
        if (line.rfind(" volume number: ", 0) == 0)
            head["volume"] = after(line, "number: ") + " of " + volume_count;
        if (line.rfind(" number of segments: ", 0) == 0)
            head["segments"] = after(line, "segments: ");
        if (line.rfind(" offset multiplier: ", 0) == 0)
            head["multiplier"] =
                std::to_string(std::stoi(after(line, "multiplier: "), nullptr, 16));
        if (line.rfind("  restriction: ", 0) == 0 && after(line, "restriction: ") != "0")
            flags.push_back("restriction-" + after(line, "restriction: "));
        for (const auto& [key, name] : flag_names)
            if (line.rfind(key, 0) == 0 && after(line, key) == "yes") flags.push_back(name);
        if (line.rfind("  extended pbc: ", 0) == 0) {
            std::string all;
            for (const std::string& f : flags)
                all += (all.empty() ? "" : " ") + f;
            head["flags"] = all.empty() ? "none" : all;
        }
        if (line.rfind(" ENTRY[", 0) == 0) {
            const int track = std::stoi(after(line, "track#")) + 1;
            out += "entry " + std::to_string(std::stoi(after(line, "ENTRY["))) + " track " +
                   std::to_string(track) + " sector " +
                   std::to_string(std::stoll(after(line, "LSN"))) + "\n";
        }
        if (line == title) in_psd = true;
        if (!in_psd) continue;
        if (line.rfind("-----", 0) == 0 && !list.empty()) break;
        if (line.find("): play list descriptor") != std::string::npos ||
            line.find("selection list descriptor") != std::string::npos) {
            flush();
            menu = line.find("selection") != std::string::npos;
            list = "LID " + after(line, "(LID[").substr(0, after(line, "(LID[").find(']'));
            list += menu ? " menu" : " play";
        } else if (line.find("end list descriptor") != std::string::npos) {
            flush();
        } else if (!list.empty()) {
            if (line.find("(rejected: ") != std::string::npos)
                fields.rejected = after(line, "(rejected: ").substr(0, 2) == "no" ? "no" : "yes";
            if (line.find("BSN: ") != std::string::npos)
                fields.bsn = number_in(after(line, "BSN: "));
            if (line.rfind("  playtime: ", 0) == 0) {
                fields.playtime = number_in(after(line, "playtime: "));
                fields.wait = number_in(after(line, "| wait: "));
                fields.autowait = number_in(after(line, "autowait: "));
            }
            if (line.rfind("  wait: ", 0) == 0) {
                fields.wait = number_in(after(line, "wait: "));
                fields.loop = number_in(after(line, "loop: "));
                fields.delayed = after(line, "(delayed: ").substr(0, 2) == "no" ? "no" : "yes";
            }
            for (const char* key : {"prev: ", "next: ", "return: ", "default: ", "timeout: "}) {
                std::string v = after(line, key);
                if (v.empty()) continue;
                v = v.substr(0, v.find(" |"));
                list += " " + std::string(key).substr(0, std::string(key).size() - 2) + "=" +
                        vcd_info_link(v);
            }
            if (line.find("play-item") != std::string::npos)
                list += " item=" + vcd_info_item(after(line, ": "));
            if (line.rfind("  ofs[", 0) == 0)
                list += " selection=" + vcd_info_link(after(line, ": "));
            // The areas of an extended list, "[ 10,180] - [ 60,220]" each, in the order of
            // their links: prev, next, return, default, the selections.
            if (line.find("area") != std::string::npos) {
                std::istringstream parts(line);
                for (std::string part; std::getline(parts, part, '|');) {
                    std::string v = after(part, ": ");
                    if (v.empty() || v.rfind("disabled", 0) == 0) continue;
                    v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
                    std::replace(v.begin(), v.end(), '[', ' ');
                    v.erase(std::remove(v.begin(), v.end(), ']'), v.end());
                    v.replace(v.find('-'), 1, " to");
                    list += " area=" + v.substr(1);
                }
            }
        }
    }
    flush();
    std::string facts;
    for (const auto& [key, value] : head)
        facts += key + " " + value + "\n";
    return facts + out;
}

std::string facts_of_pbcinfo(const std::string& listing, const std::string& title) {
    std::map<std::string, std::string> head;
    std::string out;
    std::string list, areas;
    ListFields fields;
    bool menu = false;
    auto flush = [&] {
        if (!list.empty()) out += list + areas + fields.text(menu) + "\n";
        list.clear();
        areas.clear();
        fields = {};
    };
    bool in_psd = false;
    for (const std::string& line : lines_of(listing)) {
        if (line.rfind("  video cd 2.0: ", 0) == 0) head["video cd 2.0"] = after(line, "2.0: ");
        if (line.rfind("  psd size: ", 0) == 0) head["psd size"] = after(line, "size: ");
        if (line.rfind("  highest list id: ", 0) == 0) head["highest"] = after(line, "id: ");
        if (line.rfind("  status flags: ", 0) == 0) {
            head["extended"] = line.find("extended-pbc") != std::string::npos ? "yes" : "no";
            head["flags"] = after(line, "flags: ");
        }
        if (line.rfind("  album id: ", 0) == 0) head["album"] = after(line, "id: ");
        if (line.rfind("  volume: ", 0) == 0) head["volume"] = after(line, "volume: ");
        if (line.rfind("  segments: ", 0) == 0) head["segments"] = after(line, "segments: ");
        if (line.rfind("  offset multiplier: ", 0) == 0)
            head["multiplier"] = after(line, "multiplier: ");
        if (line.rfind("  entry ", 0) == 0)
            out += "entry " + std::to_string(std::stoi(after(line, "entry "))) + " track " +
                   std::to_string(std::stoi(after(line, "track "))) + " sector " +
                   after(line, "sector ") + "\n";
        if (line == title) {
            in_psd = true;
            continue;
        }
        if (!in_psd) continue;
        if (line.rfind("  ", 0) != 0) break; // the next file
        if (line.rfind("    ", 0) != 0) {
            flush();
            if (line.find(" end list") != std::string::npos) continue;
            menu = line.find("selection list") != std::string::npos;
            list = "LID " + std::to_string(std::stoi(after(line, "LID ")));
            list += menu ? " menu" : " play";
            fields.rejected = line.find(" (rejected)") != std::string::npos ? "yes" : "no";
            continue;
        }
        for (const char* key : {"prev", "next", "return", "default", "timeout"})
            if (line.rfind(std::string("    ") + key + ": ", 0) == 0)
                list += std::string(" ") + key + "=" + after(line, ": ");
        if (line.rfind("    playtime: ", 0) == 0) fields.playtime = after(line, ": ");
        if (line.rfind("    wait: ", 0) == 0)
            fields.wait = std::to_string(seconds_of_wait_code(std::stoi(after(line, ": "))));
        if (line.rfind("    autowait: ", 0) == 0)
            fields.autowait = std::to_string(seconds_of_wait_code(std::stoi(after(line, ": "))));
        if (line.rfind("    loop: ", 0) == 0) {
            fields.loop = number_in(after(line, ": "));
            fields.delayed = line.find("(delayed)") != std::string::npos ? "yes" : "no";
        }
        if (line.rfind("    base selection number: ", 0) == 0) fields.bsn = after(line, "number: ");
        if (line.rfind("    item", 0) == 0) list += " item=" + after(line, ": ");
        if (line.find(" area: ") != std::string::npos) {
            areas += " area=" + after(line, "area: ");
            continue;
        }
        if (line.rfind("    selection ", 0) == 0) list += " selection=" + after(line, ": ");
    }
    flush();
    std::string facts;
    for (const auto& [key, value] : head)
        facts += key + " " + value + "\n";
    return facts + out;
}

// Every authored disc, as vcdimager wrote it and mended: the facts of INFO.VCD, ENTRIES.VCD
// and of each list of both PSD files (links, items, areas, the rejected bit, play times,
// waits, base selection numbers, loop counts and the delayed bit), as pbcinfo lists them,
// are those vcd-info reads from the disc. The fields disc gives each field a value unlike
// its neighbours, so that a field read from a neighbour's byte shows.
TEST(Discs, PbcInfoAgreesWithVcdInfo) {
    REQUIRE_DISCS();
    for (const std::string name : {"menus", "chapters", "hotspots", "fields"}) {
        harness::TempDir dir;
        const std::string cue = copy_disc(name, dir);
        for (bool mended : {false, true}) {
            if (mended && (name == "chapters" || name == "fields")) continue; // refused, kept
            if (mended) {
                ASSERT_EQ(harness::run_inproc({cue}, dir.file("UPDATE.LOG")).status, 0);
            }
            const harness::Result listing = harness::run_pbcinfo_inproc({cue});
            EXPECT_EQ(listing.status, 0) << name << mended << listing.out;
            const std::string standard = vcd_info(cue), extended = vcd_info(cue, Psd::Extended);
            const std::string what = std::string(name) + (mended ? " mended" : "");
            EXPECT_EQ(facts_of_pbcinfo(listing.out, "PSD.VCD"),
                      facts_of_vcd_info(standard, "VCD/PSD.VCD"))
                << what;
            EXPECT_EQ(facts_of_pbcinfo(listing.out, "EXT/PSD_X.VCD"),
                      facts_of_vcd_info(extended, "EXT/PSD_X.VCD"))
                << what;
            EXPECT_GT(facts_of_pbcinfo(listing.out, "PSD.VCD").size(), 300u) << what;
            // The graph of the disc is one that Graphviz draws.
            const harness::Result dot = harness::run_pbcinfo_inproc({"--dot", cue});
            harness::write_file(dir.file("pbc.dot"), Buf(dot.out.begin(), dot.out.end()));
            const harness::Result svg =
                harness::run_shell("command -v dot >/dev/null || exit 0; dot -Tsvg " +
                                   harness::quote(dir.file("pbc.dot")) + " >/dev/null");
            EXPECT_EQ(svg.status, 0) << what << svg.out;
        }
    }
}

// The segment items of the fields disc as INFO.VCD's content bytes give them, which vcd-info
// reads: a PAL still of high resolution, an NTSC still, and motion video that takes two
// segments, the second marked as continuing the first. The player shows the stills for the
// waits and plays the motion for its length, and no warning names the continuing segment,
// which no list plays.
TEST(Discs, SegmentContentsAsVcdInfoReadsThem) {
    REQUIRE_DISCS();
    const std::string cue = kDiscs + "/fields.cue";
    std::vector<std::string> segments;
    for (const std::string& line : lines_of(vcd_info(cue)))
        if (line.find("audio: ") != std::string::npos) segments.push_back(after(line, "video: "));
    EXPECT_EQ(segments, (std::vector<std::string>{"PAL still (lo+hires), continuation no ",
                                                  "NTSC still, continuation no ",
                                                  "NTSC motion, continuation no ",
                                                  "NTSC motion, continuation yes "}));
    const harness::Result play = harness::run_pbcinfo_inproc({"--play", cue});
    EXPECT_NE(play.out.find("00:00:02  LID 1  play list item 2/3: still segment 1, shows for the "
                            "auto-pause wait\n"
                            "00:00:09  LID 1  play list item 3/3: still segment 2, shows for the "
                            "list's wait\n"
                            "00:00:09  LID 1  waits 5 s\n"),
              std::string::npos)
        << play.out;
    EXPECT_NE(play.out.find("LID 2  menu (selections 3-4): background segment 3 (0:02), played 5 "
                            "times, waits 70 s\n"),
              std::string::npos)
        << play.out;
    // A rejected list has no LOT slot by design (no player may call it by its number), so
    // the listing warns of nothing.
    const harness::Result listing = harness::run_pbcinfo_inproc({cue});
    EXPECT_EQ(listing.status, 0) << listing.out;
    EXPECT_EQ(listing.out.find("warning"), std::string::npos) << listing.out;
}

TEST(Discs, ChapterEntriesAreRefused) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("chapters", dir);
    const Buf before = harness::read_file(dir.file("chapters.bin"));
    const harness::Result r = harness::run_inproc({"-d", cue}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(r.status, 246);
    EXPECT_EQ(r.out, harness::banner() +
                         "List 3 plays entry 1 (item 101) in track 02, but the rebuilt ENTRIES.VCD "
                         "puts it in track 03; nothing was written\n");
    EXPECT_EQ(harness::read_file(dir.file("chapters.bin")), before);
    EXPECT_TRUE(harness::read_file(dir.file("UPDATE.LOG")).empty());
}

namespace nav = pbc::nav;
using harness::matches_schema;

// pbcinfo's description of `image`, read; `status` 1 where it warns.
nav::Description description_of(const std::string& image, int status = 0) {
    const harness::Result r = harness::run_pbcinfo_inproc({"--json", image});
    EXPECT_EQ(r.status, status) << r.err;
    nav::ReadResult read = nav::read_description(r.out);
    EXPECT_TRUE(read.errors.empty()) << r.out;
    return read.nav;
}

nav::List& list(nav::Description& n, int id) {
    for (nav::List& l : n.lists)
        if (l.id == id && l.kind != nav::Kind::End) return l;
    ADD_FAILURE() << "no list " << id;
    return n.lists.front();
}

std::vector<std::string> sorted(const std::string& facts) {
    std::vector<std::string> lines = lines_of(facts);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The line of list `id` in facts_of_vcd_info's output.
std::string fact_of(const std::string& facts, int id) {
    for (const std::string& line : lines_of(facts))
        if (line.rfind("LID " + std::to_string(id) + " ", 0) == 0) return line;
    return "";
}

// The layout of pbcinfo's description of the fields disc is what vcdimager wrote: PSD.VCD,
// EXT/PSD_X.VCD and the first sector of each LOT, byte for byte, in sectors of track 1.
TEST(Discs, TheLayoutWritesTheFieldsAsVcdimagerDid) {
    REQUIRE_DISCS();
    const Buf bin = harness::read_file(kDiscs + "/fields.bin");
    const nav::Description n = description_of(kDiscs + "/fields.cue");
    const auto on_disc = [&bin](const Buf& bytes) {
        for (std::size_t k = 0; k < sectors(bin); ++k)
            if (std::equal(bytes.begin(), bytes.end(),
                           bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw + 24)))
                return true;
        return false;
    };
    for (const bool extended : {false, true}) {
        const nav::Layout out = nav::lay_out(n, extended);
        ASSERT_TRUE(out.errors.empty()) << extended;
        EXPECT_TRUE(on_disc(out.psd)) << extended;
        EXPECT_TRUE(on_disc(Buf(out.lot.begin(), out.lot.begin() + 2048))) << extended;
    }
}

// Every disc as vcdimager wrote it, as a CIF image made from it, and mended (as BIN/CUE and
// as CIF) where the mend takes it: applying pbcinfo's description of each changes no byte,
// and each description is valid by the schema. The hotspots disc carries what the PSD.VCD
// lists alone do not: multi-default menus, the areas of EXT/PSD_X.VCD and a highest list ID
// that counts an end list no LOT slot names; the fields disc a value unlike its neighbours
// in every field, and rejected lists.
TEST(Discs, DescriptionsRoundTrip) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    std::vector<std::string> images;
    for (const std::string name : {"menus", "chapters", "hotspots", "fields"}) {
        const std::string cue = copy_disc(name, dir);
        const std::string cif = dir.file(name + ".cif");
        harness::write_file(cif, cif::build(cif::bin_to_cif(cue)).bytes);
        images.insert(images.end(), {cue, cif});
        // The mend refuses the chapters disc; the fields disc is taken as vcdimager wrote it.
        if (name == "chapters" || name == "fields") continue;
        fs::copy_file(dir.file(name + ".bin"), dir.file(name + "-mended.bin"));
        std::string sheet = text(harness::read_file(cue));
        sheet.replace(sheet.find(name + ".bin"), name.size() + 4, name + "-mended.bin");
        const std::string mended = dir.file(name + "-mended.cue");
        harness::write_file(mended, Buf(sheet.begin(), sheet.end()));
        const std::string mended_cif = dir.file(name + "-mended.cif");
        fs::copy_file(cif, mended_cif);
        for (const std::string& image : {mended, mended_cif}) {
            ASSERT_EQ(harness::run_inproc({"--no-undo", image}, dir.file("UPDATE.LOG")).status, 0)
                << image;
            images.push_back(image);
        }
    }
    for (const std::string& image : images) {
        const harness::Result json = harness::run_pbcinfo_inproc({"--json", image});
        harness::write_file(dir.file("nav.json"), Buf(json.out.begin(), json.out.end()));
        EXPECT_TRUE(matches_schema(dir.file("nav.json"))) << image;
        const std::string data = image.substr(image.size() - 4) == ".cue"
                                     ? image.substr(0, image.size() - 4) + ".bin"
                                     : image;
        const Buf before = harness::read_file(data);
        const harness::Result r =
            harness::run_inproc({"--apply", dir.file("nav.json"), image}, dir.file("UPDATE.LOG"));
        EXPECT_EQ(r.status, 0) << image << r.out;
        // The CIF image's tracks lie elsewhere than its entry points say (a warning).
        const std::string last = "Nothing to change: " + image + " already holds what " +
                                 dir.file("nav.json") + " describes\n";
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), last.size())), last);
        EXPECT_EQ(harness::read_file(data), before) << image;
        EXPECT_FALSE(harness::exists(data + ".undo")) << image;
    }
    // What the hotspots disc's description carries beyond PSD.VCD's links.
    const std::string hotspots =
        harness::run_pbcinfo_inproc({"--json", dir.file("hotspots.cue")}).out;
    for (const char* kept :
         {"\"highest_list_id\": 6,", "\"default\": \"multi\"", "\"default\": \"multi-no-numbers\"",
          "\"next\": {\"list\": 3, \"area\": [200, 180, 250, 220]}",
          "\"selections\": [{\"list\": 4, \"area\": [20, 20, 120, 90]}, "
          "{\"list\": 5, \"area\": [130, 20, 230, 90]}]"})
        EXPECT_NE(hotspots.find(kept), std::string::npos) << kept << "\n" << hotspots;
}

// The bytes of PSD.VCD and PSD_X.VCD that no field of the description holds stay as the disc
// has them: a link into nothing (LID 4's prev, which the description calls none), a
// multi-default value where only a menu's default means one (LID 1's prev, none), the bytes
// behind the end list's type, and bytes behind the last list. The disc's own description
// changes nothing, as BIN/CUE and as CIF; an edit of LID 5 rewrites LID 5 and nothing
// else; an edit of LID 4 writes its prev as the description says, none.
TEST(Discs, BytesThatNoFieldHoldsAreKept) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("menus", dir);
    const std::string bin = dir.file("menus.bin");
    const nav::Description own = description_of(cue);
    Buf disc = harness::read_file(bin);
    // Where each file's lists lie, sector and byte: the disc is laid out as the description.
    struct File {
        nav::Layout layout;
        std::size_t sector = 0;
    };
    File psd{nav::lay_out(own, false)}, ext{nav::lay_out(own, true)};
    for (File* f : {&psd, &ext}) {
        for (std::size_t k = 0; k < sectors(disc) && f->sector == 0; ++k)
            if (std::equal(f->layout.psd.begin(), f->layout.psd.end(),
                           disc.begin() + static_cast<std::ptrdiff_t>(k * kRaw + 24)))
                f->sector = k;
        ASSERT_NE(f->sector, 0u);
    }
    const auto index_of = [&own](int id) {
        for (std::size_t i = 0; i < own.lists.size(); ++i)
            if (own.lists[i].id == id && own.lists[i].kind != nav::Kind::End) return i;
        return own.lists.size();
    };
    const auto byte_of = [&](const File& f, std::size_t list, std::size_t field) {
        return f.sector * kRaw + 24 + pbc::vcd::kUnit * f.layout.units[list] + field;
    };
    const std::size_t lid4 = index_of(4), lid5 = index_of(5), end = own.lists.size() - 1;
    ASSERT_EQ(own.lists[end].kind, nav::Kind::End);
    const std::size_t prev4 = byte_of(psd, lid4, pbc::vcd::play::prev);
    disc[prev4] = 0x00;
    disc[prev4 + 1] = 0x30; // offset 0x0030, where no list starts
    const std::size_t prev1 = byte_of(psd, index_of(1), pbc::vcd::play::prev);
    disc[prev1] = 0xFF;
    disc[prev1 + 1] = 0xFD; // a multi-default where only a menu's default can have one
    for (File* f : {&psd, &ext}) {
        for (std::size_t b = 1; b < 8; ++b)
            disc[byte_of(*f, end, b)] = 0x55;
        disc[f->sector * kRaw + 24 + 2000] = 0xAB;
        const Buf sealed = resealed(sector(disc, f->sector));
        std::copy(sealed.begin(), sealed.end(),
                  disc.begin() + static_cast<std::ptrdiff_t>(f->sector * kRaw));
    }
    harness::write_file(bin, disc);
    const std::string cif = dir.file("menus.cif");
    harness::write_file(cif, cif::build(cif::bin_to_cif(cue)).bytes);

    for (const std::string& image : {cue, cif}) {
        const harness::Result json = harness::run_pbcinfo_inproc({"--json", image});
        EXPECT_EQ(json.status, 1) << json.err; // the link into nothing is warned of
        for (const char* warning : {"LID 4: prev names offset 0x0030, where no list starts",
                                    "LID 1: prev holds 0xFFFD, a multi-default, which only a "
                                    "menu's default can be: no list"})
            EXPECT_NE(json.err.find(warning), std::string::npos) << json.err;
        harness::write_file(dir.file("nav.json"), Buf(json.out.begin(), json.out.end()));
        const std::string data = image == cue ? bin : cif;
        const Buf before = harness::read_file(data);
        const harness::Result r =
            harness::run_inproc({"--apply", dir.file("nav.json"), image}, dir.file("UPDATE.LOG"));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Nothing to change: "), std::string::npos) << r.out;
        EXPECT_EQ(harness::read_file(data), before) << image;
    }

    // An edit of LID 5: only LID 5's bytes change, in both files.
    nav::Description edit = own;
    list(edit, 5).wait = 3;
    const std::string edited = nav::to_json(edit);
    harness::write_file(dir.file("edit.json"), Buf(edited.begin(), edited.end()));
    ASSERT_EQ(
        harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG")).status,
        0);
    const Buf after = harness::read_file(bin);
    EXPECT_EQ(changed_sectors(disc, after), (std::vector<std::size_t>{psd.sector, ext.sector}));
    for (const File* f : {&psd, &ext})
        for (std::size_t b = 0; b < pbc::kDataSize; ++b) {
            const std::size_t at = f->sector * kRaw + 24 + b;
            const std::size_t from = byte_of(*f, lid5, 0);
            if (at < from || at >= from + f->layout.sizes[lid5]) {
                EXPECT_EQ(after[at], disc[at]) << "sector " << f->sector << " byte " << b;
            }
        }
    EXPECT_EQ(after[prev4 + 1], 0x30);
    EXPECT_EQ(after[prev1 + 1], 0xFD);

    // An edit of LID 4 itself: its prev is written as the description gives it.
    list(edit, 4).wait = 3;
    const std::string edited4 = nav::to_json(edit);
    harness::write_file(dir.file("edit.json"), Buf(edited4.begin(), edited4.end()));
    ASSERT_EQ(
        harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG")).status,
        0);
    const Buf last = harness::read_file(bin);
    EXPECT_EQ(last[prev4], 0xFF);
    EXPECT_EQ(last[prev4 + 1], 0xFF);
    EXPECT_EQ(harness::run_pbcinfo_inproc({"--json", cue}).out, edited4);
    ASSERT_EQ(harness::run_inproc({"--undo", cue}, dir.file("UPDATE.LOG")).status, 0);
    EXPECT_EQ(harness::read_file(bin), disc);
}

// Edits of the vcdimager discs, each read back by vcd-info in VCD/PSD.VCD and in
// EXT/PSD_X.VCD as pbcinfo lists it and as the edit says, and played so by the player
// model (`pbcinfo --play` with keys), with every rewritten sector
// sealed; a second apply changes nothing, and --undo puts the disc back.
TEST(Discs, EditsReadBackInVcdInfo) {
    REQUIRE_DISCS();
    struct Case {
        const char* what;
        const char* disc;
        std::function<void(nav::Description&)> edit;
        int id;                   // the list whose facts show the edit
        std::string fact;         // what its line of facts holds
        std::string elsewhere;    // and what else vcd-info shows
        std::string warning = ""; // the one warning pbcmend and pbcinfo then give, if any
        // The keys pressed in `pbcinfo --play`, and a line of the walk that shows the edit.
        std::string keys = "", played = "";
    };
    const std::vector<Case> cases = {
        {"re-point a selection", "menus", [](nav::Description& n) { list(n, 2).selections[0] = 6; },
         2, "item=segment 1 selection=LID 6 selection=LID 5 selection=LID 6", "", "", "next,1",
         "LID 2  key 1 in the menu -> LID 6\n"},
        {"add a return link", "menus", [](nav::Description& n) { list(n, 1).ret = 2; }, 1,
         "LID 1 play prev=none next=LID 2 return=LID 2 item=track 2", "", "", "return",
         "LID 1  key return at item 1 -> LID 2\n"},
        {"set a timeout", "menus",
         [](nav::Description& n) {
             list(n, 3).wait = *nav::wait_code(120);
             list(n, 3).timeout = 4;
         },
         3, "default=none timeout=LID 4", "wait: 120 secs", "", "next,next,wait",
         "waits 120 s\n00:02:01  LID 3  timeout -> LID 4\n"},
        {"add an entry point", "menus",
         [](nav::Description& n) {
             n.entries.insert(n.entries.begin() + 2, nav::Entry{3, 1000});
             list(n, 5).items[0] = pbc::vcd::entries::kFirstItem + 2;
         },
         5, "item=entry 2 item=segment 1", "entry 2 track 3 sector 1000\nentry 3 track 4", "",
         "next,2", "LID 5  play list item 1/2: entry 2"},
        {"add a third menu", "menus",
         [](nav::Description& n) {
             nav::List menu = list(n, 3);
             menu.id = 8;
             menu.prev = 3;
             menu.selections = {4, 5};
             list(n, 3).next = 8;
             n.lists.insert(n.lists.begin() + 3, menu);
         },
         8,
         "LID 8 menu prev=LID 3 next=none return=LID 2 default=none timeout=none "
         "item=segment 1 selection=LID 4 selection=LID 5",
         "highest 8", "", "next,next,next", "LID 3  key next in the menu -> LID 8\n"},
        {"remove a play list", "menus",
         [](nav::Description& n) {
             list(n, 2).selections = {4, 5};
             list(n, 3).selections = {5, 2};
             list(n, 5).next = nav::kNoList;
             n.lists.erase(n.lists.begin() + 5);
         },
         5, "LID 5 play prev=LID 4 next=none return=LID 2", "psd size 120",
         "warning: track 4 is played by no list of EXT/PSD_X.VCD that LID 1 reaches", "next,2",
         "LID 5  end of list -> next none\n"},
        // Every list rewritten from the description, each field unlike its neighbours: the
        // writer puts each in the byte that vcd-info reads it from.
        {"fields unlike their neighbours", "fields",
         [](nav::Description& n) {
             list(n, 1).playtime = 75;
             list(n, 2).bsn = 5;
             list(n, 2).loop = 9;
             list(n, 4).autowait = 10;
             list(n, 6).delayed = true;
         },
         2, "rejected=no bsn=5 wait=70 loop=9 delayed=yes",
         "playtime: 75/15s | wait: 5s | autowait: 7s", "", "next",
         "LID 2  menu (selections 5-6): background segment 3 (0:02), played 9 times, waits 70 s\n"},
        {"play a chapter from the menu", "chapters",
         [](nav::Description& n) {
             list(n, 2).selections = {3, 4, 3};
         },
         2, "selection=LID 3 selection=LID 4 selection=LID 3", "", "", "next,3",
         "LID 2  key 3 in the menu -> LID 3\n"},
    };
    for (const Case& c : cases) {
        harness::TempDir dir;
        const std::string cue = copy_disc(c.disc, dir);
        const std::string bin = dir.file(std::string(c.disc) + ".bin");
        const Buf before = harness::read_file(bin);
        nav::Description n = description_of(cue);
        c.edit(n);
        const std::string edit = nav::to_json(n);
        harness::write_file(dir.file("edit.json"), Buf(edit.begin(), edit.end()));
        EXPECT_TRUE(matches_schema(dir.file("edit.json"))) << c.what;
        const harness::Result r =
            harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG"));
        ASSERT_EQ(r.status, 0) << c.what << r.out;
        // The warnings of pbcinfo about the disc as the apply leaves it, which do not refuse.
        if (c.warning.empty())
            EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.what << r.out;
        else
            EXPECT_NE(r.out.find("\n" + c.warning + "\n"), std::string::npos) << c.what << r.out;

        const harness::Result json = harness::run_pbcinfo_inproc({"--json", cue});
        EXPECT_EQ(json.out, edit) << c.what;
        const harness::Result listing = harness::run_pbcinfo_inproc({cue});
        EXPECT_EQ(listing.status, c.warning.empty() ? 0 : 1) << c.what << listing.out;
        const std::string standard = vcd_info(cue), extended = vcd_info(cue, Psd::Extended);
        const std::string facts = facts_of_vcd_info(standard, "VCD/PSD.VCD");
        const std::string facts_x = facts_of_vcd_info(extended, "EXT/PSD_X.VCD");
        // vcd-info goes through the lists by ID, pbcinfo in the order they lie in.
        EXPECT_EQ(sorted(facts_of_pbcinfo(listing.out, "PSD.VCD")), sorted(facts)) << c.what;
        EXPECT_EQ(sorted(facts_of_pbcinfo(listing.out, "EXT/PSD_X.VCD")), sorted(facts_x))
            << c.what;
        EXPECT_NE(fact_of(facts, c.id).find(c.fact), std::string::npos) << c.what << "\n" << facts;
        EXPECT_NE(fact_of(facts_x, c.id).find(c.fact), std::string::npos) << c.what << "\n"
                                                                          << facts_x;
        EXPECT_NE((standard + facts).find(c.elsewhere), std::string::npos) << c.what << "\n"
                                                                           << standard << facts;
        EXPECT_EQ(standard.find("ISO9660 psd size"), std::string::npos) << c.what;
        const harness::Result play = harness::run_pbcinfo_inproc({"--play", "--keys", c.keys, cue});
        EXPECT_NE(play.out.find(c.played), std::string::npos) << c.what << "\n" << play.out;
        const Buf after = harness::read_file(bin);
        for (std::size_t k : changed_sectors(before, after))
            EXPECT_EQ(resealed(sector(after, k)), sector(after, k)) << c.what << " " << k;

        const harness::Result again =
            harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG"));
        EXPECT_NE(again.out.find("Nothing to change: "), std::string::npos) << c.what << again.out;
        ASSERT_EQ(harness::run_inproc({"--undo", cue}, dir.file("UPDATE.LOG")).status, 0);
        EXPECT_EQ(harness::read_file(bin), before) << c.what;
    }
}

// An edit of the hotspots disc keeps what PSD.VCD's links alone do not say: the first menu
// loses its first selection and that selection's area, the second gets a timeout; vcd-info
// then reads both multi-defaults, the remaining areas and the highest list ID 6 (which
// counts the end list) back as vcdimager wrote them, the player's default key follows the
// multi-default, and --dot draws its edges.
TEST(Discs, AnEditKeepsMultiDefaultsAreasAndTheHighestListId) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("hotspots", dir);
    const Buf before = harness::read_file(dir.file("hotspots.bin"));
    nav::Description n = description_of(cue);
    nav::List& menu = list(n, 2);
    ASSERT_EQ(menu.selection_areas.size(), 2u);
    menu.selections = {5};
    menu.selection_areas = {menu.selection_areas[1]};
    list(n, 3).timeout = 2;
    list(n, 3).wait = 10;
    const std::string edit = nav::to_json(n);
    harness::write_file(dir.file("edit.json"), Buf(edit.begin(), edit.end()));
    EXPECT_TRUE(matches_schema(dir.file("edit.json")));
    const harness::Result r =
        harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG"));
    ASSERT_EQ(r.status, 0) << r.out;
    // The one warning: the multi-default of the first menu has lost the selection of the
    // track's first entry point.
    const std::string warning =
        "warning: EXT/PSD_X.VCD LID 2: its multi-default needs one selection for each of the 2 "
        "entry points of its track, but it has 1\n";
    EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("warning"), r.out.find(warning)) << r.out;
    EXPECT_EQ(r.out.rfind("warning"), r.out.find(warning)) << r.out;
    EXPECT_EQ(harness::run_pbcinfo_inproc({"--json", cue}).out, edit);
    EXPECT_EQ(vcd_info(cue, Psd::Extended), golden("hotspots.edited.ext.vcd-info.txt"));
    const harness::Result listing = harness::run_pbcinfo_inproc({cue});
    EXPECT_EQ(listing.status, 1) << listing.out;
    EXPECT_NE(listing.out.find(warning), std::string::npos) << listing.out;
    EXPECT_EQ(facts_of_pbcinfo(listing.out, "EXT/PSD_X.VCD"),
              facts_of_vcd_info(vcd_info(cue, Psd::Extended), "EXT/PSD_X.VCD"));
    EXPECT_NE(listing.out.find("    selection 1: LID 5\n    selection 1 area: 130,20 to 230,90\n"),
              std::string::npos)
        << listing.out;
    const harness::Result play =
        harness::run_pbcinfo_inproc({"--play", "--keys", "next,default", cue});
    EXPECT_NE(play.out.find("LID 2  key default in the menu -> LID 5\n"), std::string::npos)
        << play.out;
    const harness::Result dot = harness::run_pbcinfo_inproc({"--dot", cue});
    EXPECT_NE(dot.out.find("\"u2\" -> \"u10\" [label=\"default (entry 0)\", style=dotted];\n"),
              std::string::npos)
        << dot.out;
    EXPECT_NE(dot.out.find("\"u5\" -> \"u10\" [label=\"default (entry 2)\", style=dotted];\n"),
              std::string::npos)
        << dot.out;
    for (std::size_t k : changed_sectors(before, harness::read_file(dir.file("hotspots.bin"))))
        EXPECT_EQ(resealed(sector(harness::read_file(dir.file("hotspots.bin")), k)),
                  sector(harness::read_file(dir.file("hotspots.bin")), k))
            << k;
    const harness::Result again =
        harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG"));
    EXPECT_NE(again.out.find("Nothing to change: "), std::string::npos) << again.out;
    ASSERT_EQ(harness::run_inproc({"--undo", cue}, dir.file("UPDATE.LOG")).status, 0);
    EXPECT_EQ(harness::read_file(dir.file("hotspots.bin")), before);
}

// A PSD that an apply shrank grows back: the 150 lists of the "many" disc cut to 20 and
// then the disc's own description again, which leaves every byte as vcdimager wrote it.
// PSD.VCD may fill the sectors up to LOT_X.VCD, PSD_X.VCD those up to the end of track 1,
// and a description larger than that is refused; a volume that cannot be walked whole gives
// no more than the extents; --undo restores the disc.
TEST(Discs, AShrunkPsdGrowsBack) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("many", dir);
    const std::string bin = dir.file("many.bin");
    const Buf before = harness::read_file(bin);
    const std::string info = vcd_info(cue), info_x = vcd_info(cue, Psd::Extended);
    const std::string own = harness::run_pbcinfo_inproc({"--json", cue}).out;
    harness::write_file(dir.file("own.json"), Buf(own.begin(), own.end()));
    nav::Description n = nav::read_description(own).nav;
    ASSERT_EQ(n.lists.size(), 151u);

    nav::Description cut = n;
    cut.lists.erase(cut.lists.begin() + 20, cut.lists.end() - 1);
    list(cut, 20).next = 1;
    const std::string short_json = nav::to_json(cut);
    harness::write_file(dir.file("short.json"), Buf(short_json.begin(), short_json.end()));
    const harness::Result shrink =
        harness::run_inproc({"--apply", dir.file("short.json"), cue}, dir.file("UPDATE.LOG"));
    ASSERT_EQ(shrink.status, 0) << shrink.out;
    EXPECT_EQ(harness::run_pbcinfo_inproc({"--json", cue}).out, short_json);
    EXPECT_NE(vcd_info(cue).find(" psd size: 328\n"), std::string::npos);
    vcd_info(cue, Psd::Extended);

    // A copy whose volume has no terminator (sector 17 names no descriptor) cannot be walked
    // whole: each file keeps the one sector its extent now has, and the growth is refused.
    Buf damaged = harness::read_file(bin);
    damaged[17 * kRaw + 24 + 1] = 'X';
    harness::write_file(dir.file("damaged.bin"), damaged);
    std::string sheet = text(harness::read_file(cue));
    sheet.replace(sheet.find("many.bin"), 8, "damaged.bin");
    harness::write_file(dir.file("damaged.cue"), Buf(sheet.begin(), sheet.end()));
    const harness::Result kept = harness::run_inproc(
        {"--apply", dir.file("own.json"), dir.file("damaged.cue")}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(kept.status, 246) << kept.out;
    for (const char* file : {"PSD.VCD", "EXT/PSD_X.VCD"})
        EXPECT_NE(kept.out.find(std::string(file) +
                                ": the described lists take 2408 bytes, but "
                                "the directory gives " +
                                file + " 1 sector (2048 bytes): shorten it by 360 bytes\n"),
                  std::string::npos)
            << kept.out;
    EXPECT_EQ(harness::read_file(dir.file("damaged.bin")), damaged);

    const harness::Result grow =
        harness::run_inproc({"--apply", dir.file("own.json"), cue}, dir.file("UPDATE.LOG"));
    ASSERT_EQ(grow.status, 0) << grow.out;
    EXPECT_NE(grow.out.find("Update PSD.VCD, sector 2\n"), std::string::npos) << grow.out;
    EXPECT_NE(grow.out.find("Update EXT/PSD_X.VCD, sector 2\n"), std::string::npos) << grow.out;
    EXPECT_EQ(harness::run_pbcinfo_inproc({"--json", cue}).out, own);
    EXPECT_EQ(vcd_info(cue), info);
    EXPECT_EQ(vcd_info(cue, Psd::Extended), info_x);
    EXPECT_EQ(harness::read_file(bin), before);

    // 400 menus of 99 selections more: PSD.VCD (at sector 184) outgrows the 41 sectors before
    // LOT_X.VCD (225), PSD_X.VCD (257) the 43 before track 1 ends (300).
    nav::Description large = n;
    for (int id = 152; id < 552; ++id) {
        nav::List menu;
        menu.kind = nav::Kind::Selection;
        menu.id = id;
        menu.selections.assign(99, 1);
        large.lists.insert(large.lists.end() - 1, menu);
    }
    const std::string large_json = nav::to_json(large);
    harness::write_file(dir.file("large.json"), Buf(large_json.begin(), large_json.end()));
    const std::size_t need = nav::lay_out(large, false).psd.size();
    const std::size_t need_x = nav::lay_out(large, true).psd.size();
    const harness::Result refused =
        harness::run_inproc({"--apply", dir.file("large.json"), cue}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(refused.status, 246) << refused.out;
    EXPECT_NE(refused.out.find("PSD.VCD: the described lists take " + std::to_string(need) +
                               " bytes, but the disc has room for PSD.VCD in 41 sectors "
                               "(83968 bytes), up to the next sector in use: shorten it by " +
                               std::to_string(need - 83968) + " bytes\n"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("EXT/PSD_X.VCD: the described lists take " + std::to_string(need_x) +
                               " bytes, but the disc has room for EXT/PSD_X.VCD in 43 "
                               "sectors (88064 bytes), up to the next sector in use: shorten "
                               "it by " +
                               std::to_string(need_x - 88064) + " bytes\n"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(harness::read_file(bin), before);

    // Cut again, then undone: the journal gives back vcdimager's bytes.
    ASSERT_EQ(harness::run_inproc({"--apply", dir.file("short.json"), cue}, dir.file("UPDATE.LOG"))
                  .status,
              0);
    ASSERT_NE(harness::read_file(bin), before);
    ASSERT_EQ(harness::run_inproc({"--undo", cue}, dir.file("UPDATE.LOG")).status, 0);
    EXPECT_EQ(harness::read_file(bin), before);
    EXPECT_FALSE(harness::exists(bin + ".undo"));
}

// The end list of the menus disc keeps its LOT slot, list ID 7. A link to it stops playback
// (the player model follows the format); but where a list has a higher ID (8), readers built
// on libvcdinfo play that list there, and pbcinfo and the apply warn. No warning without
// the link or without the higher ID.
TEST(Discs, AListIdAboveTheEndListsIsWarnedOf) {
    REQUIRE_DISCS();
    const std::string warning =
        "warning: EXT/PSD_X.VCD: the end list has LID 7 (its EXT/LOT_X.VCD slot), below LID 8, "
        "and LID 6's next leads to it; readers built on libvcdinfo find a list by the ID its "
        "descriptor holds, which an end list does not, and play LID 8 there instead of stopping\n";
    struct Case {
        const char* what;
        bool link, above;
    };
    for (const Case& c :
         {Case{"a link to the end list, list ID 8", true, true},
          Case{"a link to the end list only", true, false}, Case{"list ID 8 only", false, true}}) {
        harness::TempDir dir;
        const std::string cue = copy_disc("menus", dir);
        nav::Description n = description_of(cue);
        ASSERT_EQ(n.lists.back().id, 7);
        if (c.link) list(n, 6).next = nav::kEndList;
        if (c.above) {
            nav::List l = list(n, 4);
            l.id = 8;
            l.prev = l.next = nav::kNoList;
            n.lists.insert(n.lists.end() - 1, l);
            list(n, 3).selections.push_back(8);
        }
        const std::string edit = nav::to_json(n);
        harness::write_file(dir.file("edit.json"), Buf(edit.begin(), edit.end()));
        const harness::Result r =
            harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG"));
        ASSERT_EQ(r.status, 0) << c.what << r.out;
        const bool warned = c.link && c.above;
        EXPECT_EQ(r.out.find(warning) != std::string::npos, warned) << c.what << r.out;
        const harness::Result listing = harness::run_pbcinfo_inproc({cue});
        EXPECT_EQ(listing.status, warned ? 1 : 0) << c.what << listing.out;
        EXPECT_EQ(listing.out.find(warning) != std::string::npos, warned) << c.what;
        EXPECT_EQ(listing.out.find("warning"), listing.out.find(warning)) << c.what;
        // The player model stops at the end list.
        if (c.link) {
            EXPECT_NE(harness::run_pbcinfo_inproc({"--play", cue})
                          .out.find("LID 6  end of list -> next the end list\n"
                                    "00:00:28  LID 6  end list: playback stops\n"),
                      std::string::npos)
                << c.what;
        }
        // vcd-info reads the disc, and names the link by the end list's slot.
        const std::string info = vcd_info(cue, Psd::Extended);
        EXPECT_EQ(info.find("next: LID[7]") != std::string::npos, c.link) << c.what;
    }
}

// The tracks that `pbcinfo --play --json` says the walk plays, in order.
std::vector<int> tracks_played(const std::string& json) {
    std::vector<int> out;
    const std::size_t at = json.find("\n  \"tracks\": [");
    if (at == std::string::npos) return out;
    std::istringstream in(json.substr(at + 14, json.find(']', at) - at - 14));
    for (std::string n; std::getline(in, n, ',');)
        out.push_back(std::stoi(n));
    return out;
}

// A directory that gives a track file and a segment item more bytes than the disc holds: both
// formats warn, and the walk plays what the tracks hold.
TEST(Discs, LengthsTheDiscCannotHold) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("menus", dir);
    Buf bin = harness::read_file(dir.file("menus.bin"));
    // The data length of file `name` in the directory sector `lsn` (track 1 starts the BIN).
    auto set_length = [&bin](std::size_t lsn, const std::string& name, std::uint32_t size) {
        const std::size_t data = lsn * kRaw + 24;
        const auto at = std::search(bin.begin() + static_cast<std::ptrdiff_t>(data),
                                    bin.begin() + static_cast<std::ptrdiff_t>(data + 2048),
                                    name.begin(), name.end());
        ASSERT_NE(at, bin.begin() + static_cast<std::ptrdiff_t>(data + 2048)) << name;
        const std::size_t record = static_cast<std::size_t>(at - bin.begin()) - 33;
        cif::set_le32(bin, record + 10, size);
        cif::set_be32(bin, record + 14, size);
        const Buf sealed = resealed(sector(bin, lsn));
        std::copy(sealed.begin(), sealed.end(),
                  bin.begin() + static_cast<std::ptrdiff_t>(lsn * kRaw));
    };
    set_length(20, "AVSEQ01.DAT", 0xFFFFFFF0);  // MPEGAV/
    set_length(21, "ITEM0001.DAT", 0xFFFFFFF0); // SEGMENT/
    harness::write_file(dir.file("menus.bin"), bin);
    const std::string image = dir.file("menus.cif");
    harness::write_file(image, cif::build(cif::bin_to_cif(cue)).bytes);
    for (const std::string& disc : {cue, image}) {
        const harness::Result listing = harness::run_pbcinfo_inproc({disc});
        EXPECT_EQ(listing.status, 1) << disc;
        EXPECT_NE(listing.out.find("\nwarning: the directory gives MPEGAV/AVSEQ01.DAT 4294967280 "
                                   "bytes (2097152 sectors), but track 2 holds 223 sectors\n"
                                   "warning: the directory gives SEGMENT/ITEM0001.DAT 4294967280 "
                                   "bytes (2097152 sectors), but track 1 holds 183 sectors from "
                                   "its sector 225\n"),
                  std::string::npos)
            << disc << "\n"
            << listing.out;
        // 223 sectors of track 2, not 466 minutes; the menu's background to the end of track 1.
        const harness::Result play = harness::run_pbcinfo_inproc({"--play", disc});
        EXPECT_EQ(play.out.rfind("00:00:00  LID 1  play list item 1/2: track 2 (0:02)\n"
                                 "00:00:02  LID 1  play list item 2/2: track 3 (0:02)\n"
                                 "00:00:05  LID 1  end of list -> next LID 2\n"
                                 "00:00:05  LID 2  menu (selections 1-3): background segment 1 "
                                 "(0:02), waits 10 s\n",
                                 0),
                  0u)
            << disc << "\n"
            << play.out;
    }
}

// The player model on every authored disc, as BIN/CUE and as a CIF image: the walk's JSON
// is JSON, both formats play alike, a mended disc draws no warning, and its navigation
// plays every track in disc order before it loops.
TEST(Discs, ThePlayerOnEveryDisc) {
    REQUIRE_DISCS();
    for (const char* name : {"menus", "chapters"}) {
        harness::TempDir dir;
        const std::string cue = copy_disc(name, dir);
        const std::string cif = dir.file(std::string(name) + ".cif");
        harness::write_file(cif, cif::build(cif::bin_to_cif(cue)).bytes);
        const bool mends = std::string(name) != "chapters"; // refused: entries in other tracks
        for (bool mended : {false, true}) {
            if (mended && !mends) continue;
            if (mended) {
                ASSERT_EQ(harness::run_inproc({cue}, dir.file("UPDATE.LOG")).status, 0);
                ASSERT_EQ(harness::run_inproc({cif}, dir.file("UPDATE.LOG")).status, 0);
            }
            const std::string what = std::string(name) + (mended ? " mended" : "");
            const harness::Result play = harness::run_pbcinfo_inproc({"--play", "--json", cue});
            EXPECT_EQ(play.status, 0) << what << play.err;
            EXPECT_EQ(play.err, "") << what;
            EXPECT_EQ(harness::run_pbcinfo_inproc({"--play", cif}).out,
                      harness::run_pbcinfo_inproc({"--play", cue}).out)
                << what;
            harness::write_file(dir.file("play.json"), Buf(play.out.begin(), play.out.end()));
            const harness::Result parsed =
                harness::run_shell("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " +
                                   harness::quote(dir.file("play.json")));
            EXPECT_EQ(parsed.status, 0) << what << parsed.out;
            if (!mended) continue;
            EXPECT_NE(play.out.find("\"end\": \"loop\""), std::string::npos) << what;
            std::vector<int> first;
            for (const int t : tracks_played(play.out))
                if (std::find(first.begin(), first.end(), t) == first.end()) first.push_back(t);
            EXPECT_EQ(first, (std::vector<int>{2, 3, 4})) << what;
        }
    }
}

} // namespace
