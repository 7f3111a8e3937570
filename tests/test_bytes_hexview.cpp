/*
 * Checks the bounds-checked byte accessors, then the hex dump in its two forms, on the console and
 * in a log file. The dump tests go through two helpers that return the text written, so they
 * compare plain strings, lengths and positions. Both forms share the hex part of a line and differ
 * in where the characters begin: the screen fixes their column, the log lets them follow the last
 * byte.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "cif_builder.h"
#include "common/bytes.h"
#include "diag/hexview.h"
#include "harness.h"

namespace {

using cif::Buf;

TEST(Bytes, ReadAndWriteBothOrdersWithinBounds) {
    Buf b = cif::hex("01 02 03 04 05");
    EXPECT_EQ(pbc::get_le16(b, 0), 0x0201);
    EXPECT_EQ(pbc::get_be16(b, 0), 0x0102);
    EXPECT_EQ(pbc::get_le32(b, 1), 0x05040302u);
    EXPECT_EQ(pbc::get_be32(b, 1), 0x02030405u);
    EXPECT_EQ(pbc::get_le32s(cif::hex("FF FF FF FF"), 0), -1);
    pbc::put_be16(b, 3, 0xABCD);
    EXPECT_EQ(b, cif::hex("01 02 03 AB CD"));
    // The four bytes land at offsets 0 to 3, so the AB just stored is replaced and the CD at
    // offset 4 must survive.
    pbc::put_le32(b, 0, 0x11223344);
    EXPECT_EQ(b, cif::hex("44 33 22 11 CD"));
    EXPECT_THROW(pbc::get_le16(b, 4), std::out_of_range);
    EXPECT_THROW(pbc::get_be32(b, 2), std::out_of_range);
    EXPECT_THROW(pbc::put_le16(b, 5, 0), std::out_of_range);
    EXPECT_THROW(pbc::fill_bytes(b, 3, 3, 0), std::out_of_range);
    // Adding the width 2 to this offset would wrap round to 1, so a bounds check by plain addition
    // would let it through.
    EXPECT_THROW(pbc::get_le16(b, SIZE_MAX), std::out_of_range);
}

std::string screen(const Buf& block, int n, bool tty) {
    harness::Capture cap(tty);
    pbc::viewbin(cap.con, block, n);
    return cap.text();
}

std::string logged(const Buf& block, int n) {
    harness::TempDir dir;
    pbc::File f;
    EXPECT_TRUE(pbc::file_create(f, dir.file("log")));
    EXPECT_TRUE(pbc::dumplog(f, block, n));
    pbc::file_close(f);
    Buf b = harness::read_file(dir.file("log"));
    return std::string(b.begin(), b.end());
}

Buf info_head() {
    return cif::hex("00 00 89 00 00 00 89 00 56 49 44 45 4F 5F 43 44");
}

TEST(HexView, LogLineOfAStampedInfoRecord) {
    EXPECT_EQ(logged(info_head(), 16),
              "000000: 00 00 89 00 00 00 89 00-56 49 44 45 4F 5F 43 44   ........VIDEO_CD\n");
}

TEST(HexView, ScreenPlacesCharactersAtColumn58) {
    const std::string hexpart = "000000: 00 00 89 00 00 00 89 00-56 49 44 45 4F 5F 43 44 ";
    ASSERT_EQ(hexpart.size(), 56u);
    // Redirected: blanks up to column 57, characters from column 58.
    EXPECT_EQ(screen(info_head(), 16, false), hexpart + " ........VIDEO_CD\n");
    // On a terminal the cursor is moved there; column 57 is never written.
    EXPECT_EQ(screen(info_head(), 16, true), hexpart + "\x1b[58G........VIDEO_CD\n");
}

TEST(HexView, OffsetsAreLowerCaseAndBytesUpperCase) {
    Buf block(256);
    for (std::size_t i = 0; i < 256; ++i)
        block[i] = static_cast<std::uint8_t>(i);
    std::string out = screen(block, 256, false);
    // A full screen line is 8 characters of offset, 48 of hex, 1 blank, 16 characters and the
    // newline, 74 in all.
    ASSERT_EQ(out.size(), 16u * 74);
    EXPECT_EQ(out.substr(15 * 74, 74),
              "0000f0: F0 F1 F2 F3 F4 F5 F6 F7-F8 F9 FA FB FC FD FE FF  ................\n");
    EXPECT_EQ(out.substr(2 * 74, 74),
              "000020: 20 21 22 23 24 25 26 27-28 29 2A 2B 2C 2D 2E 2F   !\"#$%&'()*+,-./\n");
    EXPECT_EQ(out.substr(7 * 74 + 57, 17), "pqrstuvwxyz{|}~.\n");
    EXPECT_EQ(screen(block, 64, false).size(), 4u * 74);
}

TEST(HexView, PartialLines) {
    Buf block = cif::hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F");
    struct Case {
        int n;
        std::string log;
    };
    // With 1 or 7 bytes one blank follows the last byte's own; with 8 or 15 there are two. A zero
    // or negative count writes nothing.
    for (const Case& c : {
             Case{1, "000000: 41  A\n"},
             Case{7, "000000: 41 42 43 44 45 46 47  ABCDEFG\n"},
             Case{8, "000000: 41 42 43 44 45 46 47-48   ABCDEFGH\n"},
             Case{15, "000000: 41 42 43 44 45 46 47-48 49 4A 4B 4C 4D 4E 4F   ABCDEFGHIJKLMNO\n"},
             Case{0, ""},
             Case{-5, ""},
         }) {
        EXPECT_EQ(logged(block, c.n), c.log) << c.n;
    }
    // On the screen the characters of a partial line still start at column 58.
    std::string line = screen(block, 8, false);
    EXPECT_EQ(line.find("ABCDEFGH"), 57u);
    EXPECT_EQ(line.substr(0, 32), "000000: 41 42 43 44 45 46 47-48 ");
}

TEST(HexView, FullRecordDumpLayout) {
    Buf rec = cif::record(Buf(2048, 0), cif::hex("00 00 89 00 00 00 89 00"));
    std::string log = logged(rec, 2056);
    // 2056 bytes make 128 full lines and 8 bytes over. A full log line has one blank more than on
    // the screen, so 75 characters; the last has 8 + 24 + 2 + 8 + 1 = 43.
    ASSERT_EQ(log.size(), 128u * 75 + 43);
    EXPECT_EQ(log.substr(127 * 75, 7), "0007f0:");
    EXPECT_EQ(log.substr(128 * 75), "000800: 00 00 00 00 00 00 00-00   ........\n");
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

} // namespace
