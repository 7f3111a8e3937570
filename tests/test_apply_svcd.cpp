// pbcmend --apply on the Super Video CDs authored by vcdimager: pbcinfo's description lays
// out to vcdimager's own PSD.SVD and LOT.SVD and changes no byte; edits of every kind read
// back by vcd-info and pbcinfo, touch only the SVCD/ control files and their directory, and
// undo; another image format mends the same sectors; refusals write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cif_builder.h"
#include "discs.h"
#include "harness.h"
#include "nav/layout.h"
#include "nav/nav.h"
#include "nav_helpers.h"
#include "vcd/records.h"

namespace {

namespace fs = std::filesystem;
namespace nav = pbc::nav;
using cif::Buf;
using harness::apply;
using harness::describe;
using harness::matches_schema;
using harness::parsed;

constexpr std::size_t kRaw = 2352;
// Where a 2352-byte sector's data starts: after the sync, header and subheader.
constexpr std::size_t kData = 24;
constexpr std::int64_t kInfo = 150, kLot = 152, kPsd = 184, kTracksSvd = 185, kSearch = 186;
// The SVCD/ directory of svcd.cue, as vcd-info lists it.
constexpr std::int64_t kSvcdDirectory = 22;

std::string text(const Buf& b) {
    return {b.begin(), b.end()};
}

// A disc's bytes, read in one piece (harness::read_file reads a byte at a time, slow for
// whole discs in a Debug build).
Buf bytes_of(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    Buf b(static_cast<std::size_t>(fs::file_size(path)));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    EXPECT_TRUE(f.good()) << path;
    return b;
}

void write_text(const std::string& path, const std::string& s) {
    harness::write_file(path, Buf(s.begin(), s.end()));
}

// Copies the files of the authored disc `file` (a .cue and its BIN) into `dir`.
std::string copy_disc(const std::string& cue, const std::string& bin, const harness::TempDir& dir) {
    for (const std::string& f : {cue, bin})
        fs::copy_file(harness::kDiscDir + "/" + f, dir.file(f));
    return dir.file(cue);
}

Buf data(const Buf& bin, std::int64_t lsn, std::size_t bytes = pbc::kDataSize) {
    const auto at = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(lsn) * kRaw + kData);
    return {bin.begin() + at, bin.begin() + at + static_cast<std::ptrdiff_t>(bytes)};
}

nav::List& list(nav::Description& n, int id) {
    for (nav::List& l : n.lists)
        if (l.id == id) return l;
    ADD_FAILURE() << "no list " << id;
    return n.lists.front();
}

bool has(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Both SVCDs: the description pins the SVCD fields, reads and writes again as the same text,
// lays out to the very PSD.SVD, LOT.SVD, PSD size and highest list ID that vcdimager wrote,
// and applied changes no byte and keeps no journal.
TEST(ApplySvcd, TheDescriptionRoundTrips) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    for (const std::string name : {"svcd", "svcdpal"}) {
        const std::string cue = copy_disc(name + ".cue", name + ".bin", dir);
        const std::string bin = dir.file(name + ".bin");
        const Buf before = bytes_of(bin);
        const std::string json = describe(cue);
        EXPECT_TRUE(has(json, ", \"svcd\": true},\n")) << json;
        EXPECT_EQ(nav::to_json(parsed(json)), json) << name;

        const nav::Layout out = nav::lay_out(parsed(json), false, true);
        ASSERT_TRUE(out.errors.empty()) << name;
        const Buf info = data(before, kInfo);
        EXPECT_EQ(out.psd_size, pbc::get_be32(info, pbc::vcd::info::psd_size)) << name;
        EXPECT_EQ(out.max_lid, pbc::get_be16(info, pbc::vcd::info::max_lid)) << name;
        EXPECT_EQ(Buf(out.psd.begin(), out.psd.end()), data(before, kPsd, out.psd.size())) << name;
        Buf lot;
        for (std::int64_t k = 0; k < 32; ++k) {
            const Buf s = data(before, kLot + k);
            lot.insert(lot.end(), s.begin(), s.end());
        }
        EXPECT_EQ(Buf(out.lot.begin(), out.lot.end()), lot) << name;

        write_text(dir.file("nav.json"), json);
        const harness::Result r = apply(dir, {dir.file("nav.json"), cue});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "Nothing to change: " + cue + " already holds what " +
                             dir.file("nav.json") + " describes\n");
        EXPECT_EQ(bytes_of(bin), before) << name;
        EXPECT_FALSE(harness::exists(bin + ".undo")) << name;
    }
    // The NTSC disc's menu areas and its end list's next disc and picture, valid by the
    // schema.
    const std::string json = describe(dir.file("svcd.cue"));
    write_text(dir.file("nav.json"), json);
    EXPECT_TRUE(matches_schema(dir.file("nav.json")));
    EXPECT_TRUE(has(json, "\"next\": {\"list\": 3, \"area\": [200, 180, 250, 220]}")) << json;
    EXPECT_TRUE(has(json, "\"selections\": [{\"list\": 4, \"area\": [20, 20, 120, 90]}, "
                          "{\"list\": 5, \"area\": [130, 20, 230, 90]}, 6]"))
        << json;
    EXPECT_TRUE(has(json, "{\"kind\": \"end\", \"id\": 7, \"inside_psd_size\": true, "
                          "\"next_disc\": 2, \"change_picture\": {\"segment\": 1}}"))
        << json;
}

// The edit of the tests below: a link, a wait, an area on the menu without any, the end
// list's next disc and picture, a list added (the end list renumbered behind it), and an
// entry point moved.
nav::Description edited(nav::Description n) {
    list(n, 4).next = 6;
    list(n, 5).wait = 7;
    nav::List& end = n.lists.back();
    end.id = 9;
    end.next_disc = 1;
    end.change_picture = 0;
    for (nav::List& l : n.lists)
        for (int* link : {&l.prev, &l.next, &l.ret, &l.dflt, &l.timeout})
            if (*link == 7) *link = 9;
    for (int& s : list(n, 3).selections)
        if (s == 7) s = 9;
    nav::List added = list(n, 6);
    added.id = 8;
    added.items = {3};
    n.lists.insert(n.lists.end() - 1, added);
    list(n, 3).selections.push_back(8);
    list(n, 3).selection_areas = {nav::Area{1, 2, 3, 4}, std::nullopt, std::nullopt};
    n.entries[1].sector = 730;
    return n;
}

// The edit on the NTSC disc: a dry run writes nothing; the apply rewrites INFO.SVD,
// ENTRIES.SVD, LOT.SVD, PSD.SVD and the SVCD/ directory and nothing else (TRACKS.SVD and
// SEARCH.DAT stay); vcd-info and pbcinfo read the edit back; a second apply finds nothing to
// change; --undo restores every byte.
TEST(ApplySvcd, AnEditReadsBackAndUndoes) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("svcd.cue", "svcd.bin", dir);
    const std::string bin = dir.file("svcd.bin");
    const Buf before = bytes_of(bin);
    const std::string edit = nav::to_json(edited(parsed(describe(cue))));
    write_text(dir.file("edit.json"), edit);

    const harness::Result dry = apply(dir, {dir.file("edit.json"), "--dry-run", cue});
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_TRUE(has(dry.out, "Dry run: " + cue + " not changed (5 records would be rewritten)\n"))
        << dry.out;
    EXPECT_EQ(bytes_of(bin), before);

    const harness::Result r = apply(dir, {dir.file("edit.json"), "-d", cue});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* record : {"Update INFO.SVD\n", "Update ENTRIES.SVD\n", "Update LOT.SVD\n",
                               "Update PSD.SVD\n", "Update SVCD directory\n"})
        EXPECT_TRUE(has(r.out, record)) << record << r.out;
    EXPECT_FALSE(has(r.out, "warning")) << r.out;
    EXPECT_TRUE(has(text(harness::read_file(dir.file("UPDATE.LOG"))), "Update PSD.SVD\n"));
    const Buf after = bytes_of(bin);
    ASSERT_EQ(after.size(), before.size());
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(before.size() / kRaw); ++k) {
        const bool control = k == kSvcdDirectory || (k >= kInfo && k <= kPsd);
        if (!control) {
            EXPECT_EQ(data(after, k), data(before, k)) << "sector " << k;
        }
    }
    EXPECT_EQ(data(after, kTracksSvd), data(before, kTracksSvd));
    EXPECT_EQ(data(after, kSearch), data(before, kSearch));

    EXPECT_EQ(describe(cue), edit);
    const harness::Result info =
        harness::run_shell("vcd-info --no-banner --cue-file " + harness::quote(cue));
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_FALSE(has(info.out, "ERROR") || has(info.out, "WARN")) << info.out;
    for (const char* line : {
             " psd size: 208\n",
             " maximum lid: 9\n",
             " ENTRY[01]: track#  1 (SEQUENCE[0]), LSN    730 (MSF 00:11:55)\n",
             " LID[8]: offset = 184 (0x0017)\n",
             " LID[9]: offset = 200 (0x0019)\n",
             "PSD.SVD;1\n",
             "  prev: disabled | next: LID[6] @0x0015 | return: LID[2] @0x0002\n",
             "  playtime: 0/15s | wait: 7s | autowait: 0s\n",
             "  area[0]: [  1,  2] - [  3,  4]\n",
             "  ofs[2]: LID[8] @0x0017\n",
             "  next disc number: 1 (if 0 stop PBC handling)\n",
             "  change picture item: play nothing (0x0000)\n",
         })
        EXPECT_TRUE(has(info.out, line)) << line << info.out;
    EXPECT_TRUE(has(info.out, "[LSN    184]       208  PSD.SVD;1\n")) << info.out;

    const harness::Result again = apply(dir, {dir.file("edit.json"), cue});
    EXPECT_EQ(again.out, "Nothing to change: " + cue + " already holds what " +
                             dir.file("edit.json") + " describes\n");
    const harness::Result undo = harness::run_inproc({"--undo", cue}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(undo.status, 0) << undo.out;
    EXPECT_EQ(bytes_of(bin), before);
}

// The same edit on the MODE2/2336 cue sheet leaves track 1's sectors as on the BIN/CUE.
TEST(ApplySvcd, AnotherFormatMendsTheSameSectors) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string cue = copy_disc("svcd.cue", "svcd.bin", dir);
    const std::string cue2336 = copy_disc("svcd.2336.cue", "svcd.2336.bin", dir);
    const std::string edit = nav::to_json(edited(parsed(describe(cue))));
    write_text(dir.file("edit.json"), edit);
    for (const std::string& image : {cue, cue2336}) {
        const harness::Result r = apply(dir, {dir.file("edit.json"), "--no-undo", image});
        EXPECT_EQ(r.status, 0) << image << r.out;
    }
    const Buf raw = bytes_of(dir.file("svcd.bin"));
    const Buf form = bytes_of(dir.file("svcd.2336.bin"));
    // Track 2 starts (its pregap) at 00:07:01.
    constexpr std::size_t kTrack1 = 7 * 75 + 1, k2336 = 2336;
    for (std::size_t k = 0; k < kTrack1; ++k)
        EXPECT_TRUE(std::equal(raw.begin() + static_cast<std::ptrdiff_t>(k * kRaw + 16),
                               raw.begin() + static_cast<std::ptrdiff_t>((k + 1) * kRaw),
                               form.begin() + static_cast<std::ptrdiff_t>(k * k2336)))
            << "sector " << k;
    EXPECT_EQ(describe(cue2336), edit);
}

// What --apply refuses on a Super Video CD, or of one on a Video CD, with nothing written.
TEST(ApplySvcd, RefusalsWriteNothing) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::string svcd = copy_disc("svcd.cue", "svcd.bin", dir);
    const std::string vcd = copy_disc("menus.cue", "menus.bin", dir);
    const std::string svcd_json = describe(svcd);
    const std::string vcd_json = describe(vcd);
    const auto sub = [](std::string s, const std::string& from, const std::string& to) {
        const std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    // PSD.SVD may fill its sector only: TRACKS.SVD follows it.
    nav::Description large = parsed(svcd_json);
    for (int id = 8; id < 8 + 120; ++id) {
        nav::List l = list(large, 6);
        l.id = id;
        large.lists.insert(large.lists.end() - 1, l);
    }
    struct Case {
        std::string image, json, message;
    };
    const std::vector<Case> cases = {
        {svcd, nav::to_json(large),
         "PSD.SVD: the described lists take 2104 bytes, but the directory gives PSD.SVD 1 "
         "sector (2048 bytes): shorten it by 56 bytes"},
        {svcd, sub(svcd_json, ", \"svcd\": true}", "}"),
         "disc.svcd: the description was made from a Video CD, this disc is a Super Video "
         "CD; leave \"disc\" out to apply it to this disc all the same"},
        {vcd, sub(vcd_json, "\"segments\": ", "\"svcd\": true, \"segments\": "),
         "disc.svcd: the description was made from a Super Video CD, this disc is a Video "
         "CD; leave \"disc\" out to apply it to this disc all the same"},
        {svcd,
         sub(svcd_json, "\"change_picture\": {\"segment\": 1}",
             "\"change_picture\": "
             "{\"segment\": 3}"),
         "lists[6].change_picture: segment 3 is not on the disc (it has 2 segments)"},
        {svcd, sub(svcd_json, "\"next_disc\": 2", "\"next_disc\": 256"),
         "lists[6].next_disc: 256 is out of range (0 to 255)"},
        // A Video CD 2.0's end list keeps those bytes reserved.
        {vcd, sub(vcd_json, "\"inside_psd_size\": ", "\"next_disc\": 2, \"inside_psd_size\": "),
         "lists[6].next_disc: a Video CD's end list has no such field, a Super Video CD's has; "
         "leave it out"},
    };
    const Buf svcd_before = bytes_of(dir.file("svcd.bin"));
    const Buf vcd_before = bytes_of(dir.file("menus.bin"));
    for (const Case& c : cases) {
        write_text(dir.file("nav.json"), c.json);
        const harness::Result r = apply(dir, {dir.file("nav.json"), c.image});
        EXPECT_EQ(r.status, 246) << c.message << r.out;
        EXPECT_TRUE(has(r.out, dir.file("nav.json") + ": " + c.message + "\n")) << r.out;
        EXPECT_TRUE(has(r.out, "; nothing was written")) << r.out;
    }
    EXPECT_EQ(bytes_of(dir.file("svcd.bin")), svcd_before);
    EXPECT_EQ(bytes_of(dir.file("menus.bin")), vcd_before);
    EXPECT_FALSE(harness::exists(dir.file("svcd.bin") + ".undo"));
}

// The layout of a menu on a Super Video CD: one with an area gets the area flag and its
// areas behind its selections; one without keeps its flags, with its areas (all zero) where
// the flag is set and none where it is not. The end list's fields lie where they go, on a
// Video CD too.
TEST(ApplySvcd, MenusAndTheEndListLayOut) {
    namespace select = pbc::vcd::select;
    nav::Description n;
    nav::List menu;
    menu.kind = nav::Kind::Selection;
    menu.id = 1;
    menu.items = {0};
    menu.selections = {2};
    nav::List end;
    end.kind = nav::Kind::End;
    end.id = 2;
    end.next_disc = 3;
    end.change_picture = 1001;
    const auto lay = [&](std::uint8_t flags, bool area, bool svcd) {
        nav::List m = menu;
        m.flags = flags;
        if (area) m.selection_areas = {nav::Area{5, 6, 7, 8}};
        n.lists = {m, end};
        return nav::lay_out(n, false, svcd);
    };
    // Selection list of one selection: 22 bytes, 24 padded; with its areas 42, padded 48.
    const nav::Layout with_area = lay(0x02, true, true);
    EXPECT_EQ(with_area.psd[0], pbc::vcd::kSelectionList);
    EXPECT_EQ(with_area.psd[select::flags], 0x03);
    EXPECT_EQ(with_area.sizes[0], 48u);
    const std::size_t area = select::slots + 2 + select::kAreaBytes * select::kFixedAreas;
    EXPECT_EQ(Buf(with_area.psd.begin() + area, with_area.psd.begin() + area + 4),
              (Buf{5, 6, 7, 8}));
    const std::size_t at_end = with_area.units[1] * 8;
    EXPECT_EQ(with_area.psd[at_end], pbc::vcd::kEndList);
    EXPECT_EQ(with_area.psd[at_end + pbc::vcd::end::next_disc], 3);
    EXPECT_EQ(pbc::get_be16(with_area.psd, at_end + pbc::vcd::end::change_picture), 1001);

    const nav::Layout flagged = lay(pbc::vcd::kSvcdAreaFlag, false, true);
    EXPECT_EQ(flagged.psd[select::flags], pbc::vcd::kSvcdAreaFlag);
    EXPECT_EQ(flagged.sizes[0], 48u);
    const nav::Layout plain = lay(0, false, true);
    EXPECT_EQ(plain.psd[select::flags], 0);
    EXPECT_EQ(plain.sizes[0], 24u);
    // A Video CD's PSD.VCD keeps the described flags and no areas.
    const nav::Layout vcd = lay(0x02, true, false);
    EXPECT_EQ(vcd.psd[select::flags], 0x02);
    EXPECT_EQ(vcd.sizes[0], 24u);
    EXPECT_EQ(vcd.psd[vcd.units[1] * 8 + pbc::vcd::end::next_disc], 3);
}

} // namespace
