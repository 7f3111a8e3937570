// cdrdao TOC files: how their statements lay out the disc, the ways one is refused, and the
// disc that vcdxbuild writes as a TOC read, mended and undone as its BIN/CUE is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "cif_builder.h"
#include "harness.h"
#include "image/cue.h"
#include "image/sector_codec.h"
#include "image/track_map.h"
#include "platform/file.h"

namespace {

using cif::Buf;
constexpr std::int64_t kRaw = 2352;

Buf bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The map of the TOC `text` written as DIR/d.toc, over files whose sizes `sizes` gives by
// name (a name it leaves out is missing); `asked` collects the names whose size was asked.
struct Mapped {
    pbc::Result<pbc::TrackMap> map;
    std::vector<std::string> asked;
};

Mapped map_text(const harness::TempDir& dir, const std::string& text,
                const std::map<std::string, std::int64_t>& sizes) {
    const std::string toc = dir.file("d.toc");
    harness::write_file(toc, bytes_of(text));
    pbc::File f;
    EXPECT_TRUE(pbc::file_open_read(f, toc));
    std::vector<std::string> asked;
    const pbc::SizeOf size_of = [&](const std::string& path) -> std::int64_t {
        const std::string name = path.substr(dir.path.size() + 1);
        asked.push_back(name);
        const auto it = sizes.find(name);
        return it == sizes.end() ? -1 : it->second;
    };
    Mapped m{pbc::map_toc(f, toc, size_of), {}};
    m.asked = asked;
    pbc::file_close(f);
    return m;
}

TEST(Toc, StatementsLayOutTheDisc) {
    // Track 1 behind a header of 1000 bytes; track 2 with a PREGAP, data in bytes, ZERO
    // data and more of the same file; track 3 with a stored pregap that START ends; an audio
    // track of silence and samples; a track of sectors with sub-channel data. Comments,
    // CD-TEXT (a brace and // in its strings), flags and ISRC carry nothing of the layout.
    const std::string text = "// hand-written\n"                                // 1
                             "CD_ROM_XA\n"                                      // 2
                             "CATALOG \"0000000000000\"\n"                      // 3
                             "CD_TEXT {\n"                                      // 4
                             "  LANGUAGE_MAP { 0 : EN }\n"                      // 5
                             "  LANGUAGE 0 { TITLE \"A { brace // kept\" }\n"   // 6
                             "}\n"                                              // 7
                             "TRACK MODE2_RAW\n"                                // 8
                             "  NO COPY\n"                                      // 9
                             "  DATAFILE \"a.img\" #1000 // 300 sectors\n"      // 10
                             "TRACK MODE2_RAW\r\n"                              // 11
                             "  PREGAP 00:02:00\r\n"                            // 12
                             "  DATAFILE \"b.img\" 94080\r\n"                   // 13
                             "  ZERO 00:00:05\r\n"                              // 14
                             "  DATAFILE \"b.img\" # 94080 00:00:20\r\n"        // 15
                             "  INDEX 00:00:10\r\n"                             // 16
                             "TRACK MODE2_RAW\n"                                // 17
                             "  DATAFILE \"c.img\" 00:00:10\n"                  // 18
                             "  START\n"                                        // 19
                             "  DATAFILE \"c.img\" #23520\n"                    // 20
                             "TRACK AUDIO\n"                                    // 21
                             "  ISRC \"DEXXX9800001\" TWO_CHANNEL_AUDIO COPY\n" // 22
                             "  SILENCE 00:02:00\n"                             // 23
                             "  START 00:02:00\n"                               // 24
                             "  FILE \"song.raw\" 588 17640\n"                  // 25
                             "TRACK MODE2_RAW RW_RAW\n"                         // 26
                             "  ZERO MODE2_RAW 4896\n"                          // 27
                             "  START\n"                                        // 28
                             "  DATAFILE \"d.img\"\n";                          // 29
    harness::TempDir dir;
    const Mapped m = map_text(dir, text,
                              {{"a.img", 1000 + 300 * kRaw},
                               {"b.img", 60 * kRaw},
                               {"c.img", 50 * kRaw},
                               {"song.raw", 40 * kRaw},
                               {"d.img", 20 * 2448}});
    ASSERT_TRUE(m.map.ok()) << m.map.failure().message;
    const pbc::TrackMap& map = m.map.value();
    EXPECT_EQ(m.asked, (std::vector<std::string>{"a.img", "b.img", "c.img", "song.raw", "d.img"}));
    ASSERT_EQ(map.files.size(), 5u);
    EXPECT_EQ(map.files[1].name, "b.img");
    EXPECT_EQ(map.files[1].path, dir.file("b.img"));
    EXPECT_EQ(map.files[1].line, 13);
    EXPECT_EQ(map.start_term, "its START");

    using L = pbc::SectorLayout;
    using T = pbc::TrackType;
    struct Want {
        int number;
        T type;
        std::int64_t start, length;
        std::size_t file;
        std::int64_t offset, held;
        L layout;
        int line, start_line;
    };
    const std::vector<Want> want = {
        {1, T::Mode2, 150, 300, 0, 1000, 300, L::Raw, 8, 0},
        {2, T::Mode2, 600, 65, 1, 0, 40, L::Raw, 11, 12},
        {3, T::Mode2, 675, 40, 2, 23520, 40, L::Raw, 17, 19},
        {4, T::Audio, 865, 30, 3, 2352, 30, L::Raw, 21, 24},
        {5, T::Mode2, 897, 20, 4, 0, 20, L::RawSub, 26, 28},
    };
    ASSERT_EQ(map.tracks.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const pbc::MapTrack& t = map.tracks[i];
        const Want& w = want[i];
        EXPECT_EQ(t.number, w.number);
        EXPECT_EQ(t.type, w.type) << w.number;
        EXPECT_EQ(t.start, w.start) << w.number;
        EXPECT_EQ(t.length, w.length) << w.number;
        EXPECT_EQ(t.file, w.file) << w.number;
        EXPECT_EQ(t.offset, w.offset) << w.number;
        EXPECT_EQ(t.held, w.held) << w.number;
        EXPECT_EQ(t.layout, w.layout) << w.number;
        EXPECT_EQ(t.line, w.line) << w.number;
        EXPECT_EQ(t.start_line, w.start_line) << w.number;
    }
    // The stored Mode 2 runs: the two parts of b.img apart (ZERO lies between them on the
    // disc), c.img's pregap and data as one.
    struct Span {
        std::size_t file;
        std::int64_t offset, address, sectors;
        L layout;
    };
    const std::vector<Span> spans = {{0, 1000, 150, 300, L::Raw},
                                     {1, 0, 600, 40, L::Raw},
                                     {1, 94080, 645, 20, L::Raw},
                                     {2, 0, 665, 50, L::Raw},
                                     {4, 0, 897, 20, L::RawSub}};
    ASSERT_EQ(map.spans.size(), spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(map.spans[i].file, spans[i].file) << i;
        EXPECT_EQ(map.spans[i].offset, spans[i].offset) << i;
        EXPECT_EQ(map.spans[i].address, spans[i].address) << i;
        EXPECT_EQ(map.spans[i].sectors, spans[i].sectors) << i;
        EXPECT_EQ(map.spans[i].layout, spans[i].layout) << i;
    }
}

TEST(Toc, TrackOneReadsOnIntoTheSameFile) {
    // One data file for the whole disc, as a disc read in one piece is written: track 1's
    // records may run on into what follows it in the file and on the disc, and not past
    // ZERO data.
    const std::string head = "CD_ROM_XA\nTRACK MODE2\nDATAFILE \"disc.img\" 00:00:10\n";
    const std::int64_t b = 2336;
    struct Case {
        const char* what;
        std::string rest;
        std::int64_t held;
    };
    const std::vector<Case> cases = {
        {"the next track right behind", "TRACK MODE2\nDATAFILE \"disc.img\" #23360\n", 50},
        {"ZERO between", "TRACK MODE2\nZERO 00:00:01\nDATAFILE \"disc.img\" #23360\n", 10},
        {"another place of the file", "TRACK MODE2\nDATAFILE \"disc.img\" #0\n", 10},
        {"a track of another size", "TRACK MODE2_RAW\nDATAFILE \"disc.img\" #23360 00:00:01\n", 10},
    };
    for (const Case& c : cases) {
        harness::TempDir dir;
        const Mapped m = map_text(dir, head + c.rest, {{"disc.img", 50 * b}});
        ASSERT_TRUE(m.map.ok()) << c.what << ": " << m.map.failure().message;
        EXPECT_EQ(m.map.value().tracks.front().held, c.held) << c.what;
        EXPECT_EQ(m.map.value().files.size(), 1u) << c.what;
    }
}

TEST(Toc, HostileTextsAreRefusedByLine) {
    struct Case {
        std::string text;
        std::string message; // after "DIR/d.toc"; a whole message for status 255
        int status = 246;
    };
    const std::string xa = "CD_ROM_XA\n";
    const std::string t1 = xa + "TRACK MODE2_RAW\nDATAFILE \"a.img\"\n"; // lines 1-3
    const std::string over = " bytes long, too short for ";
    std::string hundred = xa;
    for (int i = 0; i < 100; ++i)
        hundred += "TRACK MODE2_RAW\nDATAFILE \"a.img\"\n";
    const std::vector<Case> cases = {
        {xa + "TRACK MODE1_RAW\nDATAFILE \"a.img\"\n",
         ":2: track 1 is MODE1_RAW: a Video CD's track 1 is MODE2_RAW or MODE2"},
        {"TRACK AUDIO\nFILE \"a.img\" 0\n",
         ":1: track 1 is AUDIO: a Video CD's track 1 is MODE2_RAW or MODE2"},
        {t1 + "FLAGS DCP\n", ":4: unknown keyword FLAGS"},
        {xa + "track MODE2_RAW\n", ":2: unknown keyword track"},
        {xa + "DATAFILE \"a.img\"\n", ":2: DATAFILE before any TRACK"},
        {t1 + "CD_ROM_XA\n", ":4: CD_ROM_XA after the first TRACK: it belongs to the header"},
        {xa + "TRACK MODE2_RAW\nDATAFILE \"a.img\n", ":3: a quote is not closed"},
        {xa + "// made\x01\n" + t1, ":2: not a text file (a TOC file holds only text)"},
        {xa, ": no TRACK: not a TOC file of a disc"},
        {xa + "TRACK\n", ":2: TRACK needs a mode: AUDIO, MODE1, MODE1_RAW, MODE2, MODE2_RAW, "
                         "MODE2_FORM1, MODE2_FORM2 or MODE2_FORM_MIX"},
        {xa + "TRACK MODE2_RAW\nTRACK MODE2_RAW\nDATAFILE \"a.img\"\n",
         ":2: track 1 has no DATAFILE, FILE, ZERO or SILENCE"},
        {hundred, ":200: more than 99 tracks"},
        {xa + "TRACK MODE2_FORM2\nDATAFILE \"a.img\"\n",
         ":2: track mode MODE2_FORM2 cannot be read: its 2324-byte sectors have lost their "
         "subheaders"},
        {t1 + "TRACK MODE2 RW\nDATAFILE \"b.img\"\n",
         ":4: track mode MODE2 RW cannot be read: sub-channel data (RW, RW_RAW) is read after "
         "2352-byte sectors only (AUDIO, MODE1_RAW, MODE2_RAW)"},
        {t1 + "TRACK MODE2\nFILE \"b.img\" 0\n",
         ":5: FILE in a MODE2 track: its samples fill 2352-byte sectors without sub-channel data "
         "only (use DATAFILE or ZERO)"},
        {t1 + "TRACK MODE2_RAW\nFIFO \"/tmp/p\" 1000\n",
         ":5: FIFO reads a pipe, which an image cannot hold"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"-\"\n",
         ":5: DATAFILE \"-\" reads standard input, which an image cannot hold"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\\000x\"\n",
         ":5: DATAFILE's file name holds a NUL byte (\\000), which no file name can"},
        {"CD_TEXT {\n  LANGUAGE_MAP { 0 : EN }\n" + t1, ":1: the CD_TEXT block is not closed"},
        {"CD_TEXT\n" + t1, ":1: CD_TEXT needs a block: CD_TEXT { ... }"},
        {t1 + "NO DCP\n", ":4: NO needs COPY or PRE_EMPHASIS after it"},
        {t1 + "ISRC DE1234\n", ":4: ISRC needs a string in double quotes"},
        {t1 + "}\n", ":4: unexpected }"},
        // Times, lengths and offsets.
        {t1 + "START 00:60:00\n", ":4: START takes a time: START [mm:ss:ff]"},
        {t1 + "INDEX 150\n", ":4: INDEX needs a time: INDEX mm:ss:ff"},
        {t1 + "INDEX 00:00:00\n", ":4: INDEX at the track's START"},
        {t1 + "INDEX 00:04:00\n", ":4: INDEX lies beyond the end of track 1"},
        {t1 + "TRACK MODE2_RAW\nPREGAP 00:00:00\n", ":5: PREGAP of no length"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\"\nPREGAP 00:02:00\n",
         ":6: PREGAP after the track's data: it comes first"},
        {t1 + "TRACK MODE2_RAW\nPREGAP 00:02:00\nSTART\nDATAFILE \"b.img\"\n",
         ":6: track 2 already has its START (line 5)"},
        {t1 + "START 00:04:00\n", ":4: START lies at or beyond the end of track 1, which has 300 "
                                  "sectors"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\"\nSTART\n",
         ":6: START lies at or beyond the end of track 2, which has 100 sectors"},
        {t1 + "TRACK MODE2_RAW\nZERO 00:00:00\n", ":5: ZERO of no length"},
        {t1 + "TRACK MODE2_RAW\nZERO 1000\n",
         ":5: ZERO length of 1000 bytes is not a whole number of 2352-byte sectors"},
        {t1 + "TRACK AUDIO\nSILENCE 100\n",
         ":5: SILENCE length of 400 bytes is not a whole number of 2352-byte sectors"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\" 1000\n",
         ":5: DATAFILE length of 1000 bytes is not a whole number of 2352-byte sectors"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\" #x\n",
         ":5: DATAFILE: # needs a byte offset: #123456"},
        {t1 + "TRACK AUDIO\nFILE \"b.img\"\n",
         ":5: FILE needs a start in mm:ss:ff or samples: FILE \"name\" [#offset] start [length]"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\" 00:02:00\n",
         ":5: b.img is 235200" + over + "150 sectors of 2352 bytes"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\" #2352 00:01:25\n",
         ":5: b.img is 235200" + over + "100 sectors of 2352 bytes from byte 2352"},
        {t1 + "TRACK AUDIO\nFILE \"b.img\" 00:00:74 00:00:27\n",
         ":5: b.img is 235200" + over + "27 sectors of 2352 bytes from byte 174048"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\" #300000\n",
         ":5: b.img is 235200 bytes long: its data cannot start at byte 300000"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"odd.img\"\n",
         ":5: odd.img is 23521 bytes long, not a whole number of 2352-byte sectors"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"b.img\" #100\n",
         ":5: b.img is 235200 bytes long, not a whole number of 2352-byte sectors from byte 100"},
        {t1 + "TRACK MODE2\nDATAFILE \"b.img\"\n",
         ":5: b.img is 235200 bytes long, not a whole number of 2336-byte sectors"},
        {xa + "TRACK MODE2_RAW\nZERO 00:00:10\nDATAFILE \"a.img\"\n",
         ":2: track 1 starts in the ZERO of line 3, which no file holds: its records must be in "
         "a DATAFILE"},
        {xa + "TRACK MODE2_RAW\nDATAFILE \"a.img\" 00:00:10\nZERO 00:00:10\nSTART 00:00:15\n"
              "DATAFILE \"b.img\"\n",
         ":5: track 1 starts in the ZERO of line 4, which no file holds: its records must be in "
         "a DATAFILE"},
        {t1 + "TRACK MODE2_RAW\nDATAFILE \"none.img\"\n", "Can't open file: DIR/none.img", 255},
    };
    for (const Case& c : cases) {
        harness::TempDir dir;
        const Mapped m = map_text(
            dir, c.text, {{"a.img", 300 * kRaw}, {"b.img", 100 * kRaw}, {"odd.img", 23521}});
        ASSERT_FALSE(m.map.ok()) << c.text;
        std::string want = c.message;
        if (const std::size_t at = want.find("DIR"); at != std::string::npos)
            want.replace(at, 3, dir.path);
        else
            want = dir.file("d.toc") + want;
        EXPECT_EQ(m.map.failure().message, want) << c.text;
        EXPECT_EQ(m.map.failure().status, c.status) << c.text;
    }
}

TEST(Toc, EveryFileIsAskedForBeforeOneIsRefused) {
    // The files of a set are those whose sizes the reader asks, so it asks for all of them
    // even where the first is refused, and each once.
    harness::TempDir dir;
    const Mapped m = map_text(dir,
                              "CD_ROM_XA\nTRACK MODE2_RAW\nDATAFILE \"a.img\" 00:10:00\n"
                              "TRACK MODE2_RAW\nDATAFILE \"b.img\"\nDATAFILE \"a.img\" #0\n"
                              "TRACK MODE2_RAW\nDATAFILE \"gone.img\"\n",
                              {{"a.img", 10 * kRaw}, {"b.img", 10 * kRaw}});
    ASSERT_FALSE(m.map.ok());
    EXPECT_EQ(m.asked, (std::vector<std::string>{"a.img", "b.img", "gone.img"}));
    EXPECT_EQ(m.map.failure().message, "Can't open file: " + dir.file("gone.img"));
}

TEST(Toc, TheProbeTellsATocByItsText) {
    struct Case {
        std::string head;
        bool toc;
    };
    const std::string comments(4090, '/');
    const std::vector<Case> cases = {
        {"CD_ROM_XA\n\nTRACK MODE2_RAW\n", true},
        {"// CDRDAO TOC\n//  generated by GNU VCDImager 2.0.1\n\nCD_ROM_XA\n", true},
        {"\xEF\xBB\xBF\r\n  CD_DA\r\n", true},
        {"CD_ROM\n", true},
        {"CATALOG \"0000000000000\"\nCD_ROM_XA\n", true},
        {"CD_TEXT {\n", true},
        {"TRACK AUDIO\nFILE \"a.wav\" 0\n", true},
        {"TRACK", true},
        // Cue sheets, CloneCD control files, binary files and other text are not TOC files.
        {"CATALOG 0000000000000\nFILE \"a.bin\" BINARY\n", false},
        {"FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n", false},
        {"REM CD_ROM_XA\n", false},
        {"[CloneCD]\nVersion=3\n", false},
        {std::string("\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0", 12), false},
        {std::string("CD_ROM_XA\n\0\0\0", 13), false},
        {"TRACKS 3\n", false},
        {"CD_ROM2\n", false},
        {"cd_rom_xa\n", false},
        {"", false},
        // A head that ends inside its comments says nothing.
        {comments, false},
        {"// x\n" + comments.substr(0, 4000) + "\nCD_ROM_XA\n", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pbc::looks_like_toc(c.head), c.toc) << c.head;
}

// Sectors `from` to `to` of a raw image, each as 2352 bytes or as the 2336 after its header.
Buf sectors_of(const Buf& bin, std::int64_t from, std::int64_t to, bool cut_header) {
    Buf out;
    for (std::int64_t k = from; k < to; ++k) {
        const auto at = bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw);
        out.insert(out.end(), at + (cut_header ? 16 : 0), at + kRaw);
    }
    return out;
}

std::string msf(std::int64_t sectors) {
    return pbc::msf_text(sectors);
}

TEST(Toc, DataFileOfASmallDiscMendsAsItsBinCue) {
    // The BIN/CUE of a small disc, and a TOC over one data file of its sectors: raw (the
    // layout of a disc read whole), and of 2336 bytes (MODE2) with the pregaps given three
    // ways. Both tools give what they give on the BIN/CUE, and the mend writes the same
    // sectors.
    for (const bool mode2 : {false, true}) {
        harness::TempDir dir;
        const harness::SmallDisc disc = harness::make_small_disc(dir, true, {20, 30});
        const Buf bin = harness::read_file(disc.data);
        pbc::CueError err;
        const Buf cue_text = harness::read_file(disc.image);
        const auto sheet = pbc::parse_cue(std::string(cue_text.begin(), cue_text.end()), "", err);
        ASSERT_TRUE(sheet) << err.what;
        const std::int64_t total = static_cast<std::int64_t>(bin.size()) / kRaw;
        const std::int64_t p2 = *sheet->tracks[1].index0, s2 = sheet->tracks[1].index1;
        const std::int64_t p3 = *sheet->tracks[2].index0, s3 = sheet->tracks[2].index1;
        const std::int64_t b = mode2 ? 2336 : kRaw;
        const std::string data = dir.file("disc.img");
        const Buf image = sectors_of(bin, 0, total, mode2);
        harness::write_file(data, image);
        const std::string mode = mode2 ? "MODE2" : "MODE2_RAW";
        auto at = [&](std::int64_t sector) { return " #" + std::to_string(sector * b); };
        // Told by its text, whatever its name.
        const std::string toc = dir.file(mode2 ? "disc.cue" : "disc.toc");
        harness::write_file(
            toc,
            bytes_of("CD_ROM_XA\n"
                     "TRACK " +
                     mode + "\n  DATAFILE \"disc.img\" " + msf(p2) + "\n" + "TRACK " + mode +
                     "\n  DATAFILE \"disc.img\"" + at(p2) + " " + std::to_string((s2 - p2) * b) +
                     "\n  START\n  DATAFILE \"disc.img\"" + at(s2) + " " + msf(p3 - s2) + "\n" +
                     "TRACK " + mode + "\n  DATAFILE \"disc.img\"" + at(p3) + "\n  START " +
                     msf(s3 - p3) + "\n"));

        const harness::Result info_cue = harness::run_pbcinfo_inproc({"--json", disc.image});
        const harness::Result info_toc = harness::run_pbcinfo_inproc({"--json", toc});
        // (The small disc's lists name tracks it lacks: warnings, status 1.)
        EXPECT_EQ(info_toc.status, info_cue.status) << info_toc.err;
        EXPECT_EQ(info_toc.err, info_cue.err) << mode;
        EXPECT_EQ(info_toc.out, info_cue.out) << mode;

        const std::string log = dir.file("UPDATE.LOG");
        const harness::Result on_cue = harness::run_inproc({"-d", disc.image}, log);
        const Buf cue_log = harness::read_file(log);
        const harness::Result on_toc = harness::run_inproc({"-d", toc}, log);
        ASSERT_EQ(on_cue.status, 0) << on_cue.out;
        EXPECT_EQ(on_toc.status, 0) << on_toc.out;
        EXPECT_EQ(on_toc.out, on_cue.out) << mode;
        EXPECT_EQ(harness::read_file(log), cue_log) << mode;
        const Buf mended = harness::read_file(data);
        EXPECT_EQ(mended, sectors_of(harness::read_file(disc.data), 0, total, mode2)) << mode;
        EXPECT_NE(mended, image) << mode;

        const harness::Result undo = harness::run_inproc({"--undo", toc}, log);
        EXPECT_EQ(undo.status, 0) << undo.out;
        EXPECT_EQ(harness::read_file(data), image) << mode;
        EXPECT_FALSE(harness::exists(data + ".undo")) << mode;
    }
}

TEST(Toc, ACookedTrackOneIsRefusedWithTheWayOut) {
    // MODE2_FORM1 keeps 2048 bytes of each sector: the video of every Form 2 sector is gone.
    harness::TempDir dir;
    const harness::SmallDisc disc = harness::make_small_disc(dir, true, {20, 30});
    const Buf bin = harness::read_file(disc.data);
    Buf cooked;
    for (std::size_t k = 0; k + static_cast<std::size_t>(kRaw) <= bin.size(); k += kRaw)
        cooked.insert(cooked.end(), bin.begin() + static_cast<std::ptrdiff_t>(k + 24),
                      bin.begin() + static_cast<std::ptrdiff_t>(k + 24 + 2048));
    harness::write_file(dir.file("disc.iso"), cooked);
    const std::string toc = dir.file("disc.toc");
    harness::write_file(toc, bytes_of("CD_ROM_XA\nTRACK MODE2_FORM1\nDATAFILE \"disc.iso\" "
                                      "00:03:25\nTRACK MODE2_FORM1\nDATAFILE \"disc.iso\" #" +
                                      std::to_string(250 * 2048) + "\n"));
    const harness::Result r = harness::run_inproc({toc}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(r.status, 246);
    EXPECT_EQ(r.out.find(harness::banner() + toc +
                         ":2: track 1 is stored as 2048-byte sectors, which keep the data of "
                         "Form 1 sectors only"),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("cdrdao read-cd --read-raw"), std::string::npos) << r.out;
    EXPECT_EQ(harness::read_file(dir.file("disc.iso")), cooked);
}

TEST(Toc, ALaterTrackThatZeroDataMovesPastTheLastAddress) {
    // Said in the TOC's terms, at its START, by both tools; nothing is written.
    harness::TempDir dir;
    const harness::SmallDisc disc = harness::make_small_disc(dir, true, {20, 30});
    const std::string toc = dir.file("disc.toc");
    const std::int64_t total =
        static_cast<std::int64_t>(harness::read_file(disc.data).size()) / kRaw;
    harness::write_file(toc,
                        bytes_of("CD_ROM_XA\nTRACK MODE2_RAW\nDATAFILE \"d.bin\" 00:03:25\n"
                                 "TRACK MODE2_RAW\nZERO 99:59:00\nSTART\nDATAFILE \"d.bin\" #" +
                                 std::to_string(250 * kRaw) + " " + msf(total - 250) + "\n"));
    const Buf before = harness::read_file(disc.data);
    const std::string message = toc +
                                ":6: track 2 in d.bin: its START lies at disc address 100:04:25, "
                                "beyond the last disc address 99:59:74, so no entry point of "
                                "ENTRIES.VCD can name it; nothing was written";
    const harness::Result r = harness::run_inproc({toc}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(r.status, 246);
    EXPECT_EQ(r.out, harness::banner() + message + "\n");
    EXPECT_EQ(harness::read_file(disc.data), before);
    const harness::Result info = harness::run_pbcinfo_inproc({toc});
    EXPECT_EQ(info.status, 246);
    EXPECT_EQ(info.err, "pbcinfo: " + message + "\n");
}

#ifndef _WIN32
// The disc of tests/discs/menus.xml as vcdxbuild writes it as a BIN/CUE and as a TOC, with
// one creation time, from the clips that make_discs.sh encodes; false (with `why`) when the
// tools are not there.
bool author_menus(const harness::TempDir& dir, std::string& why) {
    for (const char* tool : {"ffmpeg", "vcdxbuild", "vcd-info"})
        if (harness::run_shell(std::string("command -v ") + tool).status != 0) {
            why = std::string(tool) + " is missing (Debian: ffmpeg, vcdimager)";
            return false;
        }
    std::string script =
        "cd " + harness::quote(dir.path) + " && cp " +
        harness::quote(std::string(PBCMEND_SOURCE_DIR) + "/tests/discs/menus.xml") + " . ";
    for (const char* clip :
         {"seq1 2 testsrc", "seq2 2 smptebars", "seq3 1 rgbtestsrc", "seg1 1 testsrc2"}) {
        const std::string c = clip;
        const std::string name = c.substr(0, 4), seconds = c.substr(5, 1), pattern = c.substr(7);
        script += "&& ffmpeg -nostdin -loglevel error -f lavfi -i '" + pattern +
                  "=duration=" + seconds +
                  ":size=352x240:rate=30000/1001' -f lavfi -i "
                  "'sine=frequency=440:duration=" +
                  seconds + "' -target ntsc-vcd -bitexact -threads 1 " + name + ".mpg ";
    }
    const std::string when = " -T '2000-01-01 00:00:00' ";
    script += "&& vcdxbuild --quiet" + when +
              "-c menus.cue -b menus.bin menus.xml "
              "&& vcdxbuild --quiet" +
              when + "-i cdrdao --cdrdao-file=menus menus.xml";
    const harness::Result r = harness::run_shell(script);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0;
}

// The track list of cd-info (LSN of each track), or "" without cd-info. libcdio opens the
// files a TOC names from the current folder, so it runs in the image's.
std::string cd_info_tracks(const harness::TempDir& dir, const std::string& option,
                           const std::string& name) {
    if (harness::run_shell("command -v cd-info").status != 0) return "";
    const harness::Result r = harness::run_shell(
        "cd " + harness::quote(dir.path) + " && cd-info --no-header --no-device-info --no-cddb " +
        option + " " + name + " | sed -n '/^ *#: MSF/,/leadout/p'");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

std::vector<std::string> lines_but_source(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        if (line.rfind("Source: ", 0) != 0) out.push_back(line);
        from = end + 1;
    }
    return out;
}

TEST(Toc, TheDiscVcdimagerWritesAsATocIsItsBinCue) {
    harness::TempDir dir;
    std::string why;
    if (!author_menus(dir, why)) {
        const char* required = std::getenv("PBCMEND_REQUIRE_DISCS");
        if (required != nullptr && std::string(required) == "1") FAIL() << why;
        GTEST_SKIP() << why;
    }
    const std::string cue = dir.file("menus.cue"), bin = dir.file("menus.bin");
    const std::string toc = dir.file("menus.toc"), track1 = dir.file("menus_01.img");
    const Buf bin_before = harness::read_file(bin), t1_before = harness::read_file(track1);
    const Buf other_before = harness::read_file(dir.file("menus_02_pregap.img"));

    // The same starts and lengths as the cue sheet's, and as cd-info reads the TOC.
    auto map_of = [](pbc::ImageKind kind, const std::string& path) {
        pbc::File f;
        EXPECT_TRUE(pbc::file_open_read(f, path));
        pbc::Result<pbc::TrackMap> m = pbc::read_track_map(kind, f, path, pbc::size_on_disk);
        pbc::file_close(f);
        EXPECT_TRUE(m.ok()) << m.failure().message;
        return m.ok() ? m.value() : pbc::TrackMap{};
    };
    const pbc::TrackMap by_toc = map_of(pbc::ImageKind::Toc, toc);
    const pbc::TrackMap by_cue = map_of(pbc::ImageKind::Cue, cue);
    ASSERT_EQ(by_toc.tracks.size(), 4u);
    ASSERT_EQ(by_cue.tracks.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(by_toc.tracks[i].start, by_cue.tracks[i].start) << i;
        EXPECT_EQ(by_toc.tracks[i].length, by_cue.tracks[i].length) << i;
    }
    EXPECT_EQ(by_toc.tracks[1].start, 708); // LSN 558
    EXPECT_EQ(by_toc.files.size(), 7u);
    EXPECT_EQ(cd_info_tracks(dir, "--toc-file", "menus.toc"),
              cd_info_tracks(dir, "--cue-file", "menus.cue"));
    // cd-info's MSF of a track is the disc address of its start, of the lead-out the end of
    // the last track.
    if (const std::string list = cd_info_tracks(dir, "--toc-file", "menus.toc"); !list.empty()) {
        for (const pbc::MapTrack& t : by_toc.tracks)
            EXPECT_NE(list.find(" " + std::to_string(t.number) + ": " + pbc::msf_text(t.start)),
                      std::string::npos)
                << list;
        const pbc::MapTrack& last = by_toc.tracks.back();
        EXPECT_NE(list.find("170: " + pbc::msf_text(last.start + last.length)), std::string::npos)
            << list;
    }

    const harness::Result info_cue = harness::run_pbcinfo_inproc({"--json", cue});
    const harness::Result info_toc = harness::run_pbcinfo_inproc({"--json", toc});
    ASSERT_EQ(info_cue.status, 0) << info_cue.err;
    EXPECT_EQ(info_toc.status, 0) << info_toc.err;
    EXPECT_EQ(info_toc.out, info_cue.out);

    const std::string in_dir = "cd " + harness::quote(dir.path) + " && ";
    const std::string log = dir.file("UPDATE.LOG");
    const harness::Result on_cue = harness::run_inproc({"-d", cue}, log);
    const harness::Result on_toc = harness::run_inproc({"-d", toc}, log);
    ASSERT_EQ(on_cue.status, 0) << on_cue.out;
    ASSERT_EQ(on_toc.status, 0) << on_toc.out;
    EXPECT_EQ(on_toc.out, on_cue.out);
    const Buf mended_bin = harness::read_file(bin), mended_t1 = harness::read_file(track1);
    EXPECT_EQ(mended_t1, Buf(mended_bin.begin(),
                             mended_bin.begin() + static_cast<std::ptrdiff_t>(t1_before.size())));
    EXPECT_NE(mended_t1, t1_before);
    // Only track 1's file is written.
    EXPECT_EQ(harness::read_file(dir.file("menus_02_pregap.img")), other_before);

    // vcd-info reads the mended TOC image as it reads the mended BIN/CUE, line for line: no
    // warning of its own (those of the mended disc are in tests/discs/menus.mended.*).
    const harness::Result vcd_info_toc =
        harness::run_shell(in_dir + "vcd-info --no-banner --toc-file menus.toc");
    const harness::Result vcd_info_cue =
        harness::run_shell(in_dir + "vcd-info --no-banner --cue-file menus.cue");
    EXPECT_EQ(vcd_info_toc.status, 0) << vcd_info_toc.out;
    EXPECT_EQ(lines_but_source(vcd_info_toc.out), lines_but_source(vcd_info_cue.out));

    const harness::Result undo = harness::run_inproc({"--undo", toc}, log);
    EXPECT_EQ(undo.status, 0) << undo.out;
    EXPECT_EQ(harness::read_file(track1), t1_before);
    EXPECT_EQ(harness::run_inproc({"--undo", cue}, log).status, 0);
    EXPECT_EQ(harness::read_file(bin), bin_before);
}
#endif

} // namespace
