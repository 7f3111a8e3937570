/*
 * Checks how an old PSD record is rewritten into a new one, from single descriptors and table
 * lookups up to the whole conversion. Small builders assemble descriptor bytes, with_old_psd loads
 * them into a run state, and the steps under test then work on that state, which holds both
 * records, the item table and the write position ptrNew. Tests read results back as raw bytes or
 * as big-endian link fields of the new record. Links count in units of 8 bytes from the start of
 * the data, which itself begins 8 bytes into the buffer. The table finders are used once a
 * conversion has filled the table, while a refused input surfaces as a thrown RunEnd that ends()
 * turns into a value.
 */
#include <gtest/gtest.h>

#include <optional>

#include "cif_builder.h"
#include "common/bytes.h"
#include "psd/psd.h"
#include "vcd/records.h"

namespace {

using cif::Buf;
using cif::hex;

// A run state with `psd` (data bytes) as the old PSD record, after InitPSD.
pbc::State with_old_psd(const Buf& psd, int base_1 = 0) {
    // BASE_1 is set before InitPSD, and the record goes in after it, so nothing InitPSD does to
    // the old buffer can overwrite the input. The copy checks no sizes: the record must fit in
    // OldPSD.
    pbc::State st;
    st.BASE_1 = base_1;
    pbc::InitPSD(st);
    Buf rec = cif::record(psd);
    std::copy(rec.begin(), rec.end(), st.OldPSD.begin());
    return st;
}

// Runs `fn`; the message it ended the run with, or nullopt when it returned.
template <typename Fn> std::optional<std::string> ends(Fn fn, int* status = nullptr) {
    // Only RunEnd is caught, so any other exception still fails the test. When fn returns
    // normally, status is left as the caller set it.
    try {
        fn();
    } catch (const pbc::RunEnd& e) {
        if (status) *status = e.status;
        return e.message;
    }
    return std::nullopt;
}

// Offsets here count from the first data byte, so the 8 bytes before it are skipped. ptrNew counts
// from the start of the buffer instead, which is why callers pass ptrNew - 8. The range is not
// checked.
Buf new_data(const pbc::State& st, std::size_t from, std::size_t n) {
    return Buf(st.NewPSD.begin() + 8 + static_cast<std::ptrdiff_t>(from),
               st.NewPSD.begin() + 8 + static_cast<std::ptrdiff_t>(from + n));
}

// A play list descriptor with its items, padded to its size.
Buf play(std::uint16_t id, std::uint16_t prev, std::uint16_t next, std::uint16_t ret,
         const std::vector<std::uint16_t>& items) {
    // Items start at byte 14, so 16 bytes already cover one item and are also the size of a list
    // with none.
    Buf d(16, 0);
    d[0] = 0x10;
    // The count is a single byte, so a list can state at most 255 items.
    d[1] = static_cast<std::uint8_t>(items.size());
    cif::set_be16(d, 2, id);
    cif::set_be16(d, 4, prev);
    cif::set_be16(d, 6, next);
    cif::set_be16(d, 8, ret);
    for (std::size_t i = 0; i < items.size(); ++i)
        cif::set_be16(d, 14 + 2 * i, items[i]);
    // Links can only name multiples of 8, so each descriptor has to fill whole units. Three items
    // need 14 + 6 = 20 bytes, which rounds up to 24.
    d.resize((d.size() + 7) / 8 * 8, 0);
    return d;
}

// A selection list with its slots (old PSD units), padded to its size.
Buf menu(std::uint16_t id, const std::vector<std::uint16_t>& slots, std::uint8_t timeout = 0xFF) {
    // Slots start at byte 20, so 22 bytes cover the first one. Padding brings a menu with no slot
    // or one to 24 bytes, or 3 units, and one with three slots to 32, or 4 units.
    Buf d(22, 0);
    d[0] = 0x18;
    d[2] = static_cast<std::uint8_t>(slots.size());
    d[3] = 1;
    cif::set_be16(d, 4, id);
    // Previous, next, Return, Default and TimeOutOffset all start as no link, so any target a test
    // later finds in them was put there by the relinking.
    cif::set_be16(d, 6, 0xFFFF);
    cif::set_be16(d, 8, 0xFFFF);
    cif::set_be16(d, 10, 0xFFFF);
    cif::set_be16(d, 12, 0xFFFF);
    cif::set_be16(d, 14, 0xFFFF);
    d[16] = timeout;
    for (std::size_t j = 0; j < slots.size(); ++j)
        cif::set_be16(d, 20 + 2 * j, slots[j]);
    d.resize((d.size() + 7) / 8 * 8, 0);
    return d;
}

// Exactly one 8-byte unit, so it needs no padding.
Buf end_desc() {
    return hex("1F 00 00 00 00 00 00 00");
}

Buf cat(const std::vector<Buf>& parts) {
    Buf out;
    for (const Buf& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A link field of the new PSD, as a number (big-endian).
std::uint16_t link(const pbc::State& st, std::size_t data_off) {
    // Takes an offset into the data, not into the buffer, and adds the 8 bytes itself.
    return pbc::get_be16(st.NewPSD, 8 + data_off);
}

// A play list takes 14 + 2n bytes and a selection list 20 + 2n, both rounded up to 8. The counts
// sit around the steps: 5 items make 24 and 30, giving 24 and 32, while 6 make 26 and 32, giving
// 32 and 32.
TEST(Descriptors, SizesByCount) {
    struct Case {
        unsigned count;
        std::size_t play, select;
    };
    for (const Case& c :
         {Case{0, 16, 24}, Case{1, 16, 24}, Case{2, 24, 24}, Case{3, 24, 32}, Case{4, 24, 32},
          Case{5, 24, 32}, Case{6, 32, 32}, Case{7, 32, 40}, Case{10, 40, 40}, Case{11, 40, 48},
          Case{200, 416, 424}, Case{255, 528, 536}}) {
        // A play list has its count in byte 1 and a selection list in byte 2, so setting both lets
        // one buffer serve both routines. Starting at 8 instead of 0 shows that the result is a
        // position, not a size.
        Buf b(600, 0);
        b[8 + 1] = static_cast<std::uint8_t>(c.count);
        b[8 + 2] = static_cast<std::uint8_t>(c.count);
        EXPECT_EQ(pbc::skip_play_item(b, 8) - 8, c.play) << c.count;
        EXPECT_EQ(pbc::skip_select_item(b, 8) - 8, c.select) << c.count;
    }
    EXPECT_EQ(pbc::swap_h_l(0x0102), 0x0201);
    EXPECT_EQ(pbc::swap_h_l(0xFFFF), 0xFFFF);
}

// A descriptor is found only whole: cut at its size it is, a byte shorter it is not.
TEST(Descriptors, OnlyWholeOnesAreFound) {
    namespace vcd = pbc::vcd;
    // Sizes here are without padding: two items make 14 + 4 = 18, where skip_play_item would step
    // 24.
    struct Case {
        std::uint8_t type, count;
        std::size_t size;
    };
    for (const Case& c : {Case{vcd::kPlayList, 2, 18}, Case{vcd::kSelectionList, 1, 22},
                          Case{vcd::kExtSelectionList, 1, 42}, Case{vcd::kEndList, 0, 8}}) {
        // The descriptor starts at 4 and ends exactly with the buffer, so dropping one byte cuts
        // the descriptor itself.
        Buf b(4 + c.size, 0);
        b[4] = c.type;
        b[4 + (c.type == vcd::kPlayList ? 1 : 2)] = c.count;
        const auto whole = vcd::descriptor_at(pbc::CBytes(b), 4);
        ASSERT_TRUE(whole) << int(c.type);
        EXPECT_EQ(whole->size, c.size) << int(c.type);
        EXPECT_EQ(whole->count, c.count) << int(c.type);
        EXPECT_FALSE(vcd::descriptor_at(pbc::CBytes(b).first(b.size() - 1), 4)) << int(c.type);
    }
    // Nothing at the end, and no count where the buffer ends at it.
    const Buf two = hex("10 03");
    EXPECT_FALSE(vcd::descriptor_at(pbc::CBytes(two), 2));
    EXPECT_FALSE(vcd::descriptor_at(pbc::CBytes(two).first(1), 0));
}

// LOT.VCD's tail repeats when sectors 2 to 32 all hold the same bytes, and those are not
// unused slots only.
TEST(Descriptors, ALotWhoseTailRepeatsItsSecondSector) {
    namespace lot = pbc::vcd::lot;
    // The first sector stays all 0xFF while the others get a zero at byte 2. The first therefore
    // differs from the rest, which shows that it takes no part in the comparison.
    Buf copies(lot::kBytes, 0xFF);
    for (std::size_t k = 1; k < lot::kSectors; ++k)
        copies[k * pbc::kDataSize + 2] = 0x00;
    EXPECT_TRUE(lot::tail_repeats(copies));
    Buf last_differs = copies;
    // Changes the very last byte, so a comparison that stopped early would miss it.
    last_differs[lot::kBytes - 1] = 0x00;
    EXPECT_FALSE(lot::tail_repeats(last_differs));
    EXPECT_FALSE(lot::tail_repeats(Buf(lot::kBytes, 0xFF)));
    EXPECT_FALSE(lot::tail_repeats(pbc::CBytes(copies).first(lot::kBytes - 1)));
}

// Needs no conversion first: the lookup works on the old record as loaded. Units that start a list
// give its old ID, and everything else, such as 0x000E or no link, gives 0xFFFF. Unit 0x0100 is
// byte 2048, just past a 2048-byte sector.
TEST(ItemTable, OldIdsOfTheExamplePsd) {
    pbc::State st = with_old_psd(cif::example_psd());
    // Links as they lie in the buffer (big-endian), read as the word the routine is given.
    auto as_read = [](std::uint16_t be) { return pbc::swap_h_l(be); };
    EXPECT_EQ(pbc::GetOldID(st, as_read(0x0003)), 2);
    EXPECT_EQ(pbc::GetOldID(st, as_read(0x000B)), 5);
    EXPECT_EQ(pbc::GetOldID(st, as_read(0x0000)), 1);
    EXPECT_EQ(pbc::GetOldID(st, as_read(0xFFFF)), 0xFFFF);
    EXPECT_EQ(pbc::GetOldID(st, as_read(0x000E)), 0xFFFF);
    EXPECT_EQ(pbc::GetOldID(st, as_read(0x0100)), 0xFFFF);
    EXPECT_EQ(pbc::GetOldID(st, as_read(0x00FF)), 0xFFFF);
}

// Entries are counted from 0 and new IDs from 1, so the menu is entry 2 with new ID 3, and the end
// descriptor is entry 8 with new ID 9.
TEST(ItemTable, TableLookupsAndFindersOfTheExample) {
    pbc::State st = with_old_psd(cif::example_psd());
    ASSERT_EQ(ends([&] { pbc::update_psd(st); }), std::nullopt);
    // Where each list lands is Relinking.ExampleAfterRelinking's byte-level output.
    // Getoff results as they lie in a link field.
    auto field = [&](std::uint16_t id, int mark) {
        return pbc::swap_h_l(pbc::Getoff(st, id, mark));
    };
    // With mark -1 the number is an old ID: 5 leads to 0x000C, the first of the pieces that list
    // was split into. Old IDs 6 and 0xFFFF both fall back to 0x0012, the end descriptor.
    EXPECT_EQ(field(5, -1), 0x000C);
    EXPECT_EQ(field(2, -1), 0x0004);
    EXPECT_EQ(field(6, -1), 0x0012);
    EXPECT_EQ(field(0xFFFF, -1), 0x0012);
    // With mark 0 the number is a new ID, and one beyond the table, here 10, gives 0xFFFF instead
    // of the end descriptor.
    EXPECT_EQ(field(9, 0), 0x0012);
    EXPECT_EQ(field(3, 0), 0x0004);
    EXPECT_EQ(field(10, 0), 0xFFFF);

    // Sub plays are the play lists after the first menu, entries 3 to 7. Stepping past the last
    // one gives 8, the end descriptor's entry, and starting from there or from far outside, as
    // with 50, stays at 8, so a walk can stop on that value.
    EXPECT_EQ(pbc::find_first_sub_play(st), 3);
    EXPECT_EQ(pbc::find_next_sub_play(st, 3), 4);
    EXPECT_EQ(pbc::find_next_sub_play(st, 4), 5);
    EXPECT_EQ(pbc::find_next_sub_play(st, 7), 8);
    EXPECT_EQ(pbc::find_next_sub_play(st, 8), 8);
    EXPECT_EQ(pbc::find_next_sub_play(st, 50), 8);
    EXPECT_EQ(pbc::find_last_sub_play(st), 7);
    EXPECT_EQ(pbc::find_first_m(st), 2);
    // With a single menu the second finder returns the first one again, so equal results mean
    // there is no second.
    EXPECT_EQ(pbc::find_second_m(st), 2);
    // Seven play lists of 16 bytes and a menu of 32 make 144 bytes, or 18 units, which is the end
    // descriptor's place 0x0012.
    EXPECT_EQ((st.ptrNew - 8), 144u);
}

// Each list with several items has become one list per item, and bytes 2 and 3 hold the new IDs.
// Play list links and menu slots hold old IDs at this stage, low byte first: 02 00 stands for old
// ID 2 and 05 00 for old ID 5.
const char* kConvertedExample[] = {
    "10 01 00 01 FF FF 02 00 FF FF 00 00 00 00 00 02",
    "10 01 00 02 FF FF 02 00 FF FF 00 00 00 00 00 03",
    ("18 00 03 01 00 03 00 00 FF FF FF FF 00 07 00 07 FF 81 00 00 03 00 04 00 05 00 00 00 00 00 00 "
     "00"),
    "10 01 00 04 FF FF 04 00 02 00 00 00 00 00 00 04",
    "10 01 00 05 03 00 05 00 02 00 00 00 00 00 00 05",
    "10 01 00 06 04 00 FF FF 02 00 00 00 00 00 00 06",
    "10 01 00 07 04 00 FF FF 02 00 00 00 00 00 00 07",
    "10 01 00 08 04 00 FF FF 02 00 00 00 00 00 00 08",
    "1F 00 00 00 00 00 00 00",
};

TEST(Conversion, ExampleBeforeRelinkingWithAndWithoutBase1) {
    for (int base_1 : {1, 0}) {
        pbc::State st = with_old_psd(cif::example_psd(), base_1);
        // Runs the steps short of relinking by hand and in this order, because update_psd would go
        // on to replace the old IDs that are to be compared.
        ASSERT_EQ(ends([&] {
                      pbc::convert_descriptors(st);
                      pbc::check_menu_number(st);
                      pbc::update_id(st);
                  }),
                  std::nullopt);
        Buf expected =
            cat({hex(kConvertedExample[0]), hex(kConvertedExample[1]), hex(kConvertedExample[2]),
                 hex(kConvertedExample[3]), hex(kConvertedExample[4]), hex(kConvertedExample[5]),
                 hex(kConvertedExample[6]), hex(kConvertedExample[7]), hex(kConvertedExample[8])});
        // The menu follows two 16-byte lists, so it starts at 32, and its byte 3 is the only one
        // that depends on BASE_1.
        if (base_1 == 0) expected[32 + 3] = 0x04;
        // Comparing all 2048 bytes also proves that nothing but zeros follows the end descriptor.
        EXPECT_EQ(new_data(st, 0, 2048), [&] {
            Buf full = expected;
            full.resize(2048, 0);
            return full;
        }()) << base_1;
        EXPECT_EQ(Buf(st.NewPSD.begin(), st.NewPSD.begin() + 8), hex("00 00 89 00 00 00 89 00"));
        EXPECT_EQ((st.ptrNew - 8), 144u);
    }
}

TEST(Relinking, ExampleAfterRelinking) {
    pbc::State st = with_old_psd(cif::example_psd(), 1);
    ASSERT_EQ(ends([&] { pbc::update_psd(st); }), std::nullopt);
    // Every link is now a place. The menu at 0004 is 32 bytes long, so the next list is at 0008.
    // The old list with three items became 000C, 000E and 0010, chained in that order, and the
    // last one leads back to the menu. The menu's TimeOut went from FF to 14 hex, which is 20.
    Buf expected = cat({
        hex("10 01 00 01 FF FF 00 02 FF FF 00 00 00 00 00 02"),
        hex("10 01 00 02 00 00 00 04 FF FF 00 00 00 00 00 03"),
        hex("18 00 03 01 00 03 00 02 00 08 FF FF 00 08 00 08 14 81 00 00 00 08 00 0A 00 0C 00 00 "
            "00 00 00 00"),
        hex("10 01 00 04 00 04 00 0A 00 04 00 00 00 00 00 04"),
        hex("10 01 00 05 00 08 00 0C 00 04 00 00 00 00 00 05"),
        hex("10 01 00 06 00 0A 00 0E 00 04 00 00 00 00 00 06"),
        hex("10 01 00 07 00 0C 00 10 00 04 00 00 00 00 00 07"),
        hex("10 01 00 08 00 0E 00 04 00 04 00 00 00 00 00 08"),
        end_desc(),
    });
    expected.resize(2048, 0);
    EXPECT_EQ(new_data(st, 0, 2048), expected);
}

TEST(Relinking, TwoMenuExample) {
    pbc::State st = with_old_psd(cif::two_menu_psd());
    ASSERT_EQ(ends([&] { pbc::update_psd(st); }), std::nullopt);
    // Five play lists, two menus and the end descriptor, which is counted too.
    EXPECT_EQ(st.ID_COUNT, 8);
    EXPECT_EQ((st.ptrNew - 8), 128u);
    // Place of each entry (the end list at 0x0010, where ptrNew is), then prev, next, Return
    // of the play lists read there.
    const std::uint16_t places[] = {0x0000, 0x0002, 0x0004, 0x0007, 0x000A, 0x000C, 0x000E};
    // Both menus take 24 bytes, or 3 units, hence the steps from 4 to 7 and from 7 to 0x0A.
    struct PlayRow {
        int entry;
        std::uint16_t prev, next, ret;
    };
    // Entry 4 has the first menu, 0x0004, as its previous list, not the second menu at 0x0007 that
    // lies directly before it. Entry 6 closes the chain by leading back to 0x0004.
    for (const PlayRow& r : {PlayRow{0, 0xFFFF, 0x0002, 0xFFFF}, PlayRow{1, 0x0000, 0x0004, 0xFFFF},
                             PlayRow{4, 0x0004, 0x000C, 0x0004}, PlayRow{5, 0x000A, 0x000E, 0x0004},
                             PlayRow{6, 0x000C, 0x0004, 0x0004}}) {
        const std::size_t d = static_cast<std::size_t>(places[r.entry]) * 8;
        EXPECT_EQ(link(st, d + 4), r.prev) << r.entry;
        EXPECT_EQ(link(st, d + 6), r.next) << r.entry;
        EXPECT_EQ(link(st, d + 8), r.ret) << r.entry;
    }
    struct MenuRow {
        int entry;
        std::uint16_t prev, next, ret, def;
        std::uint8_t timeout;
        std::vector<std::uint16_t> slots;
    };
    // The first menu goes on to the second and defaults to the first sub play, 0x000A. The second
    // menu points to the first for everything but Return.
    for (const MenuRow& r : {MenuRow{2, 0x0002, 0x0007, 0xFFFF, 0x000A, 20, {0x000A, 0x000C}},
                             MenuRow{3, 0x0004, 0x0004, 0xFFFF, 0x0004, 30, {0x0004}}}) {
        const std::size_t d = static_cast<std::size_t>(places[r.entry]) * 8;
        EXPECT_EQ(link(st, d + 6), r.prev) << r.entry;
        EXPECT_EQ(link(st, d + 8), r.next) << r.entry;
        EXPECT_EQ(link(st, d + 10), r.ret) << r.entry;
        EXPECT_EQ(link(st, d + 12), r.def) << r.entry;
        // TimeOutOffset is expected to lead to the same place as Default.
        EXPECT_EQ(link(st, d + 14), r.def) << r.entry;
        EXPECT_EQ(st.NewPSD[8 + d + 16], r.timeout) << r.entry;
        for (std::size_t j = 0; j < r.slots.size(); ++j)
            EXPECT_EQ(link(st, d + 20 + 2 * j), r.slots[j]) << r.entry;
    }
}

// Numbers run from 2 upward and differ from each other, so a split list's pieces can be told
// apart.
std::vector<std::uint16_t> items(int n) {
    std::vector<std::uint16_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<std::uint16_t>(i + 2));
    return v;
}

Buf repeat(const Buf& d, int n) {
    Buf out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), d.begin(), d.end());
    return out;
}

// Shortens a descriptor without touching its count, so that it claims more items than it has bytes
// for.
Buf cut(Buf b, std::size_t n) {
    b.resize(n);
    return b;
}

TEST(Conversion, LimitsAndRefusals) {
    // Takes 16 bytes in the old record but leaves nothing in the new one, so it can fill the input
    // without using any output room.
    const Buf empty_list = play(9, 0xFFFF, 0xFFFF, 0xFFFF, {});
    struct Case {
        const char* name;
        Buf psd;
        std::optional<std::string> message;
        int id_count; // when it completes
    };
    // The new record has 2048 data bytes and must keep 8 for the end descriptor, so lists may
    // reach 2040 at most.
    const std::string overflow = "New PSD overflow!";
    // 127 items give 127 * 16 = 2032 bytes and fit, while 128 give 2048 and do not. A menu of 24
    // bytes with 126 items ends at exactly 2040, the last position allowed. There, even an empty
    // list or an unknown byte reports the overflow, so the room is tested before the type. 128
    // empty lists fill the old sector exactly, leaving no end descriptor to find.
    const std::vector<Case> cases = {
        {"127 items", cat({play(1, 0xFFFF, 0xFFFF, 0xFFFF, items(127)), end_desc()}), std::nullopt,
         128},
        {"128 items", cat({play(1, 0xFFFF, 0xFFFF, 0xFFFF, items(128)), end_desc()}), overflow, 0},
        {"end at 2040", cat({menu(1, {}), play(2, 0xFFFF, 0xFFFF, 0xFFFF, items(126)), end_desc()}),
         std::nullopt, 128},
        {"empty list at 2040",
         cat({menu(1, {}), play(2, 0xFFFF, 0xFFFF, 0xFFFF, items(126)), empty_list, end_desc()}),
         overflow, 0},
        {"bad byte at 2040",
         cat({menu(1, {}), play(2, 0xFFFF, 0xFFFF, 0xFFFF, items(126)), hex("00")}), overflow, 0},
        {"menu past 2040",
         cat({play(2, 0xFFFF, 0xFFFF, 0xFFFF, items(126)), menu(1, {0, 0, 0}), end_desc()}),
         overflow, 0},
        {"two menus", cat({menu(1, {}), menu(2, {}), end_desc()}), std::nullopt, 3},
        {"three menus", cat({menu(1, {}), menu(2, {}), menu(3, {}), end_desc()}), "MENU number > 2",
         0},
        {"first byte 1A", cat({hex("1A 00 00 00 00 00 00 00"), end_desc()}), pbc::kNotImg, 0},
        {"later byte 00", cat({play(1, 0xFFFF, 0xFFFF, 0xFFFF, items(1)), hex("00"), end_desc()}),
         pbc::kNotImg, 0},
        {"no end descriptor", repeat(empty_list, 128), pbc::kNotImg, 0},
        {"last list runs past the sector",
         cat({repeat(empty_list, 127), cut(play(1, 0xFFFF, 0xFFFF, 0xFFFF, items(5)), 16)}),
         pbc::kNotImg, 0},
        {"only the end", end_desc(), std::nullopt, 1},
        {"empty lists leave nothing", cat({empty_list, menu(1, {0x0000}), empty_list, end_desc()}),
         std::nullopt, 2},
    };
    for (const Case& c : cases) {
        // Guards the case table itself: an old record holds one sector of 2048 data bytes, and a
        // longer input would not test what its name says.
        ASSERT_LE(c.psd.size(), 2048u) << c.name;
        pbc::State st = with_old_psd(c.psd);
        int status = 0;
        std::optional<std::string> msg = ends([&] { pbc::update_psd(st); }, &status);
        EXPECT_EQ(msg, c.message) << c.name;
        if (msg) {
            EXPECT_EQ(status, 246) << c.name;
            // Nothing is ever written past the new record's end descriptor room.
            EXPECT_LE(st.ptrNew, 8u + 2040) << c.name;
        } else {
            // The count includes the end descriptor: 127 pieces give 128.
            EXPECT_EQ(st.ID_COUNT, c.id_count) << c.name;
            if (std::string(c.name) == "empty lists leave nothing") {
                // The menu's slot named the left-out list: it leads to the end descriptor.
                EXPECT_EQ(link(st, 20), 3) << c.name;
            }
            // ptrNew stays on the start of the end descriptor, not behind it, so the 8 bytes from
            // there must be that descriptor.
            EXPECT_EQ(new_data(st, st.ptrNew - 8, 8), end_desc()) << c.name;
        }
    }
}

// The smallest valid input: the end descriptor is entry 0 and takes new ID 1, and the search for a
// sub play returns that same entry.
TEST(Conversion, OnlyTheEndDescriptor) {
    pbc::State st = with_old_psd(end_desc());
    ASSERT_EQ(ends([&] { pbc::update_psd(st); }), std::nullopt);
    EXPECT_EQ(st.ID_COUNT, 1);
    EXPECT_EQ(st.PSD_ITEM[0].NewID, 1);
    EXPECT_EQ(st.ptrNew, 8u);
    EXPECT_EQ(pbc::find_first_sub_play(st), 0);
    Buf expected = end_desc();
    expected.resize(2048, 0);
    EXPECT_EQ(new_data(st, 0, 2048), expected);
}

// Links of the relinked PSD, by entry: prev, next, Return (play lists) or prev, next, Return,
// Default, TimeOutOffset, TimeOut (menus), as places.
struct Links {
    std::uint16_t prev, next, ret;
};

Links play_links(const pbc::State& st, int entry) {
    // Table offsets count from the start of the buffer, so the 8 bytes before the data are taken
    // off before link() adds them again.
    const std::size_t d = static_cast<std::size_t>(pbc::table_item(st, entry).offset) - 8;
    return {link(st, d + 4), link(st, d + 6), link(st, d + 8)};
}

// Gives the value a link to this entry must hold. An entry at buffer offset 40 is at data byte 32,
// so its place is 4.
std::uint16_t place(const pbc::State& st, int entry) {
    return static_cast<std::uint16_t>((pbc::table_item(st, entry).offset - 8) / 8);
}

// Gives the entry's byte offset in the data, for use with link(), where place() gives units.
std::size_t at(const pbc::State& st, int entry) {
    return static_cast<std::size_t>(pbc::table_item(st, entry).offset) - 8;
}

pbc::State relinked(const Buf& psd) {
    pbc::State st = with_old_psd(psd);
    // EXPECT is used because ASSERT cannot return from a function with a result. The state
    // therefore comes back even after a refusal, with the failure recorded.
    EXPECT_EQ(ends([&] { pbc::update_psd(st); }), std::nullopt);
    return st;
}

void expect_play(const pbc::State& st, int entry, std::uint16_t prev, std::uint16_t next,
                 std::uint16_t ret, const char* name) {
    Links l = play_links(st, entry);
    EXPECT_EQ(l.prev, prev) << name << " entry " << entry << " prev";
    EXPECT_EQ(l.next, next) << name << " entry " << entry << " next";
    EXPECT_EQ(l.ret, ret) << name << " entry " << entry << " return";
}

// Lists before the first menu form one forward chain, whatever their old links said. The first has
// no previous list, the last leads to the menu, and none has a Return.
TEST(Relinking, OpeningChain) {
    constexpr std::uint16_t N = 0xFFFF;
    // Old units: the menu of each PSD sits right after the opening lists.
    {
        // One item: entry 0 leads to the menu (entry 1).
        pbc::State st = relinked(cat(
            {play(1, N, 2, N, items(1)), menu(2, {5}), play(3, 2, N, 2, items(1)), end_desc()}));
        expect_play(st, 0, N, place(st, 1), N, "k=0");
    }
    {
        // Three items: pieces chain and the last leads to the menu.
        pbc::State st = relinked(cat(
            {play(1, N, 3, N, items(3)), menu(2, {6}), play(3, 3, N, 3, items(1)), end_desc()}));
        expect_play(st, 0, N, place(st, 1), N, "k=2");
        expect_play(st, 1, place(st, 0), place(st, 2), N, "k=2");
        expect_play(st, 2, place(st, 1), place(st, 3), N, "k=2");
        // The menu's own previous link closes the chain backward, naming the last piece and not
        // the first.
        EXPECT_EQ(link(st, at(st, 3) + 6), place(st, 2));
    }
    {
        // Two play lists before the menu: both are the opening chain, no ID link survives.
        pbc::State st = relinked(cat({play(1, N, 2, N, items(1)), play(2, 0, 5, 7, items(2)),
                                      menu(3, {8}), play(4, 5, N, 5, items(1)), end_desc()}));
        expect_play(st, 0, N, place(st, 1), N, "two lists");
        expect_play(st, 1, place(st, 0), place(st, 2), N, "two lists");
        expect_play(st, 2, place(st, 1), place(st, 3), N, "two lists");
        EXPECT_EQ(link(st, at(st, 3) + 6), place(st, 2));
    }
    {
        // No menu at all: the chain ends at the end descriptor.
        pbc::State st =
            relinked(cat({play(1, N, 3, N, items(2)), play(2, 0, N, 0, items(1)), end_desc()}));
        expect_play(st, 0, N, place(st, 1), N, "no menu");
        expect_play(st, 1, place(st, 0), place(st, 2), N, "no menu");
        expect_play(st, 2, place(st, 1), place(st, 3), N, "no menu");
        // Without a menu both finders return 3, the end descriptor's entry, so every list counts
        // as part of the opening chain.
        EXPECT_EQ(pbc::find_first_m(st), 3);
        EXPECT_EQ(pbc::find_first_sub_play(st), 3);
    }
}

// Lists after the first menu form a ring through it: the first has it as previous and the last as
// next. Return is different, as it follows the old link's own target.
TEST(Relinking, SubPlayChains) {
    constexpr std::uint16_t N = 0xFFFF;
    {
        // One sub play: prev and next are the menu; Return to the menu.
        pbc::State st = relinked(cat({menu(1, {3}), play(2, N, N, 0, items(1)), end_desc()}));
        expect_play(st, 1, place(st, 0), place(st, 0), place(st, 0), "one");
    }
    {
        // Two sub plays; the second returned to no list and to the old end descriptor.
        pbc::State st = relinked(cat(
            {menu(1, {3, 5}), play(2, N, N, 0, items(1)), play(3, N, N, 7, items(1)), end_desc()}));
        expect_play(st, 1, place(st, 0), place(st, 2), place(st, 0), "two");
        // Old unit 7 was the end descriptor, as the menu takes 3 units and each list 2, so the
        // Return moves to the end's new place.
        expect_play(st, 2, place(st, 1), place(st, 0), place(st, 3), "two");
    }
    {
        // A second menu between sub plays is stepped over; a split list is two links.
        // Old units: M1 0, S1 3, M2 5, S2 8 (two items), end 11.
        pbc::State st = relinked(cat({menu(1, {3, 8}, 0), play(2, N, N, 0, items(1)),
                                      menu(3, {0}, 5), play(4, N, N, 5, items(2)), end_desc()}));
        // Entries: 0 M1, 1 S1, 2 M2, 3 S2a, 4 S2b, 5 end.
        expect_play(st, 1, place(st, 0), place(st, 3), place(st, 0), "between");
        // The Return goes to the second menu, because the old link named unit 5, and both pieces
        // of the split list inherit it.
        expect_play(st, 3, place(st, 1), place(st, 4), place(st, 2), "between");
        expect_play(st, 4, place(st, 3), place(st, 0), place(st, 2), "between");
        const std::size_t m1 = at(st, 0), m2 = at(st, 2);
        EXPECT_EQ(link(st, m1 + 6), 0xFFFF); // opens the PSD: nothing before it
        EXPECT_EQ(link(st, m1 + 8), place(st, 2));
        EXPECT_EQ(link(st, m1 + 12), place(st, 1));
        EXPECT_EQ(st.NewPSD[8 + m1 + 16], 0); // TimeOut 0 stays
        EXPECT_EQ(st.NewPSD[8 + m2 + 16], 5); // TimeOut 5 stays
        EXPECT_EQ(link(st, m1 + 20), place(st, 1));
        // Old unit 8 was a list that is now two entries, and a slot for it leads to the first
        // piece.
        EXPECT_EQ(link(st, m1 + 22), place(st, 3));
        for (std::size_t f : {6u, 8u, 12u, 14u})
            EXPECT_EQ(link(st, m2 + f), place(st, 0)) << f;
        EXPECT_EQ(link(st, m2 + 10), 0xFFFF);
    }
}

TEST(Relinking, SingleMenuBeforeTheEndAndUnknownTargets) {
    constexpr std::uint16_t N = 0xFFFF;
    // Slots: a list the PSD holds (unit 0), a unit with no list (1), no link, the end.
    pbc::State st = relinked(cat({play(1, N, 2, N, items(1)), menu(2, {0, 1, N, 5}), end_desc()}));
    // Entries: 0 play, 1 menu, 2 end.
    const std::size_t m = at(st, 1);
    const std::uint16_t end = place(st, 2);
    EXPECT_EQ(link(st, m + 6), place(st, 0));
    // With no second menu and no sub play there is nothing to go on to, so next, Default and
    // TimeOutOffset all fall back to the end descriptor.
    EXPECT_EQ(link(st, m + 8), end);
    EXPECT_EQ(link(st, m + 12), end);
    EXPECT_EQ(link(st, m + 14), end);
    // The builder's default of 0xFF is replaced by 20, unlike the 0 and 5 kept in the test above.
    EXPECT_EQ(st.NewPSD[8 + m + 16], 20);
    EXPECT_EQ(link(st, m + 20), place(st, 0));
    // None of these slots names the start of a list, so a viewer's choice ends the playback
    // instead of following a stale unit.
    for (std::size_t j = 1; j < 4; ++j)
        EXPECT_EQ(link(st, m + 20 + 2 * j), end) << j;
}

TEST(Relinking, TableWithoutSubPlayLeavesItAlone) {
    // update_sub_play on a table whose play lists all precede the menus writes nothing.
    pbc::State st =
        relinked(cat({play(1, 0xFFFF, 2, 0xFFFF, items(1)), menu(2, {}), menu(3, {}), end_desc()}));
    // The whole buffer is kept, not just the data, so a stray write into the first 8 bytes would
    // show as well.
    const Buf before(st.NewPSD.begin(), st.NewPSD.end());
    pbc::update_sub_play(st);
    EXPECT_EQ(Buf(st.NewPSD.begin(), st.NewPSD.end()), before);
    // Entry 3 is the end descriptor. First and last being equal there means an empty range, which
    // must not be taken for a single sub play.
    EXPECT_EQ(pbc::find_first_sub_play(st), 3);
    EXPECT_EQ(pbc::find_last_sub_play(st), 3);
}

} // namespace
