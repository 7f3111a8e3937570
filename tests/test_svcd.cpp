// The Super Video CDs authored by vcdxbuild (discs/svcd.xml, discs/svcdpal.xml): pbcinfo lists
// what vcd-info reads of them, checks TRACKS.SVD and SEARCH.DAT against the tracks, plays
// them, and reads them the same in every image format; the mend refuses them without
// writing a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bin2cif.h"
#include "cif_builder.h"
#include "discs.h"
#include "harness.h"
#include "image/sector_codec.h"
#include "image_formats.h"

namespace {

namespace fs = std::filesystem;
using cif::Buf;
using Facts = std::set<std::string>;
constexpr std::size_t kRaw = pbc::kRawSectorSize;
// Where a sector's data starts in a raw sector: sync, header, subheader.
constexpr std::size_t kData = 24;

const std::string kDiscs = harness::kDiscDir;
const std::string kRefusal =
    "This is a Super Video CD (SVCD/INFO.SVD): the mend rebuilds only a Video CD 2.0's control "
    "files; nothing was written. To edit its playback control: pbcinfo --json IMAGE >NAV.json, "
    "then pbcmend --apply NAV.json IMAGE";

// Whether vcd-info runs here; without it the test is skipped, but where the discs are
// required (CI) it fails.
::testing::AssertionResult have_vcd_info() {
    if (harness::run_shell("command -v vcd-info >/dev/null").status == 0)
        return ::testing::AssertionSuccess();
    const char* required = std::getenv("PBCMEND_REQUIRE_DISCS");
    if (required != nullptr && std::string(required) == "1")
        ADD_FAILURE() << "vcd-info is missing (Debian: vcdimager)";
    return ::testing::AssertionFailure() << "vcd-info is missing (Debian: vcdimager)";
}

std::string copy_disc(const std::string& name, const harness::TempDir& dir) {
    for (const char* ext : {".cue", ".bin"})
        fs::copy_file(kDiscs + "/" + name + ext, dir.file(name + ext));
    return dir.file(name + ".cue");
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string after(const std::string& s, const std::string& mark) {
    const std::size_t at = s.find(mark);
    return at == std::string::npos ? "" : s.substr(at + mark.size());
}

std::string joined(const Facts& f) {
    std::string s;
    for (const std::string& x : f)
        s += x + "\n";
    return s;
}

// "00:11:02" as a disc address.
int msf(const std::string& t) {
    return (std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3, 2))) * 75 +
           std::stoi(t.substr(6, 2));
}

// The facts of vcd-info's output, in the words of facts_of_listing: LOT slots, each list's
// links (by list ID), play items (by number), areas, the end list's next disc and change
// picture, entries, TRACKS.SVD's playing times and SEARCH.DAT's scan points by track.
Facts facts_of_vcd_info(const std::string& info) {
    Facts f;
    std::istringstream in(info);
    std::string line, section, list;
    int bsn = 1;
    // vcd-info's "LID[4] @0x000f" or "disabled".
    auto link = [](const std::string& v) {
        const std::string t = trimmed(v);
        if (t == "disabled") return std::string("none");
        return "LID " + t.substr(4, t.find(']') - 4);
    };
    auto area = [](const std::string& v) {
        std::string t;
        for (char c : v)
            if (std::isdigit(static_cast<unsigned char>(c)) || c == ',' || c == '-') t += c;
        std::replace(t.begin(), t.end(), '-', ',');
        return t;
    };
    auto item = [](const std::string& v) {
        const std::size_t at = v.rfind("(0x");
        return std::to_string(std::stoi(v.substr(at + 1, 6), nullptr, 16));
    };
    std::map<int, int> track_starts; // CD track number by start address
    std::vector<int> points;
    while (std::getline(in, line)) {
        const std::string t = trimmed(line);
        if (t.rfind("SVCD/", 0) == 0) section = t;
        if (t.rfind("CD-ROM TRACKS", 0) == 0) section = "cd";
        if (section == "SVCD/LOT.SVD" && t.rfind("LID[", 0) == 0)
            f.insert("lot " + t.substr(4, t.find(']') - 4) + " " +
                     lower(after(t, "(")).substr(0, 6));
        if (section == "SVCD/ENTRIES.SVD" && t.rfind("ENTRY[", 0) == 0)
            f.insert("entry " + std::to_string(std::stoi(t.substr(6, 2))) + " track " +
                     std::to_string(std::stoi(after(t, "track#")) + 1) + " lsn " +
                     std::to_string(std::stoi(after(t, "LSN"))));
        if (section == "SVCD/TRACKS.SVD" && t.rfind("track[", 0) == 0)
            f.insert("playing time " + std::to_string(std::stoi(t.substr(6, 2)) + 2) + " " +
                     t.substr(t.find(": ") + 2, 8));
        if (section == "cd" && t.find(" XA") != std::string::npos)
            track_starts[msf(t.substr(t.find(':') + 2, 8))] = std::stoi(t);
        if (section == "SVCD/SEARCH.DAT" && t.rfind("scanpoint[", 0) == 0)
            points.push_back(msf(after(t, "(MSF ").substr(0, 8)));
        if (section == "SVCD/SEARCH.DAT" && t.rfind("scaninterval:", 0) == 0)
            f.insert("interval " + trimmed(after(t, ":")).substr(0, 1));
        if (section != "SVCD/PSD.SVD") continue;
        if (t.rfind("PSD[", 0) == 0) {
            list = lower(t.substr(t.find('@') + 1, 6));
            if (t.find("end list") != std::string::npos)
                f.insert(list + " end list");
            else
                f.insert(
                    list + (t.find("selection") != std::string::npos ? " menu" : " play") +
                    " LID " +
                    t.substr(t.find("LID[") + 4, t.find(']', t.find("LID[")) - t.find("LID[") - 4));
            continue;
        }
        std::istringstream parts(t);
        for (std::string part; std::getline(parts, part, '|');) {
            const std::string name = trimmed(part.substr(0, part.find(':')));
            const std::string value = part.substr(part.find(':') + 1);
            if (name == "prev" || name == "next" || name == "return" || name == "default" ||
                name == "timeout")
                f.insert(list + " " + name + " " + link(value));
            if (name == "BSN") bsn = std::stoi(value);
            if (name.rfind("ofs[", 0) == 0)
                f.insert(list + " selection " + std::to_string(std::stoi(name.substr(4)) + bsn) +
                         " " + link(value));
            if (name.rfind("play-item", 0) == 0) f.insert(list + " item " + item(value));
            if (name == "next disc number" && std::stoi(value) != 0)
                f.insert(list + " next disc " + std::to_string(std::stoi(value)));
            if (name == "change picture item" && item(value) != "0")
                f.insert(list + " change picture " + item(value));
            std::string role = name.substr(0, name.find('_'));
            if (role == "retn") role = "return";
            if (name.find("area") != std::string::npos && trimmed(value) != "disabled")
                f.insert(list + " " +
                         (name.rfind("area[", 0) == 0
                              ? "selection " + std::to_string(std::stoi(name.substr(5)) + bsn)
                              : role) +
                         " area " + area(value));
        }
    }
    // The scan points by the track that holds them: their count, the first and the last.
    for (std::size_t k = 0; k < points.size();) {
        auto holder = [&](int p) { return std::prev(track_starts.upper_bound(p))->second; };
        std::size_t end = k + 1;
        while (end < points.size() && holder(points[end]) == holder(points[k]))
            ++end;
        f.insert("scan points " + std::to_string(holder(points[k])) + " " +
                 std::to_string(end - k) + " " + std::to_string(points[k]) + " " +
                 std::to_string(points[end - 1]));
        k = end;
    }
    return f;
}

// "track 2" 2, "entry 1" 101, "segment 1" 1000, "none" 0.
std::string item_number(const std::string& name) {
    if (name == "none") return "0";
    const int n = std::stoi(after(name, " "));
    if (name.rfind("track", 0) == 0) return std::to_string(n);
    if (name.rfind("entry", 0) == 0) return std::to_string(100 + n);
    return std::to_string(999 + n);
}

// The same facts of pbcinfo's listing.
Facts facts_of_listing(const std::string& listing) {
    Facts f;
    std::istringstream in(listing);
    std::string line, section, list;
    std::map<std::string, std::string> lot; // offset to LID
    std::vector<std::string> lines;
    std::string end_offset;
    while (std::getline(in, line)) {
        lines.push_back(line);
        if (line.rfind("  LID ", 0) == 0)
            lot[lower(after(line, "offset "))] = trimmed(line.substr(0, line.find(':')));
        if (line.ends_with(" end list") && line.rfind("  0x", 0) == 0)
            end_offset = lower(trimmed(line).substr(0, 6));
    }
    auto link = [&](const std::string& v) { return v == "end list" ? lot[end_offset] : v; };
    for (const std::string& l : lines) {
        if (l[0] != ' ') section = l;
        const std::string t = trimmed(l);
        const std::string name = t.substr(0, t.find(':'));
        const std::string value = trimmed(after(t, ":"));
        if (section == "LOT.SVD" && t.rfind("LID ", 0) == 0)
            f.insert("lot " + t.substr(4, t.find(':') - 4) + " " + lower(after(t, "offset ")));
        if (section == "ENTRIES.SVD" && t.rfind("entry ", 0) == 0)
            f.insert(name + " track " + std::to_string(std::stoi(after(t, "track "))) + " lsn " +
                     after(t, "sector "));
        if (section == "TRACKS.SVD" && t.rfind("track ", 0) == 0)
            f.insert("playing time " + name.substr(6) + " " + after(t, "playing time "));
        if (section == "SEARCH.DAT" && t.rfind("interval:", 0) == 0)
            f.insert("interval " + value.substr(0, 1));
        if (section == "SEARCH.DAT" && t.rfind("track ", 0) == 0) {
            const std::string range = after(value, ", ");
            const std::string last =
                range.find(" to ") != std::string::npos ? after(range, " to ") : range;
            f.insert("scan points " + name.substr(6) + " " + value.substr(0, value.find(' ')) +
                     " " + std::to_string(msf(range.substr(0, 8))) + " " +
                     std::to_string(msf(last)));
        }
        if (section != "PSD.SVD") continue;
        if (l.rfind("  0x", 0) == 0) {
            list = lower(t.substr(0, 6));
            if (t.find("end list") != std::string::npos)
                f.insert(list + " end list");
            else
                f.insert(list + (t.find("selection") != std::string::npos ? " menu " : " play ") +
                         t.substr(t.find("LID")));
            continue;
        }
        if (name.find(" area") != std::string::npos) {
            std::string a = value;
            a.replace(a.find(" to "), 4, ",");
            f.insert(list + " " + name + " " + a);
        } else if (name == "prev" || name == "next" || name == "return" || name == "default" ||
                   name == "timeout" || name.rfind("selection ", 0) == 0) {
            f.insert(list + " " + name + " " + link(value));
        } else if (name == "item" || name.rfind("item ", 0) == 0) {
            f.insert(list + " item " + item_number(value));
        } else if (name == "next disc") {
            f.insert(list + " next disc " + value);
        } else if (name == "change picture") {
            f.insert(list + " change picture " + item_number(value));
        }
    }
    return f;
}

std::string vcd_info(const std::string& cue) {
    const harness::Result r =
        harness::run_shell("vcd-info --no-banner --cue-file " + harness::quote(cue));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

class SvcdDisc : public testing::TestWithParam<std::string> {};

TEST_P(SvcdDisc, ListingGivesWhatVcdInfoReads) {
    REQUIRE_DISCS();
    if (!have_vcd_info()) GTEST_SKIP();
    const std::string cue = kDiscs + "/" + GetParam() + ".cue";
    const harness::Result r = harness::run_pbcinfo_inproc({cue});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("  super video cd: yes\nINFO.SVD\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("VCD\n"), std::string::npos) << r.out;
    const Facts ours = facts_of_listing(r.out), theirs = facts_of_vcd_info(vcd_info(cue));
    EXPECT_EQ(joined(ours), joined(theirs));
    EXPECT_GT(ours.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Authored, SvcdDisc, testing::Values("svcd", "svcdpal"));

// The NTSC disc has what the PAL one lacks: areas, an entry point, the end list's fields.
TEST(Svcd, TheNtscDiscHasAreasAndTheEndListsFields) {
    REQUIRE_DISCS();
    const harness::Result r = harness::run_pbcinfo_inproc({kDiscs + "/svcd.cue"});
    for (const char* want :
         {"    next area: 200,180 to 250,220\n", "    selection 2 area: 130,20 to 230,90\n",
          "  0x0016 end list\n    next disc: 2\n    change picture: segment 1\nTRACKS.SVD\n",
          "  entry 1: track 2, 00:11:49, sector 724\n"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << r.out;
    EXPECT_NE(harness::run_pbcinfo_inproc({kDiscs + "/svcdpal.cue"})
                  .out.find("  0x0008 end list\nTRACKS.SVD\n"),
              std::string::npos);
}

// One damaged byte run of TRACKS.SVD (sector 185), SEARCH.DAT (186) or PSD.SVD (184), as
// the data of that sector from `at` on, and the warnings it gives, all of them.
struct Damage {
    const char* what;
    std::size_t sector, at;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> warnings;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.what;
}

const std::vector<Damage> kDamages = {
    {"tracks_signature",
     185,
     7,
     {'X'},
     {"warning: the disc has no SVCD/TRACKS.SVD (\"TRACKSVD\", version 1), which a Super Video "
      "CD needs: players take each track's playing time from it"}},
    {"tracks_count",
     185,
     10,
     {3},
     {"warning: TRACKS.SVD counts 3 tracks, but the disc has 2 MPEG tracks (the tracks after "
      "track 1)"}},
    {"playing_time_zero",
     185,
     14,
     {0, 0, 0},
     {"warning: TRACKS.SVD gives track 3 a playing time of 00:00:00"}},
    {"search_signature",
     186,
     0,
     {'X'},
     {"warning: the disc has no SVCD/SEARCH.DAT (\"SEARCHSV\", version 1), which a Super Video "
      "CD needs: players seek in the tracks by its scan points"}},
    {"interval",
     186,
     12,
     {2},
     {"warning: SEARCH.DAT gives a scan interval of 2 half seconds, where players take one "
      "point each half second (1)"}},
    // 00:05:00: the segment item, in track 1.
    {"point_in_track1",
     186,
     13,
     {0x00, 0x05, 0x00},
     {"warning: SEARCH.DAT: 1 scan point lies in no MPEG track's data, the first 0 (00:05:00)"}},
    // 00:13:00: after AVSEQ01.MPG's data, before track 3.
    {"point_after_data",
     186,
     13 + 3 * 3,
     {0x00, 0x13, 0x00},
     {"warning: SEARCH.DAT: 1 scan point lies in no MPEG track's data, the first 3 (00:13:00)"}},
    {"points_swapped",
     186,
     13 + 3,
     {0x00, 0x11, 0x49, 0x00, 0x11, 0x23},
     {"warning: SEARCH.DAT scan point 2 (00:11:23) lies before scan point 1 (00:11:49): the "
      "points are not in the order of the disc"}},
    {"few_points",
     186,
     10,
     {0, 3},
     {"warning: SEARCH.DAT holds 3 scan points, but TRACKS.SVD's playing time of 00:02:72 has 6 "
      "half seconds"}},
    {"five_points", 186, 10, {0, 5}, {}},
    // A count beyond the file: the six points it holds are read, the rest is missing.
    {"count_past_file",
     186,
     10,
     {0xFF, 0xFF},
     {"warning: SEARCH.DAT ends after 6 scan points of its 65535"}},
    // The end list (offset 0x0016) shows segment 5 meanwhile.
    {"change_picture",
     184,
     0x16 * 8 + 2,
     {0x03, 0xEC},
     {"warning: PSD.SVD end list (offset 0x0016) shows segment 5 while the next disc is put in, "
      "which the disc does not have"}},
};

// Bytes of a data sector of a BIN patched in place (track 1 starts the BIN), its EDC and
// parity made afresh.
void patch_sector(const std::string& path, std::size_t sector, std::size_t at,
                  const std::vector<std::uint8_t>& bytes) {
    std::fstream bin(path, std::ios::binary | std::ios::in | std::ios::out);
    Buf s(kRaw);
    const auto pos = static_cast<std::streamoff>(sector * kRaw);
    bin.seekg(pos);
    bin.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(kRaw));
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(kData + at));
    std::fill(s.begin() + 2072, s.end(), 0);
    pbc::seal_form1(s);
    bin.seekp(pos);
    bin.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(kRaw));
    ASSERT_TRUE(bin) << "cannot patch " << path;
}

class SvcdDamage : public testing::TestWithParam<Damage> {};

TEST_P(SvcdDamage, GivesItsWarning) {
    REQUIRE_DISCS();
    const Damage& d = GetParam();
    harness::TempDir dir;
    const std::string cue = copy_disc("svcd", dir);
    patch_sector(dir.file("svcd.bin"), d.sector, d.at, d.bytes);

    const harness::Result r = harness::run_pbcinfo_inproc({cue});
    std::vector<std::string> warnings;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("warning: ", 0) == 0) warnings.push_back(line);
    EXPECT_EQ(warnings, d.warnings) << r.out;
    EXPECT_EQ(r.status, d.warnings.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SvcdDamage, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& i) {
                             return std::string(i.param.what);
                         });

// LID 2 given 96 selections: its offsets and areas run over the lists behind it while the PSD
// size still counts to the end list, which no other check would show.
TEST(SvcdDamage, AMenuRunningOverTheListsBehindIt) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("svcd", dir);
    patch_sector(dir.file("svcd.bin"), 184, 0x02 * 8 + 2, {0x60});
    const harness::Result r = harness::run_pbcinfo_inproc({cue});
    EXPECT_NE(r.out.find("\nwarning: PSD.SVD LID 2 (offset 0x0002) runs to byte 632, past the "
                         "end list and INFO.SVD's PSD size of 184\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
}

struct Play {
    std::string disc, keys, timeline;
};

void PrintTo(const Play& p, std::ostream* os) {
    *os << p.disc << " " << p.keys;
}

// The walks: the tracks play for TRACKS.SVD's times, the segment item for its MPEG clock
// (1 s), the end list names the next disc.
const std::vector<Play> kPlays = {
    {"svcd", "-",
     "00:00:00  LID 1  play list item 1/1: track 2 (0:01)\n"
     "00:00:01  LID 1  end of list -> next LID 2\n"
     "00:00:01  LID 2  menu (selections 1-3): background segment 1 (0:01), waits 3 s\n"
     "00:00:06  LID 2  timeout -> LID 4\n"
     "00:00:06  LID 4  play list item 1/1: track 2 (0:01)\n"
     "00:00:08  LID 4  waits 1 s\n"
     "00:00:09  LID 4  end of list -> next LID 5\n"
     "00:00:09  LID 5  play list item 1/2: track 3 (0:00)\n"
     "00:00:10  LID 5  play list item 2/2: segment 1 (0:01)\n"
     "00:00:11  LID 5  waits 1 s\n"
     "00:00:12  LID 5  end of list -> next the end list\n"
     "00:00:12  LID 5  end list: playback stops (next disc 2)\n"},
    {"svcd", "next,next,2",
     "00:00:00  LID 1  key next at item 1 -> LID 2\n"
     "00:00:00  LID 2  menu (selections 1-3): background segment 1 (0:01), waits 3 s\n"
     "00:00:00  LID 2  key next in the menu -> LID 3\n"
     "00:00:00  LID 3  menu (selections 1-2): background nothing, waits for ever\n"
     "00:00:00  LID 3  waits for a key in the menu\n"
     "00:00:00  LID 3  key 2 in the menu -> the end list\n"
     "00:00:00  LID 3  end list: playback stops (next disc 2)\n"},
    {"svcd", "next,3",
     "00:00:00  LID 1  key next at item 1 -> LID 2\n"
     "00:00:00  LID 2  menu (selections 1-3): background segment 1 (0:01), waits 3 s\n"
     "00:00:00  LID 2  key 3 in the menu -> LID 6\n"
     "00:00:00  LID 6  play list item 1/1: entry 1 (track 2 from 00:11:49) (0:01)\n"
     "00:00:01  LID 6  end of list -> next none\n"
     "00:00:01  LID 6  playback stops\n"},
    {"svcdpal", "-",
     "00:00:00  LID 1  play list item 1/1: track 2 (0:00)\n"
     "00:00:00  LID 1  end of list -> next LID 2\n"
     "00:00:00  LID 2  menu (selections 1-2): background track 3 (0:00), waits 2 s\n"
     "00:00:03  LID 2  timeout -> the end list\n"
     "00:00:03  LID 2  end list: playback stops\n"},
};

class SvcdPlay : public testing::TestWithParam<Play> {};

TEST_P(SvcdPlay, WalksAsAVideoCd) {
    REQUIRE_DISCS();
    const Play& p = GetParam();
    std::vector<std::string> args{"--play"};
    if (p.keys != "-") args.push_back("--keys=" + p.keys);
    args.push_back(kDiscs + "/" + p.disc + ".cue");
    const harness::Result r = harness::run_pbcinfo_inproc(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, p.timeline);
}

INSTANTIATE_TEST_SUITE_P(Table, SvcdPlay, testing::ValuesIn(kPlays),
                         [](const testing::TestParamInfo<Play>& i) {
                             std::string n = i.param.disc + "_" + i.param.keys;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The dot graph of the NTSC disc: every list a node, the end list's too, and its links.
TEST(Svcd, DotGraphHasEveryListAndLink) {
    REQUIRE_DISCS();
    const harness::Result r = harness::run_pbcinfo_inproc({"--dot", kDiscs + "/svcd.cue"});
    EXPECT_EQ(r.status, 0);
    for (const char* want : {"\"u22\" [shape=doublecircle", "\"u2\" -> \"u9\" [label=\"next\"]",
                             "\"u9\" -> \"u22\" [label=\"2\"]",
                             "\"u20\" [shape=box, label=\"LID 6\\nplay list\\nentry 1\"]"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

// A copy of `disc` in format `f` in `dir`, or as a CIF made from its BIN/CUE.
harness::FormatImage put(const harness::ImageFormat* f, const std::string& disc,
                         const harness::TempDir& dir) {
    if (f != nullptr) return harness::put_image(*f, disc, dir);
    const std::string cif = dir.file(disc + ".cif");
    harness::write_file(cif, cif::build(cif::bin_to_cif(kDiscs + "/" + disc + ".cue")).bytes);
    return {cif, cif};
}

struct Format {
    const harness::ImageFormat* format; // null: a CIF
    std::string disc;
};

void PrintTo(const Format& f, std::ostream* os) {
    *os << (f.format != nullptr ? f.format->name : "CIF") << " " << f.disc;
}

const std::vector<Format> kFormats = {{&harness::kBinCue, "svcd"},
                                      {&harness::kMode2Cue, "svcd"},
                                      {&harness::kToc, "svcd"},
                                      {&harness::kNrg, "svcdpal"},
                                      {nullptr, "svcd"}};

// The files of `dir` with their bytes (read in one piece: a byte at a time is slow in a
// Debug build).
std::map<std::string, Buf> files_in(const std::string& dir) {
    std::map<std::string, Buf> out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        Buf& b = out[e.path().filename().string()];
        b.resize(static_cast<std::size_t>(fs::file_size(e.path())));
        f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    return out;
}

class SvcdFormat : public testing::TestWithParam<Format> {};

// Listed as the BIN/CUE is; the mend and --after refuse it, and nothing is written.
TEST_P(SvcdFormat, ListsAsTheBinCueAndTheMendRefusesIt) {
    REQUIRE_DISCS();
    const Format& f = GetParam();
    harness::TempDir dir, logs;
    const harness::FormatImage image = put(f.format, f.disc, dir);
    const std::string listing = harness::run_pbcinfo_inproc({kDiscs + "/" + f.disc + ".cue"}).out;
    const harness::Result r = harness::run_pbcinfo_inproc({image.image});
    if (f.format != nullptr) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, listing);
    } else {
        // bin2cif leaves the pregaps out and the CIF counts its own gap before each track:
        // the tracks start two sectors later than vcdimager wrote them into ENTRIES.SVD and
        // SEARCH.DAT (as for a Video CD made a CIF that way). All else lists the same.
        const std::size_t search = listing.find("SEARCH.DAT\n");
        EXPECT_EQ(r.out.substr(0, search), listing.substr(0, search));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with(
            "warning: ENTRIES.SVD entry 0 (00:11:01) lies outside track 2, which starts at "
            "00:11:03 and ends before 00:14:35\n"
            "warning: ENTRIES.SVD entry 2 (00:14:31) lies outside track 3, which starts at "
            "00:14:35\n"
            "warning: SEARCH.DAT: 2 scan points lie in no MPEG track's data, the first 0 "
            "(00:11:02)\n"))
            << r.out;
    }

    const std::map<std::string, Buf> before = files_in(dir.path);
    const harness::Result mend = harness::run_inproc({image.image}, logs.file("UPDATE.LOG"));
    EXPECT_EQ(mend.status, 246);
    EXPECT_TRUE(mend.out.ends_with(kRefusal + "\n")) << mend.out;
    const harness::Result dry =
        harness::run_inproc({"--dry-run", image.image}, logs.file("UPDATE.LOG"));
    EXPECT_EQ(dry.status, 246);
    const harness::Result shown = harness::run_pbcinfo_inproc({"--after", image.image});
    EXPECT_EQ(shown.status, 246);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, "pbcinfo: " + kRefusal + "\n");
    EXPECT_TRUE(files_in(dir.path) == before) << "a file changed or was added (a journal?)";
}

INSTANTIATE_TEST_SUITE_P(Table, SvcdFormat, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& i) {
                             return (i.param.format != nullptr ? harness::test_name(*i.param.format)
                                                               : std::string("CIF")) +
                                    "_" + i.param.disc;
                         });

} // namespace
