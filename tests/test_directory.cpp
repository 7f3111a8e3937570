// The ISO 9660 directory of track 1 and the extended PBC: what the run writes beyond the
// four records on a disc whose file system lists the control files, and that a disc without
// a usable directory is mended as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "cif_builder.h"
#include "harness.h"
#include "image/iso9660.h"
#include "psd/extended.h"

namespace {

using cif::Buf;

TEST(ExtendedPsd, SelectionListsGrowTheirAreasAndLinksFollow) {
    // L1 at unit 0 (next: the menu), a menu at unit 2 with three selections (L1, L4, FFFF
    // stays), L4 at unit 6, the end list at unit 8.
    const Buf psd = cif::hex("10 01 00 01 FF FF 00 02 FF FF 00 00 00 00 00 02"
                             "18 00 03 01 00 02 00 00 FF FE 00 06 00 06 00 06 0A 81 03 E8"
                             "00 00 00 06 FF FF 00 00 00 00 00 00"
                             "10 01 00 04 00 02 FF FD 00 02 00 00 00 00 00 03"
                             "1F 00 00 00 00 00 00 00");
    const auto x = pbc::make_extended_psd(psd);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->bytes, (cif::hex("10 01 00 01 FF FF 00 02 FF FF 00 00 00 00 00 02"
                                  "1A 00 03 01 00 02 00 00 FF FE 00 09 00 09 00 09 0A 81 03 E8"
                                  "00 00 00 09 FF FF"
                                  // prev, next, return, default and three selection areas
                                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                  "10 01 00 04 00 02 FF FD 00 02 00 00 00 00 00 03"
                                  "1F 00 00 00 00 00 00 00")));
    EXPECT_EQ(x->units, (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {2, 2}, {6, 9}, {8, 11}}));

    // LOT_X: the reserved word and list 1's slot kept, the others mapped or 0xFFFF.
    Buf lot(2048, 0xFF);
    cif::set_bytes(lot, 0, cif::hex("00 00 00 00 00 02 00 06 00 08 00 05"));
    Buf old(2048, 0x33);
    cif::set_bytes(old, 0, cif::hex("12 34 00 00"));
    const std::vector<std::uint8_t> lot_x = pbc::make_extended_lot(lot, old, *x);
    Buf want(2048, 0xFF);
    cif::set_bytes(want, 0, cif::hex("12 34 00 00 00 02 00 09 00 0B FF FF"));
    EXPECT_EQ(lot_x, want);
}

TEST(ExtendedPsd, NoDescriptorCrossesASector) {
    // Fifty menus of one selection: 24 bytes each here, 48 as extended lists, so the 43rd
    // starts the second sector.
    Buf psd;
    for (int i = 0; i < 50; ++i) {
        Buf menu =
            cif::hex("18 00 01 01 00 00 FF FF FF FF FF FF FF FF FF FF 00 81 00 00 00 00 00 00");
        cif::set_be16(menu, 4, static_cast<std::uint16_t>(i + 1));
        cif::set_be16(menu, 20, static_cast<std::uint16_t>(3 * ((i + 1) % 50)));
        psd.insert(psd.end(), menu.begin(), menu.end());
    }
    const Buf end = cif::hex("1F 00 00 00 00 00 00 00");
    psd.insert(psd.end(), end.begin(), end.end());
    const auto x = pbc::make_extended_psd(psd);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->bytes.size(), 2048u + 8 * 48 + 8);
    for (int i = 0; i < 50; ++i) {
        const std::size_t at = 8u * x->units.at(static_cast<std::uint16_t>(3 * i));
        EXPECT_EQ(at, i < 42 ? 48u * static_cast<unsigned>(i)
                             : 2048u + 48u * static_cast<unsigned>(i - 42))
            << i;
        EXPECT_EQ(x->bytes[at], 0x1A);
        // The selection names the next menu where it now lies.
        const std::uint16_t to = x->units.at(static_cast<std::uint16_t>(3 * ((i + 1) % 50)));
        EXPECT_EQ(x->bytes[at + 20] << 8 | x->bytes[at + 21], to) << i;
    }
}

// A small volume held in memory: the primary descriptor at 16, the terminator at 17, path
// tables at 18 and 19, the root at 20 with VCD/ (21) and a file A at 30; VCD/ lists PSD.VCD
// (two sectors from 100) and B (110). `edit` changes a sector's data before the walk.
struct Volume {
    std::map<std::int64_t, pbc::IsoSector> sectors;
    Volume() {
        Buf pvd(2048, 0);
        pvd[0] = 1;
        cif::set_text(pvd, 1, "CD001");
        cif::set_le32(pvd, 132, 40);
        cif::set_be32(pvd, 136, 40);
        cif::set_le32(pvd, 140, 18);
        cif::set_be32(pvd, 148, 19);
        cif::set_bytes(pvd, 156, cif::dir_record(std::string(1, '\0'), 20, 2048, true));
        put(16, pvd);
        Buf end(2048, 0);
        end[0] = 255;
        cif::set_text(end, 1, "CD001");
        put(17, end);
        put(20, directory({cif::dir_record("A", 30, 100, false),
                           cif::dir_record("VCD", 21, 2048, true)}));
        put(21, directory({cif::dir_record("B", 110, 2048, false),
                           cif::dir_record("PSD.VCD;1", 100, 3000, false)}));
    }
    static Buf directory(const std::vector<Buf>& records) {
        Buf d;
        for (const Buf& r : records)
            d.insert(d.end(), r.begin(), r.end());
        d.resize(2048, 0);
        return d;
    }
    void put(std::int64_t lsn, const Buf& data) {
        std::copy(data.begin(), data.end(), sectors[lsn].begin());
    }
    std::optional<std::vector<pbc::IsoSpan>> used() const {
        const pbc::IsoReader read = [this](std::int64_t lsn, pbc::IsoSector& data) {
            const auto it = sectors.find(lsn);
            if (it == sectors.end()) return false;
            data = it->second;
            return true;
        };
        return pbc::iso_used_sectors(read, sectors.at(16));
    }
};

// The sectors the volume uses, and the room of PSD.VCD (two sectors from 100) among them:
// up to B, the end of the track or the most asked for, never less than the file owns; a
// damaged volume gives nothing to grow by.
TEST(Directory, TheRoomOfAFileEndsAtTheNextUsedSector) {
    const Volume v;
    const auto used = v.used();
    ASSERT_TRUE(used);
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const pbc::IsoSpan& s : *used)
        spans.emplace_back(s.first, s.count);
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(
        spans,
        (std::vector<std::pair<std::int64_t, std::int64_t>>{
            {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1}, {30, 1}, {100, 2}, {110, 1}}));
    EXPECT_EQ(pbc::iso_file_room(*used, 100, 2, 300, 256), 10u);
    EXPECT_EQ(pbc::iso_file_room(*used, 100, 2, 105, 256), 5u);
    EXPECT_EQ(pbc::iso_file_room(*used, 100, 2, 300, 4), 4u);
    EXPECT_EQ(pbc::iso_file_room(*used, 100, 2, 101, 256), 2u); // a track shorter than the file
    EXPECT_EQ(pbc::iso_file_room(*used, 110, 1, 300, 256), 190u);
    // Another extent inside the file's sectors, or one that reaches into them from before.
    for (const pbc::IsoSpan s : {pbc::IsoSpan{101, 1}, pbc::IsoSpan{95, 6}, pbc::IsoSpan{100, 1}}) {
        std::vector<pbc::IsoSpan> overlapping = *used;
        overlapping.push_back(s);
        EXPECT_EQ(pbc::iso_file_room(overlapping, 100, 2, 300, 256), 2u) << s.first;
    }

    const std::vector<std::pair<const char*, std::function<void(Volume&)>>> damaged = {
        {"no terminator",
         [](Volume& d) {
             d.sectors.at(17)[0] = 2;
             d.sectors.erase(18);
         }},
        {"a descriptor that is none", [](Volume& d) { d.sectors.at(17)[1] = 'X'; }},
        {"a directory that cannot be read", [](Volume& d) { d.sectors.erase(21); }},
        {"a directory that lists the root (a loop)",
         [](Volume& d) { d.put(21, Volume::directory({cif::dir_record("UP", 20, 2048, true)})); }},
        {"a record whose byte orders disagree", [](Volume& d) { d.sectors.at(21)[2] = 111; }},
        {"path table sizes that disagree", [](Volume& d) { d.sectors.at(16)[136] = 1; }},
    };
    for (const auto& [what, edit] : damaged) {
        Volume d;
        edit(d);
        EXPECT_FALSE(d.used()) << what;
    }
}

// A folder with an image of the example disc whose track 1 has an ISO 9660 directory.
struct DirDisc {
    explicit DirDisc(const cif::IsoDir& iso, Buf psd = cif::example_psd()) {
        v.psd = std::move(psd);
        v.track1_sectors = 250;
        v.mpeg_tracks = {20, 30};
        v.iso = iso;
        built = cif::build(cif::vcd_image(v));
        harness::write_file(cif, built.bytes);
    }
    Buf record(const Buf& image, int k) const {
        const std::size_t at = cif::record_pos(built, k);
        return Buf(image.begin() + static_cast<std::ptrdiff_t>(at),
                   image.begin() + static_cast<std::ptrdiff_t>(at + 2056));
    }
    cif::Vcd v;
    cif::Built built;
    harness::TempDir dir;
    std::string cif = dir.file("d.cif"), log = dir.file("UPDATE.LOG");
};

// The labels of the views a run printed, in order.
std::vector<std::string> labels(const std::string& out) {
    std::vector<std::string> found;
    for (std::size_t at = 0; (at = out.find("\nUpd", at)) != std::string::npos; ++at)
        found.push_back(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
    return found;
}

std::uint32_t record_length(const Buf& dir_record_sector, std::size_t offset) {
    const std::size_t at = 8 + offset;
    const std::uint32_t le = std::uint32_t{dir_record_sector[at + 10]} |
                             std::uint32_t{dir_record_sector[at + 11]} << 8 |
                             std::uint32_t{dir_record_sector[at + 12]} << 16 |
                             std::uint32_t{dir_record_sector[at + 13]} << 24;
    EXPECT_EQ(le, static_cast<std::uint32_t>(
                      dir_record_sector[at + 14] << 24 | dir_record_sector[at + 15] << 16 |
                      dir_record_sector[at + 16] << 8 | dir_record_sector[at + 17]));
    return le;
}

// Offsets of directory records in the builder's directory sectors ("." and ".." take 34
// bytes each; then ENTRIES.VCD 46, INFO.VCD 44, LOT.VCD 42, PSD.VCD; LOT_X.VCD 44, PSD_X.VCD).
constexpr std::size_t kInfoRecord = 34 + 34 + 46;
constexpr std::size_t kPsdRecord = kInfoRecord + 44 + 42;
constexpr std::size_t kPsdXRecord = 34 + 34 + 44;

const std::vector<std::string> kFour = {"Update SubCode in INFO.VCD",
                                        "Update SubCode in ENTRIES.VCD", "Update LOT.VCD",
                                        "Updated PSD.VCD"};

TEST(Directory, TheExtendedCopyFollowsTheNewPsd) {
    DirDisc d{cif::IsoDir{}};
    const harness::Result r = harness::run_inproc({"-d", d.cif}, d.log);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> want = kFour;
    for (const char* l : {"Update VCD directory", "Update EXT/PSD_X.VCD", "Update EXT/LOT_X.VCD",
                          "Update EXT directory"})
        want.push_back(l);
    EXPECT_EQ(labels(r.out), want);
    const std::string log = [&] {
        const Buf b = harness::read_file(d.log);
        return std::string(b.begin(), b.end());
    }();
    EXPECT_EQ(log.find("Update EXT directory\n"), log.size() - (128 * 75 + 43) - 21) << log.size();

    const Buf after = harness::read_file(d.cif);
    const Buf psd = d.record(after, 184);
    const Buf info = d.record(after, 150);
    const std::size_t psd_size = static_cast<std::size_t>(info[8 + 46] << 8 | info[8 + 47]);
    const auto x = pbc::make_extended_psd(
        Buf(psd.begin() + 8, psd.begin() + static_cast<std::ptrdiff_t>(8 + psd_size + 8)));
    ASSERT_TRUE(x);
    // PSD_X (record 186): the extended layout, its old subheader, zeros behind it.
    const Buf psd_x = d.record(after, 186);
    EXPECT_EQ(Buf(psd_x.begin(), psd_x.begin() + 8), cif::hex("01 00 08 00 01 00 08 00"));
    EXPECT_EQ(
        Buf(psd_x.begin() + 8, psd_x.begin() + 8 + static_cast<std::ptrdiff_t>(x->bytes.size())),
        x->bytes);
    EXPECT_TRUE(std::all_of(psd_x.begin() + 8 + static_cast<std::ptrdiff_t>(x->bytes.size()),
                            psd_x.end(), [](std::uint8_t b) { return b == 0; }));
    // LOT_X (record 187) follows LOT.VCD (record 152).
    const Buf lot = d.record(after, 152);
    const Buf old_lot_x = cif::lot_record();
    const Buf lot_x = d.record(after, 187);
    EXPECT_EQ(Buf(lot_x.begin() + 8, lot_x.end()),
              pbc::make_extended_lot(Buf(lot.begin() + 8, lot.end()),
                                     Buf(old_lot_x.begin() + 8, old_lot_x.end()), *x));
    // The directory records give the new lengths.
    EXPECT_EQ(record_length(d.record(after, cif::kVcdDirSector), kPsdRecord), psd_size);
    EXPECT_EQ(record_length(d.record(after, cif::kExtSector), kPsdXRecord), x->bytes.size());
    // Nothing else changed.
    const Buf before = d.built.bytes;
    std::vector<int> changed;
    for (int k = 0; k < 220; ++k) // the records the image holds
        if (d.record(before, k) != d.record(after, k)) changed.push_back(k);
    EXPECT_EQ(changed, (std::vector<int>{cif::kExtSector, cif::kVcdDirSector, 150, 151, 152, 184,
                                         186, 187}));
}

// 122 single-item play lists and two one-selection menus fill PSD.VCD to 2008 bytes; as
// extended lists the menus grow by 24 bytes each, and the end list moves to byte 2048 of
// PSD_X.VCD, its second sector.
Buf outgrowing_psd() {
    Buf psd = cif::hex("10 7A 00 01 FF FF 00 21 FF FF 00 00 00 00");
    for (int i = 0; i < 122; ++i) {
        const Buf item = cif::hex("00 02");
        psd.insert(psd.end(), item.begin(), item.end());
    }
    psd.resize(264, 0);
    const Buf rest =
        cif::hex("18 00 01 01 00 02 FF FF 00 24 FF FF FF FF FF FF 00 81 00 00 00 00 00 00"
                 "18 00 01 01 00 03 00 21 FF FF FF FF FF FF FF FF 00 81 00 00 00 21 00 00"
                 "1F 00 00 00 00 00 00 00");
    psd.insert(psd.end(), rest.begin(), rest.end());
    return psd;
}

TEST(Directory, WhatTheDirectoryListsDecidesWhatIsWritten) {
    struct Case {
        const char* what;
        cif::IsoDir iso;
        std::function<void(DirDisc&, Buf&)> change;
        std::vector<std::string> after_four; // "" first: the run is refused with that message
        Buf psd = cif::example_psd();
    };
    auto none = [](DirDisc&, Buf&) {};
    auto poke = [](int k, std::size_t data_at, std::uint8_t v) {
        return [=](DirDisc& d, Buf& img) { img[cif::record_pos(d.built, k) + 8 + data_at] = v; };
    };
    const cif::IsoDir no_ext{false, 0, 32 * 2048, {}};
    const cif::IsoDir short_lot_x{true, 0, 2048, {}};
    const cif::IsoDir exact_psd_x{true, 176, 32 * 2048, {}};
    // PSD_X.VCD of three sectors, the second stale and the third already empty.
    const cif::IsoDir three_sectors{true, 3 * 2048, 32 * 2048, {Buf(2048, 0x5A), Buf(2048, 0)}};
    // PSD_X.VCD as long as the new extended PSD, its second sector already holding the end
    // list that the new one puts there.
    const cif::IsoDir two_exact{true, 2056, 32 * 2048, {cif::hex("1F 00 00 00 00 00 00 00")}};
    const std::vector<Case> cases = {
        {"no EXT/", no_ext, none, {"Update VCD directory"}},
        {"PSD_X.VCD already as long as the new one",
         exact_psd_x,
         none,
         {"Update VCD directory", "Update EXT/PSD_X.VCD", "Update EXT/LOT_X.VCD"}},
        {"PSD_X.VCD of three sectors",
         three_sectors,
         none,
         {"Update VCD directory", "Update EXT/PSD_X.VCD", "Update EXT/PSD_X.VCD, sector 2",
          "Update EXT/LOT_X.VCD", "Update EXT directory"}},
        {"PSD_X.VCD of two sectors, as long as the new one and its second sector unchanged",
         two_exact,
         none,
         {"Update VCD directory", "Update EXT/PSD_X.VCD", "Update EXT/LOT_X.VCD"},
         outgrowing_psd()},
        {"LOT_X.VCD of one sector",
         short_lot_x,
         none,
         {"", "EXT/LOT_X.VCD is 2048 bytes long, not 32 sectors; nothing was written"}},
        // The root's record in the volume descriptor with extents that disagree.
        {"a malformed root record", cif::IsoDir{}, poke(16, 156 + 6, 0x7F), {}},
        // A name longer than the record of ENTRIES.VCD in the VCD/ directory.
        {"a malformed VCD/ record",
         cif::IsoDir{},
         poke(cif::kVcdDirSector, 68 + 32, 0xFF),
         {"Update EXT/PSD_X.VCD", "Update EXT/LOT_X.VCD", "Update EXT directory"}},
        // INFO.VCD's record names sector 149, not where the search found it.
        {"INFO.VCD elsewhere",
         cif::IsoDir{},
         [](DirDisc& d, Buf& img) {
             const std::size_t at = cif::record_pos(d.built, cif::kVcdDirSector) + 8 + kInfoRecord;
             cif::set_le32(img, at + 2, 149);
             cif::set_be32(img, at + 6, 149);
         },
         {}},
        // The root's record of VCD/ with a length short of its one sector: still that sector.
        {"a VCD/ directory of 2047 bytes",
         cif::IsoDir{},
         [](DirDisc& d, Buf& img) {
             const std::size_t root = cif::record_pos(d.built, cif::kRootSector) + 8;
             const Buf name = {3, 'V', 'C', 'D'};
             const auto at = std::search(img.begin() + static_cast<std::ptrdiff_t>(root),
                                         img.begin() + static_cast<std::ptrdiff_t>(root + 2048),
                                         name.begin(), name.end()) -
                             img.begin() - 32;
             ASSERT_EQ(pbc::get_le32(img, static_cast<std::size_t>(at) + 10), 2048u);
             cif::set_le32(img, static_cast<std::size_t>(at) + 10, 2047);
             cif::set_be32(img, static_cast<std::size_t>(at) + 14, 2047);
         },
         {"Update VCD directory", "Update EXT/PSD_X.VCD", "Update EXT/LOT_X.VCD",
          "Update EXT directory"}},
        // PSD_X.VCD's sector is not held by the image: no extended copy to keep in step.
        {"PSD_X.VCD beyond the held sectors",
         cif::IsoDir{},
         [](DirDisc& d, Buf& img) {
             const std::size_t at = cif::record_pos(d.built, cif::kExtSector) + 8 + kPsdXRecord;
             cif::set_le32(img, at + 2, 240);
             cif::set_be32(img, at + 6, 240);
         },
         {"Update VCD directory"}},
    };
    for (const Case& c : cases) {
        DirDisc d{c.iso, c.psd};
        Buf img = d.built.bytes;
        c.change(d, img);
        harness::write_file(d.cif, img);
        const harness::Result r = harness::run_inproc({"-d", d.cif}, d.log);
        if (!c.after_four.empty() && c.after_four[0].empty()) {
            EXPECT_EQ(r.status, 246) << c.what;
            EXPECT_EQ(r.out, harness::banner() + c.after_four[1] + "\n") << c.what;
            EXPECT_EQ(harness::read_file(d.cif), img) << c.what;
            EXPECT_TRUE(harness::read_file(d.log).empty()) << c.what;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.what << r.out;
        std::vector<std::string> want = kFour;
        want.insert(want.end(), c.after_four.begin(), c.after_four.end());
        EXPECT_EQ(labels(r.out), want) << c.what;
    }
}

TEST(Directory, ANewExtendedPsdThatOutgrowsItsFileIsRefused) {
    // The end list no longer fits in PSD_X.VCD's one sector.
    DirDisc d{cif::IsoDir{}, outgrowing_psd()};
    const harness::Result r = harness::run_inproc({d.cif}, d.log);
    EXPECT_EQ(r.status, 246);
    EXPECT_EQ(r.out, harness::banner() +
                         "EXT/PSD_X.VCD has room for 2048 bytes, but the new navigation needs "
                         "2056; nothing was written\n");
    EXPECT_EQ(harness::read_file(d.cif), d.built.bytes);
}

TEST(Directory, BinCueGetsTheSameWrites) {
    DirDisc d{cif::IsoDir{}};
    const std::string cue = d.dir.file("d.cue");
    ASSERT_EQ(harness::run_cif2bin_inproc({d.cif, cue}).status, 0);
    const harness::Result on_bin = harness::run_inproc({"-d", cue}, d.log);
    const Buf bin_log = harness::read_file(d.log);
    const harness::Result on_cif = harness::run_inproc({"-d", d.cif}, d.log);
    ASSERT_EQ(on_bin.status, 0) << on_bin.out;
    EXPECT_EQ(on_bin.out, on_cif.out);
    EXPECT_EQ(bin_log, harness::read_file(d.log));
    const std::string again = d.dir.file("again.cue");
    ASSERT_EQ(harness::run_cif2bin_inproc({d.cif, again}).status, 0);
    EXPECT_EQ(harness::read_file(d.dir.file("again.bin")), harness::read_file(d.dir.file("d.bin")));
}

} // namespace
