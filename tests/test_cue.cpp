// Cue sheets as people have them, and the ways a cue sheet is refused.
#include <gtest/gtest.h>

#include "harness.h"
#include "image/cue.h"
#include "image/disc.h"
#include "image/sector_codec.h"

namespace {

TEST(CueSheet, FormsPeopleHave) {
    // A byte-order mark, CRLF line ends, a quoted name with blanks, the commands that carry
    // no layout, two files, gaps and an audio track.
    const std::string text = "\xEF\xBB\xBFREM made by hand\r\n"
                             "CATALOG 0000000000000\r\n"
                             "TITLE \"Holiday 1998\"\r\n"
                             "PERFORMER \"Us\"\r\n"
                             "FILE \"disc one.bin\" BINARY\r\n"
                             "  TRACK 01 MODE2/2352\r\n"
                             "    FLAGS DCP\r\n"
                             "    INDEX 01 00:00:00\r\n"
                             "  TRACK 02 MODE2/2352\r\n"
                             "    SONGWRITER \"x\"\r\n"
                             "    INDEX 00 00:05:33\r\n"
                             "    INDEX 01 00:07:33\r\n"
                             "    INDEX 02 00:09:00\r\n"
                             "    POSTGAP 00:00:10\r\n"
                             "file two.bin binary\r\n"
                             "  track 03 audio\r\n"
                             "    pregap 00:02:00\r\n"
                             "    index 01 00:00:00\r\n";
    pbc::CueError err;
    auto sheet = pbc::parse_cue(text, "/discs/", err);
    ASSERT_TRUE(sheet) << err.line << ": " << err.what;
    ASSERT_EQ(sheet->files.size(), 2u);
    EXPECT_EQ(sheet->files[0].name, "disc one.bin");
    EXPECT_EQ(sheet->files[0].path, "/discs/disc one.bin");
    EXPECT_EQ(sheet->files[1].path, "/discs/two.bin");
    ASSERT_EQ(sheet->tracks.size(), 3u);
    const pbc::CueTrack& t2 = sheet->tracks[1];
    EXPECT_EQ(t2.number, 2);
    EXPECT_EQ(t2.file, 0u);
    EXPECT_EQ(t2.index0, 5 * 75 + 33);
    EXPECT_EQ(t2.index1, 7 * 75 + 33);
    EXPECT_EQ(t2.index1_line, 12);
    EXPECT_EQ(t2.postgap, 10);
    const pbc::CueTrack& t3 = sheet->tracks[2];
    EXPECT_EQ(t3.mode, pbc::TrackMode::Audio);
    EXPECT_EQ(t3.file, 1u);
    EXPECT_EQ(t3.pregap, 150);
    EXPECT_FALSE(t3.index0);
}

TEST(CueSheet, EveryKindOfLineEnd) {
    // The same sheet with LF, CRLF and lone CR (old Mac files) line ends, and with all three
    // mixed; a blank line in the middle still counts.
    struct Case {
        const char* what;
        std::string text;
    };
    auto joined = [](const std::string& eol) {
        std::string s;
        for (const char* l :
             {"REM x", "FILE \"a b.bin\" BINARY", "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00",
              "", "  TRACK 02 MODE2/2352", "    INDEX 01 00:09:00"})
            s += std::string(l) + eol;
        return s;
    };
    for (const Case& c : {
             Case{"LF", joined("\n")},
             Case{"CRLF", joined("\r\n")},
             Case{"CR", joined("\r")},
             Case{"CR, last line unended", joined("\r").substr(0, joined("\r").size() - 1)},
             Case{"mixed", "REM x\rFILE \"a b.bin\" BINARY\r\n  TRACK 01 MODE2/2352\n"
                           "    INDEX 01 00:00:00\r\r\n  TRACK 02 MODE2/2352\r"
                           "    INDEX 01 00:09:00\n"},
         }) {
        pbc::CueError err;
        const auto sheet = pbc::parse_cue(c.text, "", err);
        ASSERT_TRUE(sheet) << c.what << ": " << err.line << ": " << err.what;
        ASSERT_EQ(sheet->files.size(), 1u) << c.what;
        EXPECT_EQ(sheet->files[0].name, "a b.bin") << c.what;
        EXPECT_EQ(sheet->files[0].line, 2) << c.what;
        ASSERT_EQ(sheet->tracks.size(), 2u) << c.what;
        EXPECT_EQ(sheet->tracks[1].line, 6) << c.what;
        EXPECT_EQ(sheet->tracks[1].index1, 9 * 75) << c.what;
        EXPECT_EQ(sheet->tracks[1].index1_line, 7) << c.what;
    }
}

TEST(CueSheet, RefusalsCountLinesOfEveryEnd) {
    // CRLF is one line end; CR CR LF and LF CR are two.
    struct Case {
        std::string text;
        int line;
    };
    const std::string head =
        "FILE \"a.bin\" BINARY\r  TRACK 01 MODE2/2352\r    INDEX 01 00:00:00\r";
    for (const Case& c : {
             Case{head + "  WIBBLE 3\r", 4},
             Case{head + "\r\r  WIBBLE 3", 6},
             Case{"REM a\r\n\r\nWIBBLE 3\r\n", 3},
             Case{"REM a\r\r\nWIBBLE 3", 3},
             Case{"REM a\n\rWIBBLE 3", 3},
             Case{"REM a\rFILE a.bin\r", 2},
         }) {
        pbc::CueError err;
        EXPECT_FALSE(pbc::parse_cue(c.text, "", err)) << c.text;
        EXPECT_EQ(err.line, c.line) << c.text << ": " << err.what;
    }
}

TEST(CueSheet, RefusalsNameTheLine) {
    struct Case {
        std::string text;
        int line;
        std::string what; // a part of the message
    };
    const std::string head =
        "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (const Case& c : {
             Case{"FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n", 2, "MODE2/2352"},
             Case{"FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2048\n", 2,
                  "only MODE2/2352, MODE2/2336"},
             Case{"FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n", 2, "is MODE2/2352 or MODE2/2336"},
             Case{"FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 "
                  "MODE2/2336\n",
                  4, "another size"},
             Case{"REM nothing\n", 0, "no TRACK"},
             Case{"", 0, "no TRACK"},
             Case{head + "  TRACK 03 MODE2/2352\n", 4, "out of order"},
             Case{head + "  TRACK 01 MODE2/2352\n", 4, "out of order"},
             Case{"  TRACK 01 MODE2/2352\n", 1, "before any FILE"},
             Case{"FILE \"a.bin\" WAVE\n", 1, "BINARY"},
             Case{"FILE \"a.bin BINARY\n", 1, "quote"},
             Case{head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:60:00\n", 5, "INDEX"},
             Case{head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:01:75\n", 5, "INDEX"},
             Case{head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n", 5, "starts before"},
             Case{head + "  TRACK 02 MODE2/2352\n    INDEX 00 00:09:00\n    INDEX 01 00:08:00\n", 6,
                  "before INDEX 00"},
             Case{head + "  TRACK 02 MODE2/2352\n", 4, "no INDEX 01"},
             Case{head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:09:00\n    PREGAP 00:02:00\n", 6,
                  "PREGAP after"},
             Case{head + "  WIBBLE 3\n", 4, "unknown command WIBBLE"},
             Case{head + "  REM \x01\x02\x03\n", 4, "not a text file"},
             Case{std::string("FILE \"a.bin\" BINARY\n\0\0\0", 23), 2, "not a text file"},
             Case{"FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n", 2, "no TRACK"},
             // The other side of each limit that EachLimitIsTakenUpToIt reaches.
             Case{head + "  REM a\x1F\n", 4, "not a text file"},
             Case{"FILE \"a.bin\" BINARY\n  TRACK 00 MODE2/2352\n", 2, "from 01 to 99"},
             Case{head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:09:00\n    INDEX 02 00:08:74\n", 6,
                  "INDEX 02 lies before INDEX 01"},
             Case{head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:09:00\n    INDEX 00 00:09:00\n", 6,
                  "INDEX 00 out of order"},
             Case{head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:09:00\n    INDEX 01 00:09:01\n", 6,
                  "a second INDEX 01"},
             Case{head + "  TRACK 02 MODE2/2352\n    POSTGAP 00:02:00\n", 5,
                  "POSTGAP before INDEX 01"},
             Case{head + "  TRACK 02 AUDIO\n    INDEX 01 00:09:00\n    POSTGAP 00:02:75\n", 6,
                  "POSTGAP needs a time"},
         }) {
        pbc::CueError err;
        EXPECT_FALSE(pbc::parse_cue(c.text, "", err)) << c.text;
        EXPECT_EQ(err.line, c.line) << c.text << err.what;
        EXPECT_NE(err.what.find(c.what), std::string::npos) << c.text << err.what;
    }
}

// A cue sheet read from its file: what refuses it is given back with the status and the
// message that the run ends with, and the names of its BIN files come only from a sheet that
// can be read.
TEST(CueSheet, ReadFromItsFileOrGivenBackRefused) {
    const std::string sheet =
        "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // The sheet, made `size` bytes long with blank lines.
    const auto padded = [&](std::size_t size) {
        std::string s = sheet;
        s.resize(size, '\n');
        return s;
    };
    struct Case {
        const char* what;
        std::string text;
        int status;          // -1: read
        std::string message; // after the sheet's path
        bool opened = true;
    };
    const std::vector<Case> cases = {
        {"a sheet", sheet, -1, ""},
        {"a sheet of 1 MiB", padded(1 << 20), -1, ""},
        {"a sheet a byte larger", padded((1 << 20) + 1), 246,
         ": larger than 1 MiB: not a cue sheet"},
        {"a sheet without a track", "REM nothing\n", 246, ": no TRACK: not a cue sheet of a disc"},
        {"a line that is no command", sheet + "  WIBBLE 3\n", 246, ":4: unknown command WIBBLE"},
        {"a sheet that cannot be read", sheet, 255, "", false},
    };
    for (const Case& c : cases) {
        harness::TempDir dir;
        const std::string path = dir.file("d.cue");
        harness::write_file(path, cif::Buf(c.text.begin(), c.text.end()));
        pbc::File cue;
        if (c.opened) {
            ASSERT_TRUE(pbc::file_open_read(cue, path)) << c.what;
        }
        const pbc::Result<pbc::CueSheet> read = pbc::read_cue_sheet(cue, path);
        const std::vector<std::string> named =
            pbc::files_named_by_image(pbc::ImageKind::Cue, cue, path);
        pbc::file_close(cue);
        if (c.status < 0) {
            ASSERT_TRUE(read.ok()) << c.what << ": " << read.failure().message;
            ASSERT_EQ(read.value().files.size(), 1u) << c.what;
            EXPECT_EQ(read.value().files[0].path, dir.file("a.bin")) << c.what;
            EXPECT_EQ(named, std::vector<std::string>{dir.file("a.bin")}) << c.what;
            continue;
        }
        ASSERT_FALSE(read.ok()) << c.what;
        EXPECT_EQ(read.failure().status, c.status) << c.what;
        EXPECT_EQ(read.failure().message,
                  c.status == 255 ? "Can't read file: " + path : path + c.message)
            << c.what;
        EXPECT_TRUE(named.empty()) << c.what;
    }
}

// Each limit of the refusals above, taken where it still holds: the last second and frame,
// a track that starts one sector after the one before it, INDEX 00 and INDEX 02 at INDEX 01,
// a POSTGAP after INDEX 01, and tabs, DEL and UTF-8 in a line of text.
TEST(CueSheet, EachLimitIsTakenUpToIt) {
    struct Case {
        std::string lines; // of track 02, after track 01 at 00:00:00
        std::int64_t index1, postgap;
    };
    const std::string head =
        "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 ";
    for (const Case& c : {
             Case{"MODE2/2352\n    INDEX 01 00:59:74\n", 59 * 75 + 74, 0},
             Case{"MODE2/2352\n    INDEX 01 00:00:01\n", 1, 0},
             Case{"MODE2/2352\n    INDEX 00 00:09:00\n    INDEX 01 00:09:00\n", 675, 0},
             Case{"MODE2/2352\n    INDEX 01 00:09:00\n    INDEX 02 00:09:00\n", 675, 0},
             Case{"AUDIO\n    INDEX 01 00:09:00\n    POSTGAP 00:02:74\n", 675, 2 * 75 + 74},
             Case{"MODE2/2352\n  REM \t\x20\x7F\xC3\xA9\n    INDEX 01 00:09:00\n", 675, 0},
         }) {
        pbc::CueError err;
        const auto sheet = pbc::parse_cue(head + c.lines, "", err);
        ASSERT_TRUE(sheet) << c.lines << ": " << err.line << ": " << err.what;
        ASSERT_EQ(sheet->tracks.size(), 2u) << c.lines;
        EXPECT_EQ(sheet->tracks[1].index1, c.index1) << c.lines;
        EXPECT_EQ(sheet->tracks[1].postgap, c.postgap) << c.lines;
    }
}

TEST(CueSheet, WhatLooksLikeOne) {
    EXPECT_TRUE(pbc::looks_like_cue("FILE \"a.bin\" BINARY"));
    EXPECT_TRUE(pbc::looks_like_cue("\xEF\xBB\xBF\r\n  REM x"));
    EXPECT_TRUE(pbc::looks_like_cue("catalog 123"));
    EXPECT_FALSE(pbc::looks_like_cue("RIFF"));
    EXPECT_FALSE(pbc::looks_like_cue(std::string("\0\xFF\xFF", 3)));
    EXPECT_FALSE(pbc::looks_like_cue("FILENAME x"));
}

TEST(SectorHeader, AddressesInBcd) {
    using A = std::array<std::uint8_t, 3>;
    EXPECT_EQ(pbc::address_msf(150), (A{0x00, 0x02, 0x00}));
    EXPECT_EQ(pbc::address_msf(708), (A{0x00, 0x09, 0x33}));
    EXPECT_EQ(pbc::address_msf(4500 * 79 + 75 * 59 + 74), (A{0x79, 0x59, 0x74}));
    EXPECT_EQ(pbc::address_msf(pbc::kAddressLimit - 1), (A{0x99, 0x59, 0x74}));
    EXPECT_THROW(pbc::address_msf(pbc::kAddressLimit), std::out_of_range);

    std::array<std::uint8_t, pbc::kRawSectorSize> raw{};
    pbc::put_sync_header(raw, 708);
    EXPECT_TRUE(pbc::has_sync_header(raw, 708));
    EXPECT_FALSE(pbc::has_sync_header(raw, 709));
    raw[15] = 1;
    EXPECT_FALSE(pbc::has_sync_header(raw, 708));
    raw[15] = 2;
    raw[5] = 0xFE;
    EXPECT_FALSE(pbc::has_sync_header(raw, 708));
}

} // namespace
