/*
 * Runs the command line tool on disc images built in memory and checks its exit status, its
 * printed text and the files it leaves. A test builds an image, edits it if need be, writes it
 * into a temporary folder and reads it back after the run, so the offsets it damages or inspects
 * are known exactly. The CommandLine and DryRun tests run the tool in-process and hand it the
 * log's path; the BuiltProgram tests start the executable with the temporary folder as its working
 * directory, so relative names and UPDATE.LOG resolve there. An image that must stay unchanged is
 * compared as a whole with the bytes written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cif_builder.h"
#include "harness.h"

namespace {

using cif::Buf;
using harness::banner;

// Compared in full with what follows the banner, so spaces and line ends count as much as the
// words.
const std::string kUsage = "Usage: PBCMEND  [-1d] filename\n"
                           "  Option:\n"
                           "         -1  MENU select base number from 1 to start\n"
                           "         -d  Dump update result to UPDATE.LOG file\n"
                           "Sample 1: PBCMEND test.cif\n"
                           "             MENU select base number is old\n"
                           "Sample 2: PBCMEND -1 test.cif\n"
                           "             MENU select base number is 1 in all menu faces\n";

// Builds the image anew on each call. CommandLineEndings compares a file written from one call
// with the result of another, so the builder has to give the same bytes every time.
Buf example_image() {
    return cif::build(cif::example_vcd()).bytes;
}

// One command line and what it must leave behind. A negative bsn asks for a comparison of the
// whole image; any other value is looked up in the rewritten menu.
struct CommandCase {
    std::vector<std::string> args; // "IMG" stands for the image path
    int status;
    std::string after_banner; // "RUN": a completed run
    bool log;                 // UPDATE.LOG exists afterwards
    int bsn;                  // menu base number after the run (-1: image unchanged)
};

TEST(CommandLine, SwitchWordsAndPaths) {
    // The rows pin down how the switch word is read. The first letter after the dash decides
    // whether the word is accepted: "-1x" is refused, yet "-1dx" runs, with the 1 in force and the
    // d without effect. Letters may be repeated or swapped, and D equals d. Only a word in front
    // of the image counts, so "IMG", "-d" writes no log. The usage text ends with status 0 for an
    // empty command line but 2 for a switch without an image, and a bad switch is reported even
    // when no image follows.
    const std::vector<CommandCase> cases = {
        {{}, 0, kUsage, false, -1},
        {{"-x", "IMG"}, 2, "Unkown option\n", false, -1},
        {{"-1x", "IMG"}, 2, "Unkown option\n", false, -1},
        {{"-", "IMG"}, 2, "Unkown option\n", false, -1},
        {{"-x"}, 2, "Unkown option\n", false, -1},
        {{"-d"}, 2, kUsage, false, -1},
        {{"-1"}, 2, kUsage, false, -1},
        {{"IMG"}, 0, "RUN", false, 4},
        {{"IMG", "-d"}, 0, "RUN", false, 4},
        {{"-1dx", "IMG"}, 0, "RUN", false, 1},
        {{"-d", "IMG"}, 0, "RUN", true, 4},
        {{"-D", "IMG"}, 0, "RUN", true, 4},
        {{"-1", "IMG"}, 0, "RUN", false, 1},
        {{"-1D", "IMG"}, 0, "RUN", true, 1},
        {{"-d1", "IMG"}, 0, "RUN", true, 1},
        {{"-11", "IMG"}, 0, "RUN", false, 1},
        {{"-dd", "IMG"}, 0, "RUN", true, 4},
    };
    const Buf original = example_image();
    for (const CommandCase& c : cases) {
        // A new folder for each row, so that neither a log nor a changed image from an earlier row
        // can decide this one.
        harness::TempDir dir;
        const std::string img = dir.file("test.cif");
        harness::write_file(img, original);
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "IMG" ? img : a);
        const std::string log = dir.file("UPDATE.LOG");
        harness::Result r = harness::run_inproc(args, log);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        // Has to be an ASSERT: the substr below throws if the output is shorter than the banner.
        ASSERT_EQ(r.out.substr(0, banner().size()), banner()) << what;
        const std::string rest = r.out.substr(banner().size());
        if (c.after_banner == "RUN") {
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // rest of a completed run's output is left open here.
            EXPECT_EQ(rest.rfind("Update SubCode in INFO.VCD\n", 0), 0u) << what;
        } else {
            EXPECT_EQ(rest, c.after_banner) << what;
        }
        EXPECT_EQ(harness::exists(log), c.log) << what;
        const Buf after = harness::read_file(img);
        if (c.bsn < 0) {
            EXPECT_EQ(after, original) << what;
        } else {
            // The menu lands at data offset 32 of the new PSD (record 184 of track 1).
            const std::size_t psd = 66 + 40 + 12 + 184 * 2056 + 8;
            // Confirms that a menu starts at this offset, so that the byte three further on can be
            // taken for its base number: 4 if the old one was kept, 1 after the switch 1.
            EXPECT_EQ(after[psd + 32], 0x18) << what;
            EXPECT_EQ(after[psd + 35], c.bsn) << what;
        }
    }
}

TEST(CommandLine, ImageThatCannotBeOpened) {
    harness::TempDir dir;
    // A missing file, a folder in place of a file, and a name with printf conversions, which must
    // come out literally and so must not be used as a format string.
    for (const std::string& path : {dir.file("missing.cif"), dir.path, dir.file("%s%n.cif")}) {
        for (const char* sw : {"", "-d"}) {
            std::vector<std::string> args;
            // The empty string stands for no switch at all; passed on, it would be an argument of
            // its own.
            if (*sw) args.push_back(sw);
            args.push_back(path);
            harness::Result r = harness::run_inproc(args, dir.file("UPDATE.LOG"));
            EXPECT_EQ(r.status, 255) << path;
            EXPECT_EQ(r.out, banner() + "Can't open file: " + path + "\n");
            // Holds with -d too: an image that cannot be opened must end the run before a log is
            // created.
            EXPECT_FALSE(harness::exists(dir.file("UPDATE.LOG")));
        }
    }
}

TEST(CommandLine, LogThatCannotBeCreatedLeavesTheImage) {
    harness::TempDir dir;
    const Buf original = example_image();
    harness::write_file(dir.file("t.cif"), original);
    // A folder that already has the log's name makes creating the log fail without needing a full
    // disk or special permissions.
    std::filesystem::create_directory(dir.file("UPDATE.LOG"));
    harness::Result r = harness::run_inproc({"-d", dir.file("t.cif")}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner() + "Disk space full\n");
    EXPECT_EQ(harness::read_file(dir.file("t.cif")), original);
}

TEST(CommandLine, ExistingLogIsEmptiedAndRewritten) {
    harness::TempDir dir;
    harness::write_file(dir.file("t.cif"), example_image());
    // Longer than the new log and filled with a letter that the log's text does not contain, so a
    // leftover tail shows up both in the size and in the count of x.
    harness::write_file(dir.file("UPDATE.LOG"), Buf(100000, 'x'));
    harness::Result r = harness::run_inproc({"-d", dir.file("t.cif")}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(r.status, 0);
    Buf log = harness::read_file(dir.file("UPDATE.LOG"));
    // Four lines of 27, 30, 15 and 15 bytes, then four blocks of 128 lines of 75 bytes plus 43
    // bytes: 87 + 4 * 9643 = 38659.
    EXPECT_EQ(log.size(), 27u + 30 + 15 + 15 + 4 * (128 * 75 + 43));
    EXPECT_EQ(std::count(log.begin(), log.end(), 'x'), 0);
}

// Each way an image can be refused, through the built program: message, status, and the
// image left byte for byte as it was.
TEST(BuiltProgram, EveryRefusalLeavesTheImage) {
    struct Case {
        const char* name;
        // Damages the built image in place before it is written; the edited bytes are then what
        // the run must leave alone.
        std::function<void(cif::Built&)> edit;
        std::string message; // the last line printed
        int status;
    };
    // Gives the file offset of a track 1 record. Its data starts 8 bytes later, so the PSD size at
    // data offset 44 of record 150 is at rec(b, 150) + 52.
    auto rec = cif::record_pos;
    // Each row breaks one thing in an otherwise good image, so the message belongs to that one
    // check. Record 16 holds the ISO volume descriptor, 150 INFO.VCD, 151 ENTRIES and 184 the
    // start of the PSD. The last row cuts the file 1000 bytes into record 184, which also removes
    // whatever came after it.
    const std::vector<Case> cases = {
        {"signature", [](cif::Built& b) { cif::set_text(b.bytes, 8, "wave"); },
         "Not a CD-Creator VCD 2.0 disk img file", 246},
        {"chunk tag",
         [](cif::Built& b) {
             cif::set_text(b.bytes, static_cast<std::size_t>(b.head_pos[1] + 8), "junk");
         },
         "Not a vaild  *.CIF image file", 246},
        {"no ISO volume", [&](cif::Built& b) { b.bytes[rec(b, 16) + 9] = 'X'; },
         "0000f0: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00  ................", 246},
        {"L path zero", [&](cif::Built& b) { cif::set_le32(b.bytes, rec(b, 16) + 8 + 140, 0); },
         "Error 101: L path position is ZERO", 246},
        {"no INFO.VCD", [&](cif::Built& b) { b.bytes[rec(b, 150) + 8] = 'v'; },
         "Not found VIDEO_CD string sector", 246},
        {"PSD size zero", [&](cif::Built& b) { cif::set_be32(b.bytes, rec(b, 150) + 8 + 44, 0); },
         "Not a CD-Creator VCD 2.0 disk img file", 246},
        {"ENTRIES name", [&](cif::Built& b) { b.bytes[rec(b, 151) + 8] = 'X'; },
         "Not a CD-Creator VCD 2.0 disk img file", 246},
        {"ENTRIES version", [&](cif::Built& b) { b.bytes[rec(b, 151) + 16] = 1; },
         "Not a CD-Creator VCD 2.0 disk img file", 246},
        {"ENTRIES profile", [&](cif::Built& b) { b.bytes[rec(b, 151) + 17] = 1; },
         "Not a CD-Creator VCD 2.0 disk img file", 246},
        {"bad descriptor", [&](cif::Built& b) { b.bytes[rec(b, 184) + 8 + 56] = 0x1A; },
         "Not a CD-Creator VCD 2.0 disk img file", 246},
        {"PSD record cut off", [&](cif::Built& b) { b.bytes.resize(rec(b, 184) + 1000); },
         "Not a vaild  *.CIF image file", 246},
    };
    for (const Case& c : cases) {
        harness::TempDir dir;
        cif::Built built = cif::build(cif::example_vcd());
        c.edit(built);
        harness::write_file(dir.file("t.cif"), built.bytes);
        harness::Result r = harness::run_binary({"-d", "t.cif"}, dir.path);
        EXPECT_EQ(r.status, c.status) << c.name;
        // The subtraction below is unsigned and would wrap round for output shorter than the
        // message and its newline.
        ASSERT_GE(r.out.size(), c.message.size() + 1) << c.name;
        // Only the end is compared, because some refusals print a hex dump or other lines before
        // the message.
        EXPECT_EQ(r.out.substr(r.out.size() - c.message.size() - 1), c.message + "\n")
            << c.name << r.out;
        EXPECT_EQ(r.out.find("Update"), std::string::npos) << c.name;
        EXPECT_EQ(harness::read_file(dir.file("t.cif")), built.bytes) << c.name;
        // The run is given -d, so this shows that a refused image puts nothing into the log.
        EXPECT_TRUE(harness::read_file(dir.file("UPDATE.LOG")).empty()) << c.name;
    }
}

TEST(BuiltProgram, PsdSizeZeroShowsTheInfoRecord) {
    harness::TempDir dir;
    cif::Image img = cif::example_vcd();
    // Edits the record before the image is built. Offset 8 + 44 = 52 is 0x34, which is why the row
    // 000030 of the expected dump has zeros there. The dump begins with the record's 8 leading
    // bytes, so VIDEO_CD appears at offset 8.
    cif::set_be32(img.tracks[0].items[0].records[150], 8 + 44, 0);
    harness::write_file(dir.file("t.cif"), cif::build(img).bytes);
    harness::Result r = harness::run_binary({"t.cif"}, dir.path);
    EXPECT_EQ(r.status, 246);
    EXPECT_EQ(r.out.substr(banner().size()),
              "--- PSD Size is Zero ---\n"
              "000000: 01 00 08 00 01 00 08 00-56 49 44 45 4F 5F 43 44  ........VIDEO_CD\n"
              "000010: 02 00 50 42 43 4D 45 4E-44 20 54 45 53 54 20 20  ..PBCMEND TEST  \n"
              "000020: 20 20 00 01 00 01 00 00-00 00 00 00 00 00 00 00    ..............\n"
              "000030: 00 00 00 00 00 00 00 00-00 00 00 00 00 05 00 00  ................\n"
              "Not a CD-Creator VCD 2.0 disk img file\n");
}

} // namespace

namespace {

TEST(BuiltProgram, ControlRecordsPastTheEndAreRefused) {
    // Track 1 holds 180 records: the first PSD record (184) would lie past the end of the file.
    cif::Vcd v;
    v.psd = cif::example_psd();
    v.track1_stored = 180;
    // With no further tracks, no other track's data can lie where record 184 would be.
    v.mpeg_tracks = {};
    harness::TempDir dir;
    const cif::Buf bytes = cif::build(cif::vcd_image(v)).bytes;
    harness::write_file(dir.file("t.cif"), bytes);
    harness::Result r = harness::run_binary({"t.cif"}, dir.path);
    EXPECT_EQ(r.status, 246);
    EXPECT_EQ(r.out, harness::banner() + "Not a CD-Creator VCD 2.0 disk img file\n");
    EXPECT_EQ(harness::read_file(dir.file("t.cif")), bytes);
}

} // namespace

namespace {

TEST(BuiltProgram, CommandLineEndings) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string tail;
    };
    harness::TempDir dir;
    harness::write_file(dir.file("t.cif"), example_image());
    // The elements are spelled out as Case because a range-for over a braced list needs one
    // element type that the compiler can deduce.
    for (const Case& c : {
             Case{{}, 0, kUsage},
             Case{{"-x", "t.cif"}, 2, "Unkown option\n"},
             Case{{"-d"}, 2, kUsage},
             Case{{"missing.cif"}, 255, "Can't open file: missing.cif\n"},
         }) {
        harness::Result r = harness::run_binary(c.args, dir.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, banner() + c.tail);
    }
    // Made only after the loop. The -d then fails at the log, and the image must still be as
    // written although -1 asked for a change.
    std::filesystem::create_directory(dir.file("UPDATE.LOG"));
    harness::Result r = harness::run_binary({"-1d", "t.cif"}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner() + "Disk space full\n");
    EXPECT_EQ(harness::read_file(dir.file("t.cif")), example_image());
}

TEST(BuiltProgram, InfoRecordAtTheStartOfTheFileIsRefused) {
    // Track 1 starts at file offset 0 and INFO.VCD is its first record; the file still passes
    // the signature test ("RIFF1" in the INFO record's subheader) and the volume check.
    const std::size_t R = 2056;
    Buf b(41 * R, 0);
    cif::set_bytes(b, 0, cif::info_record(0x90));
    // Has to follow the INFO record, whose first bytes it replaces. Five letters fit in the 8
    // bytes before the data, so the VIDEO_CD text at offset 8 survives.
    cif::set_text(b, 0, "RIFF1");
    cif::set_bytes(b, 1 * R, cif::entries_record(1));
    // ENTRIES and PSD keep their usual distance from INFO.VCD: records 150, 151 and 184 of the
    // example become 0, 1 and 34.
    cif::set_bytes(b, 34 * R, cif::record(cif::example_psd()));
    cif::set_bytes(b, 40 * R, cif::pvd_record());
    // Taken while the buffer holds just the 41 records, 84296 bytes; the writes from here on
    // append to it.
    const std::size_t heads = b.size();
    // Makes 66 plus the stored length, 84230, come to the start of the heads. The field lies
    // inside the INFO record, at data offset 54, behind the PSD size at 44, so it must be written
    // after that record.
    cif::set_le32(b, 62, static_cast<std::uint32_t>(heads - 66));
    cif::set_text(b, heads, "RIFF");
    // Counts only the four letters of the tag, so the next head starts at heads + 8 + 4.
    cif::set_le32(b, heads + 4, 4);
    cif::set_text(b, heads + 8, "info");
    const std::size_t ofs = heads + 12;
    cif::set_text(b, ofs, "RIFF");
    // The length counts from behind its own field: 8 + 52 = 60 bytes from ofs, which is exactly
    // where the last field, four bytes at table + 34, ends.
    cif::set_le32(b, ofs + 4, 14 + 22 + 16);
    cif::set_text(b, ofs + 8, "ofs ");
    const std::size_t table = ofs + 22;
    cif::set_text(b, table + 8, "info");
    // The sector lookup counts from the track record's BegOff + 12: sector 16 is record 40.
    cif::set_le32(b, table + 12, static_cast<std::uint32_t>(24 * R - 12));
    cif::set_le16(b, table + 20, 1);
    cif::set_le32(b, table + 22, 0);                                  // BegOff: track1beg 0
    // Equal to heads, so the track ends with the last of the 41 records.
    cif::set_le32(b, table + 26, static_cast<std::uint32_t>(41 * R)); // EndOff
    cif::set_le32(b, table + 34, 2);                                  // mode
    harness::TempDir dir;
    harness::write_file(dir.file("t.cif"), b);
    harness::Result r = harness::run_binary({"t.cif"}, dir.path);
    EXPECT_EQ(r.status, 246);
    EXPECT_EQ(r.out, banner() + "Not a CD-Creator VCD 2.0 disk img file\n");
    EXPECT_EQ(harness::read_file(dir.file("t.cif")), b);
}

} // namespace

namespace {

TEST(CommandLine, LongOptionsInFrontOfTheSwitchWord) {
    harness::TempDir dir;
    const std::string log = dir.file("UPDATE.LOG");
    const harness::Result help = harness::run_inproc({"--help"}, log);
    EXPECT_EQ(help.status, 0);
    // Matching at position 0 also shows that no banner is printed before the help.
    EXPECT_EQ(help.out.rfind("Usage: pbcmend [--dry-run] [--no-undo] [-1d] IMAGE\n"
                             "       pbcmend --apply NAV.json [--dry-run] [--no-undo] [-d] IMAGE\n"
                             "       pbcmend --undo IMAGE\n",
                             0),
              0u)
        << help.out;
    const harness::Result version = harness::run_inproc({"--version"}, log);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pbcmend 1.0\n");
    // Anything else that starts with "--" is still a switch word.
    EXPECT_EQ(harness::run_inproc({"--helpme", "x.cif"}, log).out, banner() + "Unkown option\n");
}

TEST(DryRun, PrintsTheRunAndWritesOnlyTheLog) {
    cif::Vcd with_dir;
    with_dir.psd = cif::example_psd();
    with_dir.track1_sectors = 250;
    with_dir.mpeg_tracks = {20, 30};
    with_dir.iso = cif::IsoDir{};
    // A copy that differs only in lacking the ISO directory, so both kinds of disc go through the
    // same formats and switches.
    cif::Vcd plain = with_dir;
    plain.iso.reset();
    for (const cif::Vcd& v : {plain, with_dir}) {
        for (const char* format : {"cif", "cue"}) {
            for (const std::string sw : {"", "-d", "-1d"}) {
                harness::TempDir dir;
                const std::string cif = dir.file("d.cif"), log = dir.file("UPDATE.LOG");
                // The local string named cif does not get in the way: a name before :: is looked
                // up only among namespaces and types.
                harness::write_file(cif, cif::build(cif::vcd_image(v)).bytes);
                std::string img = cif;
                if (std::string(format) == "cue") {
                    img = dir.file("d.cue");
                    ASSERT_EQ(harness::run_cif2bin_inproc({cif, img}).status, 0);
                }
                // The file a run rewrites: for a cue sheet that is the BIN beside it, not the
                // sheet the user names.
                const std::string data = std::string(format) == "cue" ? dir.file("d.bin") : cif;
                const Buf before = harness::read_file(data);
                std::vector<std::string> args{"--dry-run"};
                if (!sw.empty()) args.push_back(sw);
                args.push_back(img);
                const harness::Result dry = harness::run_inproc(args, log);
                // Read at once, because the real run below writes a log to the same path.
                const Buf dry_log = harness::exists(log) ? harness::read_file(log) : Buf{};
                EXPECT_EQ(harness::read_file(data), before) << format << sw;
                // Drops only --dry-run, so the real run gets the same switch and image. It can
                // reuse the file because the dry run has just been shown to leave it alone.
                args.erase(args.begin());
                const harness::Result real = harness::run_inproc(args, log);
                ASSERT_EQ(real.status, 0) << real.out;
                EXPECT_EQ(dry.status, 0) << format << sw;
                EXPECT_EQ(dry.out, real.out + "Dry run: " + img + " not changed\n") << format << sw;
                if (!sw.empty()) {
                    EXPECT_EQ(dry_log, harness::read_file(log)) << format << sw;
                }
                // Shows that there was something to change; otherwise the unchanged file after the
                // dry run would prove nothing.
                EXPECT_NE(harness::read_file(data), before);
            }
        }
    }
}

} // namespace

namespace {

// Names as people give them, through the command line of the built programs: the path is
// handed over, printed, opened, written beside (the journal) and, in a cue sheet, resolved
// as it was given.
TEST(BuiltProgram, PathsWithLettersBeyondAscii) {
    harness::TempDir dir;
    const std::string folder = "Côte d'Azur";
    // The name is converted explicitly because a std::filesystem::path made from a plain char
    // string is read in the platform's native narrow encoding, which need not be UTF-8.
    std::filesystem::create_directory(harness::utf8_path(dir.file(folder)));
    const std::string name = folder + "/Urlaub 1998 – Côte d'Azur";
    const cif::Buf original = cif::build(cif::example_vcd()).bytes;
    harness::write_file(dir.file(name + ".cif"), original);

    // The runs build on one another: the dry run leaves the image as it was, the mend creates the
    // journal, and --undo uses it to restore the original, which is then converted to BIN and CUE.
    harness::Result r = harness::run_binary({"--dry-run", name + ".cif"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nDry run: " + name + ".cif not changed\n"), std::string::npos) << r.out;
    r = harness::run_binary({name + ".cif"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(harness::read_file(dir.file(name + ".cif")), original);
    EXPECT_TRUE(harness::exists(dir.file(name + ".cif.undo")));
    r = harness::run_binary({"--undo", name + ".cif"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(name + ".cif restored\n"), std::string::npos) << r.out;
    EXPECT_EQ(harness::read_file(dir.file(name + ".cif")), original);

    r = harness::run_program(harness::cif2bin_path(), {name + ".cif", name + ".cue"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    const cif::Buf cue = harness::read_file(dir.file(name + ".cue"));
    // The sheet names the BIN without its folder, so the mend below has to find it relative to the
    // sheet.
    EXPECT_NE(std::string(cue.begin(), cue.end()).find("FILE \"Urlaub 1998 – Côte d'Azur.bin\""),
              std::string::npos);
    const cif::Buf bin = harness::read_file(dir.file(name + ".bin"));
    r = harness::run_binary({name + ".cue"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(harness::read_file(dir.file(name + ".bin")), bin);
    // The journal takes the name of the file that was written, so it belongs to the BIN and not to
    // the cue sheet.
    EXPECT_TRUE(harness::exists(dir.file(name + ".bin.undo")));
}

} // namespace
