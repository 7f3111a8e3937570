#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cif_builder.h"
#include "common/bytes.h"
#include "harness.h"
#include "image/image.h"

namespace {

using cif::Buf;
using cif::Image;
using cif::Item;
using cif::Track;

// An image written to a temporary file and opened, with a fresh run state.
struct Opened {
    explicit Opened(const Buf& bytes) {
        harness::write_file(dir.file("img.cif"), bytes);
        EXPECT_TRUE(pbc::file_open_rw(f, dir.file("img.cif")));
    }
    ~Opened() { pbc::file_close(f); }
    harness::TempDir dir;
    pbc::File f;
    pbc::State st;
};

// Runs `fn` with a captured console; returns the status of the failure it gave back (-1: it
// succeeded) and its message in `message`.
int fails_with(const std::function<pbc::Status(pbc::Console&)>& fn, std::string* out = nullptr,
               std::string* message = nullptr) {
    harness::Capture cap;
    const pbc::Status done = fn(cap.con);
    int status = -1;
    if (!done.ok()) {
        status = done.failure().status;
        if (message) *message = done.failure().message;
    }
    if (out) *out = cap.text();
    return status;
}

// A record whose data starts with the big-endian marker `n`.
Buf marked(std::uint32_t n, std::size_t size = 2056) {
    Buf r(size, 0);
    cif::set_be32(r, 8, n);
    return r;
}

TEST(Signature, RiffOneOrImagIsEnough) {
    using namespace std::string_literals;
    struct Case {
        std::string first12;
        bool accepted;
    };
    for (const Case& c : {
             Case{"RIFF1\0\0\0imag"s, true},
             Case{"XXXXX\0\0\0imag"s, true},
             Case{"RIFF1\0\0\0wave"s, true},
             Case{"RIFF2\0\0\0wave"s, false},
             Case{"RIF"s, false},
             Case{""s, false},
         }) {
        Buf b(32, 0);
        for (std::size_t i = 0; i < c.first12.size() && i < 12; ++i)
            b[i] = static_cast<std::uint8_t>(c.first12[i]);
        std::string msg;
        int status =
            fails_with([&](pbc::Console&) { return pbc::check_signature(b); }, nullptr, &msg);
        EXPECT_EQ(status, c.accepted ? -1 : 246) << c.first12;
        EXPECT_EQ(msg, c.accepted ? "" : pbc::kNotImg) << c.first12;
    }
}

TEST(ChunkWalk, CountsInfoTracksAndFindsTrackOne) {
    struct Case {
        const char* name;
        std::function<void(Image&)> edit;
        int entryno;
    };
    for (const Case& c : {
             Case{"one info", [](Image& i) { i.tracks.resize(1); }, 0},
             Case{"three info", [](Image&) {}, 2},
             Case{"info info adio",
                  [](Image& i) {
                      i.tracks.resize(2);
                      Track a;
                      a.tag = "adio";
                      a.items.push_back(Item{Item::Stored, 1, 0, 3, {}, {}, {}, {}});
                      i.tracks.push_back(a);
                  },
                  1},
             Case{"odd sizes",
                  [](Image& i) {
                      i.lead_n = 41;
                      i.tracks[1].items[0].extra = 3;
                  },
                  2},
             Case{"leading empty track records",
                  [](Image& i) {
                      // Tagged "adio" so the sector lookup passes over them too.
                      Track empty;
                      empty.chunk = false;
                      empty.tag = "adio";
                      i.tracks.insert(i.tracks.begin(), empty);
                      i.tracks.insert(i.tracks.begin(), empty);
                  },
                  2},
         }) {
        Image img = cif::example_vcd();
        c.edit(img);
        cif::Built built = cif::build(img);
        Opened o(built.bytes);
        std::string out;
        EXPECT_EQ(
            fails_with([&](pbc::Console& con) { return pbc::skip_head(o.st, o.f, con); }, &out), -1)
            << c.name << out;
        EXPECT_EQ(o.st.entryno, c.entryno) << c.name;
        EXPECT_EQ(o.st.TailOff, built.tail_off) << c.name;
        std::size_t t1 = 0;
        while (built.head_pos[t1] < 0)
            ++t1;
        EXPECT_EQ(o.st.track1beg, built.head_pos[t1] + 12) << c.name;
    }
}

TEST(ChunkWalk, RejectsMalformedContainers) {
    struct Case {
        const char* name;
        std::function<void(cif::Built&)> edit;
    };
    auto head = [](cif::Built& b, std::size_t t) {
        return static_cast<std::size_t>(b.head_pos[t]);
    };
    for (const Case& c : {
             Case{"unknown tag",
                  [&](cif::Built& b) { cif::set_text(b.bytes, head(b, 1) + 8, "data"); }},
             Case{"blkbyte 0", [&](cif::Built& b) { cif::set_le32(b.bytes, head(b, 1) + 4, 0); }},
             Case{"blkbyte 3", [&](cif::Built& b) { cif::set_le32(b.bytes, head(b, 1) + 4, 3); }},
             Case{"blkbyte -12",
                  [&](cif::Built& b) {
                      cif::set_le32(b.bytes, head(b, 1) + 4, static_cast<std::uint32_t>(-12));
                  }},
             Case{"start before the file",
                  [&](cif::Built& b) {
                      cif::set_le32(b.bytes, 62, static_cast<std::uint32_t>(-100));
                  }},
             Case{"start past the end",
                  [&](cif::Built& b) { cif::set_le32(b.bytes, 62, 0x7FFFFFF0); }},
             Case{"no ofs head",
                  [&](cif::Built& b) {
                      cif::set_text(b.bytes, static_cast<std::size_t>(b.ofs_pos) + 8, "info");
                  }},
             Case{"head cut short", [&](cif::Built& b) { b.bytes.resize(head(b, 2) + 6); }},
             Case{"tail head cut short",
                  [&](cif::Built& b) { b.bytes.resize(static_cast<std::size_t>(b.ofs_pos) + 20); }},
             Case{"no track with items",
                  [&](cif::Built& b) {
                      b.bytes.resize(static_cast<std::size_t>(b.tail_off) + 22);
                      cif::set_le16(b.bytes, static_cast<std::size_t>(b.tail_off) + 20, 0);
                  }},
             Case{"first item cut short",
                  [&](cif::Built& b) {
                      b.bytes.resize(static_cast<std::size_t>(b.tail_off) + 22 + 10);
                  }},
         }) {
        cif::Built built = cif::build(cif::example_vcd());
        c.edit(built);
        Opened o(built.bytes);
        std::string out, msg;
        int status = fails_with([&](pbc::Console& con) { return pbc::skip_head(o.st, o.f, con); },
                                &out, &msg);
        EXPECT_EQ(status, 246) << c.name;
        // Cases cut before the table fail in the walk; those after it may meet the volume check.
        EXPECT_TRUE(msg == pbc::kNotCif || out.rfind("Error 100", 0) == 0)
            << c.name << ": " << msg << out;
    }
}

TEST(ChunkWalk, ImageWithoutInfoHeadIsRejectedAfterVolumeCheck) {
    Image img = cif::example_vcd();
    img.tracks.resize(1);
    img.tracks[0].tag = "adio";
    img.tracks[0].record_tag = "info";
    Opened o(cif::build(img).bytes);
    std::string msg;
    EXPECT_EQ(fails_with([&](pbc::Console& con) { return pbc::skip_head(o.st, o.f, con); }, nullptr,
                         &msg),
              246);
    EXPECT_EQ(msg, pbc::kNotCif);
    EXPECT_EQ(pbc::bytes_equal(o.st.ISO_primary, 1, cif::hex("43 44 30 30 31")), true);
}

// A track table over `tracks`, with TailOff set, opened for the sector lookup.
struct Table {
    explicit Table(const Image& img) : built(cif::build(img)), o(built.bytes) {
        o.st.TailOff = built.tail_off;
    }
    int get(std::int64_t sector, Buf& buf) { return pbc::GetSectorData(o.st, o.f, sector, buf); }
    cif::Built built;
    Opened o;
};

Item stored(std::int32_t sectors, std::int32_t mode, std::uint32_t first_marker) {
    Item it;
    it.sectors = sectors;
    it.mode = mode;
    const std::size_t size = mode == 2 ? 2056 : 2332;
    for (std::int32_t s = 0; s < sectors; ++s)
        it.records[s] = marked(first_marker + static_cast<std::uint32_t>(s), size);
    return it;
}

Item unstored(std::int32_t sectors, std::int32_t mode = 2) {
    Item it;
    it.kind = Item::Unstored;
    it.sectors = sectors;
    it.mode = mode;
    return it;
}

Image one_track(std::vector<Item> items) {
    Image img;
    Track t;
    t.items = std::move(items);
    img.tracks.push_back(t);
    return img;
}

TEST(SectorLookup, RecordSizeFollowsTheWholeMode) {
    for (std::int32_t mode : {2, 1, 3, 0, 0x10002}) {
        Table tab(one_track({stored(20, mode, 1000)}));
        Buf buf(2332, 0xCC);
        const int size = mode == 2 ? 2056 : 2332;
        EXPECT_EQ(tab.get(16, buf), size) << mode;
        EXPECT_EQ(pbc::get_be32(buf, 8), 1016u) << mode;
        EXPECT_EQ(pbc::span_of(pbc::CifItem{0, 20 * size + size - 1, 0, mode}).sectors, 20) << mode;
    }
}

TEST(SectorLookup, WalksItemsAndTracks) {
    struct Case {
        const char* name;
        Image img;
        std::int64_t sector;
        int result;
        std::uint32_t marker; // expected marker when a record is read
    };
    Image adio_first = one_track({stored(20, 2, 0)});
    {
        Track a;
        a.tag = "adio";
        a.chunk = false; // passed over by its 22 bytes alone, so it carries no items
        adio_first.tracks.insert(adio_first.tracks.begin(), a);
    }
    Image two_tracks = one_track({stored(10, 2, 0)});
    {
        Track empty;
        empty.chunk = false;
        two_tracks.tracks.push_back(empty);
        Track t2;
        t2.items.push_back(stored(200, 1, 5000));
        two_tracks.tracks.push_back(t2);
    }
    Image partial = one_track({stored(16, 2, 0), stored(4, 2, 100)});
    partial.tracks[0].items[0].extra = 2000;
    for (Case& c : std::vector<Case>{
             {"first item", one_track({stored(20, 2, 0)}), 16, 2056, 16},
             {"second stored item", one_track({stored(10, 2, 0), stored(10, 2, 500)}), 16, 2056,
              506},
             {"partial record not counted", partial, 16, 2056, 100},
             {"unstored sector", one_track({stored(10, 2, 0), unstored(10)}), 16, 0, 0},
             {"unstored with no span",
              one_track({stored(10, 2, 0),
                         [] {
                             Item u = unstored(0);
                             u.log = 5;
                             return u;
                         }(),
                         stored(10, 2, 700)}),
              16, 2056, 706},
             {"after an unstored item",
              one_track({stored(10, 2, 0), unstored(4), stored(10, 2, 300)}), 16, 2056, 302},
             {"adio record passed over", adio_first, 16, 2056, 16},
             // Track 1 counts 10 sectors; sector 10 + 152 + 6 is sector 6 of the next track with
             // items.
             {"beyond track 1", two_tracks, 168, -1, 0},
             {"in the track gap", two_tracks, 16, -1, 0},
             {"table ends first", one_track({stored(10, 2, 0)}), 16, -1, 0},
         }) {
        Table tab(c.img);
        Buf buf(2332, 0xCC);
        EXPECT_EQ(tab.get(c.sector, buf), c.result) << c.name;
        if (c.result > 0) {
            EXPECT_EQ(pbc::get_be32(buf, 8), c.marker) << c.name;
        } else {
            EXPECT_EQ(std::count(buf.begin(), buf.begin() + 2056, 0), 2056) << c.name;
        }
    }
}

TEST(SectorLookup, SectorOfTheNextTrackAcrossTheGap) {
    // Track 1: 10 sectors; next track record (with items) holds sector 10 + 152 + k as k.
    Image img = one_track({stored(10, 2, 0)});
    Track t2;
    t2.items.push_back(stored(5, 2, 900));
    img.tracks.push_back(t2);
    Track t3; // keeps the file from ending right behind track 2's record
    t3.items.push_back(unstored(1));
    img.tracks.push_back(t3);
    Table tab(img);
    Buf buf(2332, 0);
    EXPECT_EQ(tab.get(10 + 152 + 3, buf), 2056);
    EXPECT_EQ(pbc::get_be32(buf, 8), 903u);
    // The gap's last sector names no stored one; the next is the next track's first.
    EXPECT_EQ(tab.get(10 + 152 - 1, buf), -1);
    EXPECT_EQ(tab.get(10 + 152, buf), 2056);
    EXPECT_EQ(pbc::get_be32(buf, 8), 900u);
    EXPECT_EQ(tab.get(9, buf), 2056);
    EXPECT_EQ(pbc::get_be32(buf, 8), 9u);
}

TEST(SectorLookup, CutShortTableYieldsMinusOne) {
    for (std::size_t cut : {5u, 22u + 8u}) {
        Table full(one_track({stored(20, 2, 0)}));
        Buf bytes = full.built.bytes;
        bytes.resize(static_cast<std::size_t>(full.built.tail_off) + cut);
        Opened o(bytes);
        o.st.TailOff = full.built.tail_off;
        Buf buf(2332, 0xCC);
        EXPECT_EQ(pbc::GetSectorData(o.st, o.f, 16, buf), -1) << cut;
        EXPECT_EQ(std::count(buf.begin(), buf.begin() + 2056, 0), 2056);
    }
}

TEST(TrackLength, CountsStoredAndUnstoredSectorsPlusGap) {
    Image img = one_track({stored(100, 2, 0)});
    Track t2;
    t2.items = {stored(100, 2, 0), unstored(150, 1)};
    img.tracks.push_back(t2);
    Track empty;
    empty.chunk = false;
    img.tracks.push_back(empty);
    img.tracks.push_back(empty);
    cif::Built built = cif::build(img);
    Opened o(built.bytes);
    ASSERT_TRUE(pbc::file_seek_set(o.f, built.tail_off));
    EXPECT_EQ(pbc::GetStart(o.f).value(), 252);
    EXPECT_EQ(pbc::GetStart(o.f).value(), 402);
    EXPECT_EQ(pbc::GetStart(o.f).value(), 152);
    EXPECT_TRUE(pbc::file_eof(o.f));
}

TEST(TrackLength, ItemRecordsCutOffRejectTheImage) {
    cif::Built built = cif::build(one_track({stored(3, 2, 0), unstored(4)}));
    built.bytes.resize(built.bytes.size() - 4);
    Opened o(built.bytes);
    ASSERT_TRUE(pbc::file_seek_set(o.f, built.tail_off));
    const pbc::Result<std::int64_t> length = pbc::GetStart(o.f);
    ASSERT_FALSE(length.ok());
    EXPECT_EQ(length.failure().status, 246);
    EXPECT_EQ(length.failure().message, pbc::kNotImg);
}

TEST(VolumeCheck, ErrorsAndHexView) {
    struct Case {
        const char* name;
        std::function<void(Item&)> edit;
        std::string first_line;
        int view_lines;
    };
    for (const Case& c : {
             Case{"no CD001", [](Item& i) { i.records[16][13] = 'X'; },
                  "Error 100: ISO_primary not found, so this is not a VCD or CD-ROM disc", 16},
             Case{"zero L path", [](Item& i) { cif::set_le32(i.records[16], 8 + 140, 0); }, "", 0},
             Case{"other type byte passes", [](Item& i) { i.records[16][8] = 2; }, "", -1},
         }) {
        Image img = cif::example_vcd();
        c.edit(img.tracks[0].items[0]);
        cif::Built built = cif::build(img);
        Opened o(built.bytes);
        o.st.TailOff = built.tail_off;
        std::string out, msg;
        int status =
            fails_with([&](pbc::Console& con) { return pbc::GetISO(o.st, o.f, con); }, &out, &msg);
        if (c.view_lines < 0) {
            EXPECT_EQ(status, -1) << c.name;
            continue;
        }
        EXPECT_EQ(status, 246) << c.name;
        if (c.view_lines == 0) {
            EXPECT_EQ(msg, "Error 101: L path position is ZERO");
            EXPECT_EQ(out, "");
        } else {
            // The view is all that is said: the run ends without a message of its own.
            EXPECT_EQ(msg, "") << c.name;
            EXPECT_EQ(out.substr(0, c.first_line.size() + 1), c.first_line + "\n");
            EXPECT_EQ(out.size(), c.first_line.size() + 1 + 16 * 74u) << c.name;
            EXPECT_NE(out.find("000000: 01 43 44 30 30 58 01 00-"), std::string::npos) << out;
        }
    }
}

TEST(VolumeCheck, UnstoredSectorShowsZeros) {
    Image img = one_track({stored(10, 2, 0), unstored(100)});
    Opened o(cif::build(img).bytes);
    o.st.TailOff = cif::build(img).tail_off;
    std::string out, msg = "unset";
    EXPECT_EQ(
        fails_with([&](pbc::Console& con) { return pbc::GetISO(o.st, o.f, con); }, &out, &msg),
        246);
    EXPECT_EQ(msg, "");
    EXPECT_NE(
        out.find("0000f0: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00  ................\n"),
        std::string::npos);
}

TEST(ControlFileSearch, WindowOfThreeHundredRecords) {
    struct Case {
        std::int32_t k;
        bool found;
        std::uint8_t version;
    };
    for (const Case& c :
         {Case{0, true, 2}, Case{299, true, 2}, Case{300, false, 2}, Case{5, false, 1}}) {
        Item it;
        it.sectors = 320;
        it.records[c.k] = cif::info_record(8);
        it.records[c.k][16] = c.version;
        cif::Built built = cif::build(one_track({it}));
        Opened o(built.bytes);
        o.st.track1beg = built.head_pos[0] + 12;
        std::string msg;
        int status =
            fails_with([&](pbc::Console&) { return pbc::local_entry(o.st, o.f); }, nullptr, &msg);
        if (c.found) {
            EXPECT_EQ(status, -1) << c.k;
            EXPECT_EQ(pbc::file_tell(o.f), o.st.track1beg + c.k * 2056) << c.k;
        } else {
            EXPECT_EQ(status, 246) << c.k;
            EXPECT_EQ(msg, "Not found VIDEO_CD string sector");
        }
    }
}

TEST(ControlFileSearch, FileEndingInsideTheWindowMatchesNothingLeftOver) {
    // The last trial reads only 12 bytes ("VIDE"); an earlier near-miss left "O_CD" 02 00 behind.
    Item it;
    it.sectors = 4;
    it.records[1] = cif::info_record(8);
    cif::set_text(it.records[1], 8, "XXXX"); // "XXXXO_CD" 02 00: no match
    cif::Built built = cif::build(one_track({it}));
    Buf bytes = built.bytes;
    const std::size_t t1 = static_cast<std::size_t>(built.head_pos[0] + 12);
    bytes.resize(t1 + 2 * 2056 + 12);
    cif::set_text(bytes, t1 + 2 * 2056 + 8, "VIDE");
    Opened o(bytes);
    o.st.track1beg = static_cast<std::int64_t>(t1);
    std::string msg;
    EXPECT_EQ(fails_with([&](pbc::Console&) { return pbc::local_entry(o.st, o.f); }, nullptr, &msg),
              246);
    EXPECT_EQ(msg, "Not found VIDEO_CD string sector");
}

} // namespace
