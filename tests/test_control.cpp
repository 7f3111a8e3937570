#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "cif_builder.h"
#include "common/bytes.h"
#include "control/control.h"
#include "harness.h"
#include "platform/file.h"

namespace {

using cif::Buf;
using cif::hex;

constexpr auto rec = cif::record_pos;

Buf slice(const Buf& b, std::size_t at, std::size_t n) {
    return Buf(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

struct Mended {
    cif::Built before;
    Buf after;
    Buf log;
    harness::Result result;
};

// Builds an image, runs the tool on it in this process and collects the outcome.
Mended mend(const cif::Image& img, std::vector<std::string> opts = {"-d"}) {
    Mended m;
    m.before = cif::build(img);
    harness::TempDir dir;
    harness::write_file(dir.file("t.cif"), m.before.bytes);
    opts.push_back(dir.file("t.cif"));
    m.result = harness::run_inproc(opts, dir.file("UPDATE.LOG"));
    m.after = harness::read_file(dir.file("t.cif"));
    if (harness::exists(dir.file("UPDATE.LOG"))) m.log = harness::read_file(dir.file("UPDATE.LOG"));
    return m;
}

cif::Image vcd(const Buf& psd, std::vector<std::int32_t> tracks = {20000, 30000},
               std::uint16_t old_entries = 2) {
    cif::Vcd v;
    v.psd = psd;
    v.mpeg_tracks = std::move(tracks);
    v.entries_count = old_entries;
    return cif::vcd_image(v);
}

// Every changed byte lies in one of the four rewritten records, and the length is kept.
void expect_only_four_records_changed(const Mended& m) {
    ASSERT_EQ(m.after.size(), m.before.bytes.size());
    const std::size_t starts[] = {rec(m.before, 150), rec(m.before, 151), rec(m.before, 152),
                                  rec(m.before, 184)};
    for (auto [from, to] : harness::diff_ranges(m.before.bytes, m.after)) {
        bool inside = false;
        for (std::size_t s : starts)
            inside |= from >= s && to <= s + 2056;
        EXPECT_TRUE(inside) << "changed bytes " << from << ".." << to;
    }
    for (std::size_t s : starts)
        EXPECT_NE(slice(m.before.bytes, s, 2056), slice(m.after, s, 2056)) << s;
}

const char* kExampleScreen =
    "Update SubCode in INFO.VCD\n"
    "000000: 00 00 89 00 00 00 89 00-56 49 44 45 4F 5F 43 44  ........VIDEO_CD\n"
    "000010: 02 00 50 42 43 4D 45 4E-44 20 54 45 53 54 20 20  ..PBCMEND TEST  \n"
    "000020: 20 20 00 01 00 01 00 00-00 00 00 00 00 00 00 00    ..............\n"
    "000030: 00 00 00 00 00 00 00 90-00 00 00 00 00 08 00 00  ................\n"
    "\n"
    "Track 01 has total 1302 blocks\n"
    "Update SubCode in ENTRIES.VCD\n"
    "000000: 00 00 89 00 00 00 89 00-45 4E 54 52 59 56 43 44  ........ENTRYVCD\n"
    "000010: 02 00 00 02 02 00 17 27-03 04 46 04 00 00 00 00  .......'..F.....\n"
    "000020: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00  ................\n"
    "000030: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00  ................\n"
    "Update LOT.VCD\n"
    "000000: 01 00 08 00 01 00 08 00-00 00 00 00 00 02 00 04  ................\n"
    "000010: 00 08 00 0A 00 0C 00 0E-00 10 00 12 FF FF FF FF  ................\n"
    "000020: FF FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF  ................\n"
    "000030: FF FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF  ................\n"
    "Updated PSD.VCD\n"
    "000000: 00 00 89 00 00 00 89 00-10 01 00 01 FF FF 00 02  ................\n"
    "000010: FF FF 00 00 00 00 00 02-10 01 00 02 00 00 00 04  ................\n"
    "000020: FF FF 00 00 00 00 00 03-18 00 03 01 00 03 00 02  ................\n"
    "000030: 00 08 FF FF 00 08 00 08-14 81 00 00 00 08 00 0A  ................\n";

TEST(UpdateRun, WorkedExampleEndToEnd) {
    Mended m = mend(vcd(cif::example_psd()), {"-1d"});
    ASSERT_EQ(m.result.status, 0) << m.result.out;
    EXPECT_EQ(m.result.out, harness::banner() + kExampleScreen);
    expect_only_four_records_changed(m);

    const Buf info = slice(m.after, rec(m.before, 150), 2056);
    EXPECT_EQ(slice(info, 0, 8), hex("00 00 89 00 00 00 89 00"));
    EXPECT_EQ(slice(info, 8 + 44, 4), hex("00 00 00 90"));
    EXPECT_EQ(slice(info, 8 + 52, 2), hex("00 08"));

    const Buf lot = slice(m.after, rec(m.before, 152), 2056);
    const Buf old_lot = slice(m.before.bytes, rec(m.before, 152), 2056);
    EXPECT_EQ(slice(lot, 0, 12), slice(old_lot, 0, 12)); // subheader and first two words kept
    EXPECT_EQ(slice(lot, 12, 16), hex("00 02 00 04 00 08 00 0A 00 0C 00 0E 00 10 00 12"));
    EXPECT_EQ(slice(lot, 28, 2028), Buf(2028, 0xFF));

    const Buf psd = slice(m.after, rec(m.before, 184), 2056);
    EXPECT_EQ(slice(psd, 8 + 144, 8), hex("1F 00 00 00 00 00 00 00"));
    EXPECT_EQ(slice(psd, 8 + 152, 2048 - 152), Buf(2048 - 152, 0));

    // The log: four message lines, each followed by the whole record as written.
    const std::string log(m.log.begin(), m.log.end());
    const std::size_t dump = 128 * 75 + 43;
    ASSERT_EQ(log.size(), 27 + 30 + 15 + 15 + 4 * dump);
    EXPECT_EQ(log.substr(0, 27), "Update SubCode in INFO.VCD\n");
    EXPECT_EQ(log.substr(27, 75),
              "000000: 00 00 89 00 00 00 89 00-56 49 44 45 4F 5F 43 44   ........VIDEO_CD\n");
    EXPECT_EQ(log.substr(27 + dump, 30), "Update SubCode in ENTRIES.VCD\n");
    EXPECT_EQ(log.substr(57 + 2 * dump, 15), "Update LOT.VCD\n");
    EXPECT_EQ(log.substr(72 + 3 * dump, 15), "Update PSD.VCD\n");
    EXPECT_EQ(log.substr(87 + 3 * dump + 3 * 75, 75),
              "000030: 00 08 FF FF 00 08 00 08-14 81 00 00 00 08 00 0A   ................\n");
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

TEST(UpdateRun, InfoAndLotForOtherPsds) {
    struct Case {
        const char* name;
        Buf psd;
        Buf max_id, size, lot_slots;
    };
    for (const Case& c : {
             Case{"two menus", cif::two_menu_psd(), hex("00 07"), hex("00 00 00 80"),
                  hex("00 02 00 04 00 07 00 0A 00 0C 00 0E 00 10")},
             Case{"only the end",
                  hex("1F 00 00 00 00 00 00 00"),
                  hex("00 00"),
                  hex("00 00 00 00"),
                  {}},
             Case{"one piece", cif::hex("10 01 00 01 FF FF FF FF FF FF 00 00 00 00 00 02 1F"),
                  hex("00 01"), hex("00 00 00 10"), hex("00 02")},
         }) {
        cif::Image img = vcd(c.psd);
        // A stale high half of the old size is not kept.
        cif::set_be32(img.tracks[0].items[0].records[150], 8 + 44, 0x00010000);
        Mended m = mend(img);
        ASSERT_EQ(m.result.status, 0) << c.name << m.result.out;
        const Buf info = slice(m.after, rec(m.before, 150), 2056);
        EXPECT_EQ(slice(info, 8 + 52, 2), c.max_id) << c.name;
        EXPECT_EQ(slice(info, 8 + 44, 4), c.size) << c.name;
        const Buf lot = slice(m.after, rec(m.before, 152), 2056);
        EXPECT_EQ(slice(lot, 12, c.lot_slots.size()), c.lot_slots) << c.name;
        const std::size_t rest = 2044 - c.lot_slots.size();
        EXPECT_EQ(slice(lot, 12 + c.lot_slots.size(), rest), Buf(rest, 0xFF)) << c.name;
    }
}

TEST(Entries, Bcd) {
    const std::pair<int, int> cases[] = {{0, 0x00},  {9, 0x09},  {10, 0x10}, {17, 0x17},
                                         {59, 0x59}, {74, 0x74}, {99, 0x99}};
    for (auto [n, b] : cases)
        EXPECT_EQ(pbc::bcd(static_cast<std::uint8_t>(n)), b) << n;
}

// The ENTRIES.VCD record after a run on an image with these tracks after track 1.
struct EntriesCase {
    const char* name;
    std::vector<std::int32_t> tracks;
    std::uint16_t old_count;
    int extra_info_heads; // "info" chunks with no track record
    std::uint16_t count;
    Buf entries;
};

TEST(Entries, RebuiltFromTheTrackTable) {
    for (const EntriesCase& c : {
             EntriesCase{"three tracks",
                         {20000, 30000, 5000},
                         2,
                         0,
                         3,
                         hex("02 00 17 27 03 04 46 04 04 11 28 06")},
             EntriesCase{"entryno 1", {20000}, 7, 0, 1, hex("02 00 17 27")},
             EntriesCase{"entryno 0", {}, 2, 0, 0, hex("02 00 17 27")},
             EntriesCase{"300 old entries, 5 tracks",
                         {10, 10, 10, 10, 10},
                         300,
                         0,
                         5,
                         hex("02 00 17 27 03 00 19 39 04 00 21 51 05 00 23 63 06 00 26 00")},
             EntriesCase{"table ends early",
                         {20000, 30000},
                         2,
                         2,
                         3,
                         hex("02 00 17 27 03 04 46 04 04 11 28 06")},
         }) {
        cif::Image img = vcd(cif::example_psd(), c.tracks, c.old_count);
        for (int i = 0; i < c.extra_info_heads; ++i) {
            cif::Track t;
            t.in_table = false;
            img.tracks.push_back(t);
        }
        Mended m = mend(img, {});
        ASSERT_EQ(m.result.status, 0) << c.name << m.result.out;
        EXPECT_NE(
            m.result.out.find("\n\nTrack 01 has total 1302 blocks\nUpdate SubCode in ENTRIES"),
            std::string::npos)
            << c.name;
        const Buf e = slice(m.after, rec(m.before, 151), 2056);
        EXPECT_EQ(slice(e, 0, 8), hex("00 00 89 00 00 00 89 00")) << c.name;
        EXPECT_EQ(slice(e, 8, 10), hex("45 4E 54 52 59 56 43 44 02 00")) << c.name;
        EXPECT_EQ(pbc::get_be16(e, 18), c.count) << c.name;
        EXPECT_EQ(slice(e, 20, c.entries.size()), c.entries) << c.name;
        const std::size_t rest = 2036 - c.entries.size();
        EXPECT_EQ(slice(e, 20 + c.entries.size(), rest), Buf(rest, 0)) << c.name;
    }
}

TEST(Entries, NumbersBeyondTwoDigitsRefuseTheImage) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> tracks;
        int status;
    };
    for (const Case& c : {
             // Track 3 starts at 1302 + the length of track 2 + the gap.
             Case{"minute 99", {450000 - 1302 - 152 - 1, 10}, 0},
             Case{"minute 100", {450000 - 1302 - 152, 10}, 246},
             Case{"98 tracks after track 1", std::vector<std::int32_t>(98, 10), 0},
             Case{"99 tracks after track 1", std::vector<std::int32_t>(99, 10), 246},
         }) {
        Mended m = mend(vcd(cif::example_psd(), c.tracks), {"-d"});
        EXPECT_EQ(m.result.status, c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(m.result.out, harness::banner() + pbc::kNotImg + "\n") << c.name;
            EXPECT_EQ(m.after, m.before.bytes) << c.name;
            EXPECT_TRUE(m.log.empty()) << c.name;
        }
    }
}

TEST(UpdateRun, TrackTableCutInsideItemsLeavesTheImage) {
    cif::Image img = vcd(cif::example_psd(), {20000});
    // Track 2, the last of the table, claims one more item record than the table holds. The
    // walk and the volume check pass; only the entry rebuild reaches the missing record.
    img.tracks.back().nitem = 3;
    cif::Track listed_only; // a third "info" chunk, so that track 2's length is counted
    listed_only.in_table = false;
    img.tracks.push_back(listed_only);
    Mended m = mend(img);
    EXPECT_EQ(m.result.status, 246);
    EXPECT_EQ(m.result.out, harness::banner() + pbc::kNotImg + "\n");
    EXPECT_EQ(m.after, m.before.bytes);
    EXPECT_TRUE(m.log.empty());
}

TEST(UpdateRun, OnlyTheFirstLotAndPsdRecordsChange) {
    Mended m = mend(vcd(cif::example_psd()));
    ASSERT_EQ(m.result.status, 0);
    for (int k = 153; k < 184; ++k)
        EXPECT_EQ(slice(m.after, rec(m.before, k), 2056),
                  slice(m.before.bytes, rec(m.before, k), 2056))
            << k;
    EXPECT_EQ(slice(m.after, rec(m.before, 185), 2056),
              slice(m.before.bytes, rec(m.before, 185), 2056));
}

using harness::FailAt;

TEST(WriteFailures, ImageIsNeverLeftHalfWritten) {
    for (FailAt fail : {FailAt{pbc::FileOp::Write, 0}, FailAt{pbc::FileOp::Write, 1},
                        FailAt{pbc::FileOp::Write, 2}, FailAt{pbc::FileOp::Write, 3},
                        FailAt{pbc::FileOp::Sync, 0}}) {
        harness::TempDir dir;
        const Buf original = cif::build(cif::example_vcd()).bytes;
        harness::write_file(dir.file("t.cif"), original);
        pbc::FileFaults faults{harness::fail_at, &fail, -1};
        pbc::file_set_faults(&faults);
        // Without the journal, whose own writes come first; those are tested with it.
        harness::Result r =
            harness::run_inproc({"--no-undo", dir.file("t.cif")}, dir.file("UPDATE.LOG"));
        pbc::file_set_faults(nullptr);
        EXPECT_EQ(r.status, 255) << fail.call;
        EXPECT_EQ(r.out, harness::banner() + "Can't write file: " + dir.file("t.cif") + "\n");
        EXPECT_EQ(harness::read_file(dir.file("t.cif")), original) << fail.call;

        // With -d the log is written first (4 lines and 4 dumps of 129 lines); a failed image
        // write then leaves it empty, since it would describe writes that were undone.
        FailAt logged = fail;
        if (logged.op == pbc::FileOp::Write) logged.call += 4 + 4 * 129;
        if (logged.op == pbc::FileOp::Sync) logged.call += 1;
        pbc::FileFaults log_faults{harness::fail_at, &logged, -1};
        pbc::file_set_faults(&log_faults);
        r = harness::run_inproc({"--no-undo", "-d", dir.file("t.cif")}, dir.file("UPDATE.LOG"));
        pbc::file_set_faults(nullptr);
        EXPECT_EQ(r.status, 255) << fail.call;
        EXPECT_EQ(r.out, harness::banner() + "Can't write file: " + dir.file("t.cif") + "\n");
        EXPECT_EQ(harness::read_file(dir.file("t.cif")), original) << fail.call;
        EXPECT_TRUE(harness::read_file(dir.file("UPDATE.LOG")).empty()) << fail.call;
    }
}

#ifndef _WIN32
// Through the full device, which only POSIX systems have.
TEST(WriteFailures, LogOnAFullDiskLeavesTheImage) {
    harness::TempDir dir;
    const Buf original = cif::build(cif::example_vcd()).bytes;
    harness::write_file(dir.file("t.cif"), original);
    std::filesystem::create_symlink("/dev/full", dir.file("UPDATE.LOG"));
    harness::Result r = harness::run_binary({"-d", "t.cif"}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, harness::banner() + "Disk space full\n");
    EXPECT_EQ(harness::read_file(dir.file("t.cif")), original);
}

TEST(WriteFailures, StandardOutputThatCannotBeWrittenIsAFailure) {
    harness::TempDir dir;
    harness::write_file(dir.file("t.cif"), cif::build(cif::example_vcd()).bytes);
    const std::string cmd =
        "cd '" + dir.path + "' && '" + harness::binary_path() + "' t.cif >/dev/full 2>/dev/null";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 255);
}
#endif

} // namespace
