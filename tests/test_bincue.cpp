// Mending BIN/CUE images: the same run as on the CIF image the disc came from, raw sectors
// rebuilt whole, and every refusal before the first write.
#include <gtest/gtest.h>

#include <functional>

#include "cif_builder.h"
#include "harness.h"
#include "image/cue.h"
#include "image/sector_codec.h"
#include "platform/file.h"

namespace {

using cif::Buf;
// A raw sector is 12 sync bytes, a 4-byte header (minute, second, frame, mode), an 8-byte
// subheader, 2048 data bytes from offset 24, then the EDC and parity from offset 2072. The bare
// offsets in the tests below count from the start of such a sector.
constexpr std::size_t kRaw = pbc::kRawSectorSize;
// Track 1 record numbers of the control sectors in images made by `cif::vcd_image`.
constexpr std::size_t kInfo = 150, kEntries = 151, kLot = 152, kPsd = 184;

// A small disc: track 1 of 250 sectors and two MPEG tracks.
cif::Vcd small_vcd(Buf psd = cif::example_psd()) {
    cif::Vcd v;
    v.psd = std::move(psd);
    // The track must reach past PSD.VCD at sector 184. With 250 sectors the BIN has track 2's
    // INDEX 00 at sector 250, and the expected addresses and messages below depend on it.
    v.track1_sectors = 250;
    // With these lengths track 2's INDEX 01 is at sector 402 and track 3's INDEX 00 and 01 at 422
    // and 574, so the BIN has 574 + 30 = 604 sectors. Disc addresses are 150 frames higher: 402 is
    // 00:07:27 and 574 is 00:09:49. Changing a length changes the expected values of several
    // tests.
    v.mpeg_tracks = {20, 30};
    return v;
}

// A folder holding disc.cif and, made from it by cif2bin, disc.cue and disc.bin.
struct Disc {
    // Builds the CIF image, converts it and keeps the bytes of both results from before any mend,
    // which the tests compare with afterwards. The status check is an EXPECT because a gtest
    // ASSERT cannot be used in a constructor.
    explicit Disc(const cif::Vcd& v) {
        harness::write_file(cif, cif::build(cif::vcd_image(v)).bytes);
        const harness::Result r = harness::run_cif2bin_inproc({cif, cue});
        EXPECT_EQ(r.status, 0) << r.out;
        bin_bytes = harness::read_file(bin);
        cue_bytes = harness::read_file(cue);
    }
    // Declared first because members are initialised in order of declaration, and the paths below
    // are made by calling dir.file.
    harness::TempDir dir;
    std::string cif = dir.file("disc.cif"), cue = dir.file("disc.cue"), bin = dir.file("disc.bin");
    std::string log = dir.file("UPDATE.LOG");
    Buf bin_bytes, cue_bytes;
};

std::string text_of(const Buf& b) {
    return {b.begin(), b.end()};
}

Buf bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// Copies raw sector k, counted from the start of the BIN and not as a disc address. The BIN must
// hold at least k + 1 sectors, as nothing is checked here.
Buf sector(const Buf& bin, std::size_t k) {
    return {bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw),
            bin.begin() + static_cast<std::ptrdiff_t>((k + 1) * kRaw)};
}

// Both images start from the same unmended bytes: cif2bin ran in the constructor, so mending the
// CIF image first does not reach the BIN.
TEST(BinCue, SameRunAsOnTheCifImage) {
    for (const Buf& psd : {cif::example_psd(), cif::two_menu_psd()}) {
        Disc d(small_vcd(psd));
        const harness::Result on_cif = harness::run_inproc({"-d", d.cif}, d.log);
        // Read before the second run, which logs to the same path.
        const Buf cif_log = harness::read_file(d.log);
        const harness::Result on_bin = harness::run_inproc({"-d", d.cue}, d.log);
        ASSERT_EQ(on_cif.status, 0) << on_cif.out;
        ASSERT_EQ(on_bin.status, 0) << on_bin.out;
        EXPECT_EQ(on_bin.out, on_cif.out);
        EXPECT_EQ(harness::read_file(d.log), cif_log);
        EXPECT_EQ(harness::read_file(d.cue), d.cue_bytes);

        // Converting the mended CIF image gives the mended BIN byte for byte.
        const std::string again = d.dir.file("again.cue");
        // The conversion takes the CIF image as the first run left it, so this compares two ways
        // to one BIN: mend then convert, and convert then mend.
        ASSERT_EQ(harness::run_cif2bin_inproc({d.cif, again}).status, 0);
        EXPECT_EQ(harness::read_file(d.dir.file("again.bin")), harness::read_file(d.bin));
    }
}

TEST(BinCue, OnlyTheFourSectorsChangeAndEachIsSealed) {
    Disc d(small_vcd());
    ASSERT_EQ(harness::run_inproc({d.cue}, d.log).status, 0);
    const Buf after = harness::read_file(d.bin);
    ASSERT_EQ(after.size(), d.bin_bytes.size());
    std::vector<std::size_t> changed;
    for (std::size_t k = 0; k < after.size() / kRaw; ++k)
        if (sector(after, k) != sector(d.bin_bytes, k)) changed.push_back(k);
    // LOT.VCD spans 32 sectors, yet just its first one may differ here; a rewrite of the others
    // has to leave them byte for byte as they were.
    EXPECT_EQ(changed, (std::vector<std::size_t>{kInfo, kEntries, kLot, kPsd}));
    for (std::size_t k : changed) {
        const Buf now = sector(after, k);
        // Sync and header stay; EDC and parity are those of the new subheader and data.
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + 16,
                               d.bin_bytes.begin() + static_cast<std::ptrdiff_t>(k * kRaw)));
        Buf resealed = now;
        // Everything from the EDC on is cleared, so that a match shows the codes were computed
        // from the bytes before them and not carried over from the mended sector.
        std::fill(resealed.begin() + 2072, resealed.end(), 0);
        pbc::seal_form1(resealed);
        EXPECT_EQ(resealed, now) << "sector " << k;
    }
}

// Each case damages a fresh disc's BIN or cue sheet in memory, writes both back and runs the tool.
// It then checks the status, the start of the message, and that the BIN, the cue sheet and the log
// show no trace of a write.
TEST(BinCue, RefusedBeforeTheFirstWrite) {
    struct Case {
        const char* what;
        std::function<void(Disc&, Buf& bin, std::string& cue)> change;
        int status;
        std::string message; // "CUE", "DIR" stand for the cue's path and the folder
        // The three members from here on have defaults, so a case lists them only up to the last
        // one it changes; setting pbcinfo_too means spelling out run_on and directory as well.
        std::string run_on = "CUE";
        bool directory = false;   // a disc whose ISO 9660 directory lists the control files
        bool pbcinfo_too = false; // pbcinfo refuses the image with the same message
    };
    // The returned function captures by copy because it is stored in the case table and called
    // long after the arguments are gone. Offset at counts from the sector's sync: 3 is within the
    // sync, 14 the frame of the address in BCD, 15 the mode.
    auto poke = [](std::size_t k, std::size_t at, std::uint8_t v) {
        return [=](Disc&, Buf& bin, std::string&) { bin[k * kRaw + at] = v; };
    };
    // The text to replace must occur in the sheet cif2bin writes, spacing included; otherwise find
    // gives npos and std::string::replace throws.
    auto replace = [](const std::string& from, const std::string& to) {
        return [=](Disc&, Buf&, std::string& cue) { cue.replace(cue.find(from), from.size(), to); };
    };
    const std::string no_header = " has no Mode 2 header for that address; nothing was written";
    const std::vector<Case> cases = {
        {"sync of INFO.VCD", poke(kInfo, 3, 0x00), 246,
         "disc.bin: the sector at 00:04:00" + no_header},
        {"address of PSD.VCD", poke(kPsd, 14, 0x35), 246,
         "disc.bin: the sector at 00:04:34" + no_header},
        {"mode of LOT.VCD", poke(kLot, 15, 0x01), 246,
         "disc.bin: the sector at 00:04:02" + no_header},
        // The EXT/ directory sector is the last that such a disc's run rewrites.
        {"address of the EXT/ directory sector", poke(cif::kExtSector, 14, 0x03), 246,
         "disc.bin: the sector at 00:02:19" + no_header, "CUE", true},
        {"BIN a byte too long", [](Disc&, Buf& bin, std::string&) { bin.push_back(0); }, 246,
         "CUE:1: disc.bin is 1420609 bytes long, not a whole number of 2352-byte sectors"},
        {"INDEX 01 beyond the BIN",
         [](Disc&, Buf& bin, std::string&) {
             // Removes just track 3's 30 sectors. The BIN then holds sectors 0 to 573, and INDEX
             // 01 at 574 is the first position beyond it.
             bin.erase(bin.end() - static_cast<std::ptrdiff_t>(30 * kRaw), bin.end());
         },
         246, "CUE:9: INDEX 01 of track 3 lies beyond the end of disc.bin"},
        {"track 1 in MODE1", replace("TRACK 01 MODE2/2352", "TRACK 01 MODE1/2352"), 246, "CUE:2: "},
        {"no track after track 1",
         [](Disc&, Buf&, std::string& cue) { cue = cue.substr(0, cue.find("  TRACK 02")); }, 246,
         "CUE: no MODE2/2352 or MODE2/2336 track after track 1, so ENTRIES.VCD would point at "
         "nothing"},
        {"a cue with binary bytes",
         [](Disc&, Buf&, std::string& cue) { cue = "REM \x01\x02\n" + cue; }, 246, "CUE:1: "},
        {"BIN missing", [](Disc& d, Buf&, std::string&) { pbc::path_remove(d.bin); }, 255,
         "Can't open file: DIR/disc.bin"},
        {"raw BIN passed", [](Disc&, Buf&, std::string&) {}, 246,
         "DIR/disc.bin is a raw BIN image: pass the .cue sheet (or the .toc file) that names it",
         "DIR/disc.bin"},
        {"no volume descriptor", poke(16, 16 + 8 + 1, 'X'), 246,
         "Error 100: ISO_primary not found, so this is not a VCD or CD-ROM disc\n"},
        // A later track that gaps move past the last disc address, which ENTRIES.VCD cannot
        // code: said in the cue sheet's terms, by both tools.
        {"a PREGAP that moves track 3 past the last disc address",
         replace("TRACK 03 MODE2/2352\n", "TRACK 03 MODE2/2352\n    PREGAP 999:59:74\n"), 246,
         "CUE:10: track 3 in disc.bin: its INDEX 01 lies at disc address 1000:09:48, beyond the "
         "last disc address 99:59:74, so no entry point of ENTRIES.VCD can name it; nothing was "
         "written",
         "CUE", false, true},
        {"a POSTGAP that moves track 3 past the last disc address",
         replace("TRACK 03 MODE2/2352\n", "POSTGAP 99:59:00\n  TRACK 03 MODE2/2352\n"), 246,
         "CUE:10: track 3 in disc.bin: its INDEX 01 lies at disc address 100:08:49, beyond the "
         "last disc address 99:59:74, so no entry point of ENTRIES.VCD can name it; nothing was "
         "written",
         "CUE", false, true},
    };
    cif::Vcd with_dir = small_vcd();
    // An IsoDir with its default values is enough to give the disc a directory, and so the EXT/
    // sector that one case damages.
    with_dir.iso = cif::IsoDir{};
    for (const Case& c : cases) {
        Disc d(c.directory ? with_dir : small_vcd());
        Buf bin = d.bin_bytes;
        std::string cue = text_of(d.cue_bytes);
        c.change(d, bin, cue);
        // The case that removes the BIN must stay without one; writing the bytes back
        // unconditionally would recreate it.
        if (harness::exists(d.bin)) harness::write_file(d.bin, bin);
        harness::write_file(d.cue, bytes_of(cue));
        auto expand = [&](const std::string& s) {
            return harness::fill(s, {{"CUE", d.cue}, {"DIR", d.dir.path}});
        };
        const harness::Result r = harness::run_inproc({"-d", expand(c.run_on)}, d.log);
        EXPECT_EQ(r.status, c.status) << c.what;
        // Clamped to the output's length, since substr throws when it starts beyond the end;
        // output shorter than the banner gives an empty message and fails the next check.
        const std::string message = r.out.substr(std::min(r.out.size(), harness::banner().size()));
        // Finding the text at position 0 makes this a prefix test, so a case may give just "CUE:2:
        // " and leave the wording open.
        EXPECT_EQ(message.rfind(expand(c.message), 0), 0u) << c.what << ": " << message;
        EXPECT_EQ(message.find("Update"), std::string::npos) << c.what << ": " << message;
        if (harness::exists(d.bin)) {
            // Compared with the damaged bytes the case wrote, not with the disc's first state.
            EXPECT_EQ(harness::read_file(d.bin), bin) << c.what;
        }
        EXPECT_EQ(harness::read_file(d.cue), bytes_of(cue)) << c.what;
        if (harness::exists(d.log)) {
            EXPECT_TRUE(harness::read_file(d.log).empty()) << c.what;
        }
        if (c.pbcinfo_too) {
            const harness::Result info = harness::run_pbcinfo_inproc({expand(c.run_on)});
            EXPECT_EQ(info.status, c.status) << c.what;
            // Here the whole output has to match, so a case with pbcinfo_too needs the complete
            // message and not just its beginning.
            EXPECT_EQ(info.err, "pbcinfo: " + expand(c.message) + "\n") << c.what;
        }
    }
}

// Where the later tracks' entry points land after a mend: a POSTGAP moves the next track by
// its length, up to the last disc address 99:59:74 and not a frame beyond it; an AUDIO track
// takes no entry point, and so may lie beyond that address.
TEST(BinCue, EntryPointsOfTheLaterTracks) {
    struct Case {
        const char* what;
        std::string from, to; // a change of the cue sheet
        Buf entries;          // ENTRIES.VCD's table after the mend
        std::string refusal;  // or the refusal ("CUE" stands for the cue's path)
    };
    const std::string track3 = "  TRACK 03 MODE2/2352\n";
    // The line goes before TRACK 03, which makes it the last line of track 2; the gap therefore
    // follows track 2 and moves track 3 alone.
    const auto postgap = [&](const std::string& time) {
        return "    POSTGAP " + time + "\n" + track3;
    };
    const std::string beyond = ": its INDEX 01 lies at disc address ";
    // Four bytes make an entry: the track number, then minute, second and frame, all in BCD. Track
    // 3 starts at 00:09:49, so a POSTGAP of 99:50:25 puts it at exactly 99:59:74, and one of
    // 99:50:26 at 100:00:00.
    const std::vector<Case> cases = {
        {"as converted", track3, track3, cif::hex("02 00 07 27 03 00 09 49"), ""},
        {"a POSTGAP of a frame", track3, postgap("00:00:01"), cif::hex("02 00 07 27 03 00 09 50"),
         ""},
        {"a POSTGAP up to the last disc address", track3, postgap("99:50:25"),
         cif::hex("02 00 07 27 03 99 59 74"), ""},
        {"a POSTGAP a frame beyond it",
         track3,
         postgap("99:50:26"),
         {},
         "CUE:10: track 3 in disc.bin" + beyond + "100:00:00, beyond the last disc address"},
        {"an AUDIO track", track3, "  TRACK 03 AUDIO\n", cif::hex("02 00 07 27"), ""},
        {"an AUDIO track beyond the last disc address", track3,
         "    POSTGAP 99:59:00\n  TRACK 03 AUDIO\n", cif::hex("02 00 07 27"), ""},
    };
    for (const Case& c : cases) {
        Disc d(small_vcd());
        std::string cue = text_of(d.cue_bytes);
        const std::size_t at = cue.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        cue.replace(at, c.from.size(), c.to);
        harness::write_file(d.cue, bytes_of(cue));
        const harness::Result r = harness::run_inproc({"--no-undo", d.cue}, d.log);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.status, 246) << c.what << r.out;
            std::string refusal = c.refusal;
            // The refusal texts start with "CUE", so the first three characters give way to the
            // path.
            refusal.replace(0, 3, d.cue);
            EXPECT_NE(r.out.find(refusal), std::string::npos) << c.what << r.out;
            EXPECT_EQ(harness::read_file(d.bin), d.bin_bytes) << c.what;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.what << r.out;
        const Buf data = sector(harness::read_file(d.bin), kEntries);
        const std::size_t table = 24 + 12;
        // The entry count is a big-endian 16-bit number at data offset 10, and the table follows
        // at 12; both are shifted by the 24 bytes before the data.
        EXPECT_EQ(pbc::get_be16(data, 24 + 10), c.entries.size() / 4) << c.what;
        // Four bytes more than the expected entries are compared and must be zero, so an entry
        // left over behind the last one is caught, such as one for the AUDIO track.
        EXPECT_EQ(Buf(data.begin() + table,
                      data.begin() + static_cast<std::ptrdiff_t>(table + c.entries.size() + 4)),
                  [&] {
                      Buf b = c.entries;
                      b.resize(b.size() + 4, 0);
                      return b;
                  }())
            << c.what;
    }
}

TEST(BinCue, TrackOneThatCannotHoldItsControlSectors) {
    // Track 1 in a BIN of its own, the other tracks in a second one: track 1's BIN keeps its
    // first `keep` sectors (0: all of them), and the cue sheet may add lines to track 1.
    struct Case {
        const char* what;
        std::size_t keep;
        std::string track1_lines; // "T1-10" stands for INDEX 01 ten sectors before its end
        std::string message;      // empty: the run goes ahead
    };
    const std::string tail = "; nothing was written";
    const std::string first = "split.cue:2: track 1 in t1.bin: its sector ";
    // held counts the sectors from INDEX 01 to the end of t1.bin, not those of the whole file.
    auto beyond = [&](const std::string& sector, std::size_t held) {
        return first + sector + " lies beyond the end of t1.bin, which holds " +
               std::to_string(held) + " sectors of the track" + tail;
    };
    // address is where the named sector would lie with the PREGAP added. Sector 16 is normally at
    // 00:02:16, so a PREGAP of 99:59:00 puts it at 100:01:16.
    auto past = [&](const std::string& sector, const std::string& address) {
        return first + sector + " lies at disc address " + address +
               ", beyond the last disc address 99:59:74" + tail;
    };
    const std::string volume = "16 (the ISO 9660 volume descriptor)";
    const std::string index1 = "    INDEX 01 00:00:00\n";
    // The messages name the first control sector that does not fit, going upwards from 16. LOT.VCD
    // is named by its last sector, 152 + 32 - 1 = 183, so a cut at 160 is reported there although
    // its start is present. INDEX 01 at T1-10 is sector 240 of 250, which leaves the track 10
    // sectors.
    const std::vector<Case> cases = {
        {"whole", 0, index1, ""},
        {"cut before sector 16", 10, index1, beyond(volume, 10)},
        {"cut at sector 16", 16, index1, beyond(volume, 16)},
        {"cut before INFO.VCD", kInfo, index1, beyond("150 (INFO.VCD)", kInfo)},
        {"cut before ENTRIES.VCD", kEntries, index1, beyond("151 (ENTRIES.VCD)", kEntries)},
        {"cut inside LOT.VCD", 160, index1, beyond("183 (the end of LOT.VCD)", 160)},
        {"cut before PSD.VCD", kPsd, index1, beyond("184 (PSD.VCD)", kPsd)},
        {"INDEX 01 far into the BIN", 0, "    INDEX 01 T1-10\n", beyond(volume, 10)},
        {"a giant PREGAP", 0, "    PREGAP 99:59:00\n" + index1, past(volume, "100:01:16")},
        {"a PREGAP that moves INFO.VCD past the end", 0, "    PREGAP 99:56:50\n" + index1,
         past("150 (INFO.VCD)", "100:00:50")},
        // Sector 16 at 100:00:00 is refused, at 99:59:74 it is not (INFO.VCD is, later on).
        {"sector 16 at 100:00:00", 0, "    PREGAP 99:57:59\n" + index1, past(volume, "100:00:00")},
        {"sector 16 at 99:59:74", 0, "    PREGAP 99:57:58\n" + index1,
         past("150 (INFO.VCD)", "100:01:58")},
    };
    for (const Case& c : cases) {
        Disc d(small_vcd());
        pbc::CueError err;
        const auto sheet = pbc::parse_cue(text_of(d.cue_bytes), "", err);
        ASSERT_TRUE(sheet) << err.what;
        // The later tracks' part begins at INDEX 00 of track 2, sector 250, so its pregap goes
        // into rest.bin.
        const std::size_t t2 = static_cast<std::size_t>(*sheet->tracks[1].index0);
        const Buf t1(d.bin_bytes.begin(), d.bin_bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                    (c.keep ? c.keep : t2) * kRaw));
        const Buf rest(d.bin_bytes.begin() + static_cast<std::ptrdiff_t>(t2 * kRaw),
                       d.bin_bytes.end());
        harness::write_file(d.dir.file("t1.bin"), t1);
        harness::write_file(d.dir.file("rest.bin"), rest);
        std::string lines = c.track1_lines;
        if (const std::size_t at = lines.find("T1-10"); at != std::string::npos)
            lines.replace(at, 5, pbc::msf_text(static_cast<std::int64_t>(t2) - 10));
        // Disc times of the later tracks, counted from the start of rest.bin.
        auto in_rest = [&](std::int64_t sectors) {
            return pbc::msf_text(sectors - static_cast<std::int64_t>(t2));
        };
        const pbc::CueTrack &s2 = sheet->tracks[1], &s3 = sheet->tracks[2];
        const Buf cue =
            bytes_of("FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n" + lines +
                     "FILE \"rest.bin\" BINARY\n  TRACK 02 MODE2/2352\n"
                     "    INDEX 00 00:00:00\n    INDEX 01 " +
                     in_rest(s2.index1) + "\n  TRACK 03 MODE2/2352\n    INDEX 00 " +
                     in_rest(*s3.index0) + "\n    INDEX 01 " + in_rest(s3.index1) + "\n");
        harness::write_file(d.dir.file("split.cue"), cue);

        const harness::Result r = harness::run_inproc({"-d", d.dir.file("split.cue")}, d.log);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 246) << c.what;
        EXPECT_EQ(r.out, harness::banner() + d.dir.path + "/" + c.message + "\n") << c.what;
        EXPECT_EQ(harness::read_file(d.dir.file("t1.bin")), t1) << c.what;
        EXPECT_EQ(harness::read_file(d.dir.file("rest.bin")), rest) << c.what;
        EXPECT_EQ(harness::read_file(d.dir.file("split.cue")), cue) << c.what;
        if (harness::exists(d.log)) {
            EXPECT_TRUE(harness::read_file(d.log).empty()) << c.what;
        }
    }
}

// Fails the one write whose number, from 0, equals the int behind ctx. The comparison is for
// equality, so the later writes that put the old sectors back go through.
bool fail_write(void* ctx, pbc::FileOp op, int call) {
    return op == pbc::FileOp::Write && call == *static_cast<int*>(ctx);
}

// Runs once for each record write, letting just that write fail, and expects the BIN to end up as
// it began. With --no-undo the restoring is left to the run itself.
TEST(BinCue, AFailedWritePutsBackTheRawSectors) {
    // Four records, and on a disc with a directory and extended PBC eight.
    cif::Vcd with_dir = small_vcd();
    with_dir.iso = cif::IsoDir{};
    for (int call = 0; call < 12; ++call) {
        Disc d(call < 4 ? small_vcd() : with_dir);
        // Calls 0 to 3 fail writes 0 to 3 on the plain disc; calls 4 to 11 fail writes 0 to 7 on
        // the disc with a directory. A change in the number of records written means changing
        // these bounds.
        int fail_at = call < 4 ? call : call - 4;
        pbc::FileFaults faults{fail_write, &fail_at, -1};
        pbc::file_set_faults(&faults);
        const harness::Result r = harness::run_inproc({"--no-undo", d.cue}, d.log);
        // Cleared inside the loop body because the hook points to locals of this pass, and before
        // the next disc is built.
        pbc::file_set_faults(nullptr);
        EXPECT_EQ(r.status, 255) << call;
        EXPECT_EQ(r.out, harness::banner() + "Can't write file: " + d.bin + "\n") << call;
        EXPECT_EQ(harness::read_file(d.bin), d.bin_bytes) << call;
    }
}

// Splits the BIN at each later track's INDEX 00, at sectors 250 and 422. Each of those files
// starts with its track's pregap, so INDEX 01 is 152 sectors in, at 00:02:02: 402 - 250 and 574 -
// 422.
TEST(BinCue, OneBinPerTrack) {
    Disc d(small_vcd());
    pbc::CueError err;
    const auto sheet = pbc::parse_cue(text_of(d.cue_bytes), "", err);
    ASSERT_TRUE(sheet) << err.what;
    const std::size_t t2 = static_cast<std::size_t>(*sheet->tracks[1].index0);
    const std::size_t t3 = static_cast<std::size_t>(*sheet->tracks[2].index0);
    auto part = [&](std::size_t from, std::size_t to) {
        return Buf(d.bin_bytes.begin() + static_cast<std::ptrdiff_t>(from * kRaw),
                   d.bin_bytes.begin() + static_cast<std::ptrdiff_t>(to * kRaw));
    };
    const std::size_t total = d.bin_bytes.size() / kRaw;
    harness::write_file(d.dir.file("track one.bin"), part(0, t2));
    harness::write_file(d.dir.file("t2.bin"), part(t2, t3));
    harness::write_file(d.dir.file("t3.bin"), part(t3, total));
    const std::string cue = d.dir.file("split.cue");
    harness::write_file(cue, bytes_of("FILE \"track one.bin\" BINARY\n"
                                      "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                      "FILE \"t2.bin\" BINARY\n"
                                      "  TRACK 02 MODE2/2352\n    INDEX 00 00:00:00\n"
                                      "    INDEX 01 00:02:02\n"
                                      "FILE \"t3.bin\" BINARY\n"
                                      "  TRACK 03 MODE2/2352\n    INDEX 00 00:00:00\n"
                                      "    INDEX 01 00:02:02\n"));

    // The split files are copies of the unmended bytes, so the two runs do not affect each other
    // and their output can be compared directly.
    const harness::Result split = harness::run_inproc({cue}, d.log);
    const harness::Result whole = harness::run_inproc({d.cue}, d.log);
    ASSERT_EQ(whole.status, 0) << whole.out;
    EXPECT_EQ(split.status, 0) << split.out;
    EXPECT_EQ(split.out, whole.out);
    const Buf mended = harness::read_file(d.bin);
    EXPECT_EQ(harness::read_file(d.dir.file("track one.bin")),
              Buf(mended.begin(), mended.begin() + static_cast<std::ptrdiff_t>(t2 * kRaw)));
    // part reads the bytes kept from before the mend, so these two checks say that the later
    // tracks' files were not changed.
    EXPECT_EQ(harness::read_file(d.dir.file("t2.bin")), part(t2, t3));
    EXPECT_EQ(harness::read_file(d.dir.file("t3.bin")), part(t3, total));
}

TEST(BinCue, PlayItemsThatNameEntryPoints) {
    // The old ENTRIES.VCD of these images puts every entry in track 02; the rebuilt one has
    // entry 0 in track 02 and entry 1 in track 03.
    struct Case {
        std::string psd;
        std::uint16_t old_entries;
        std::string refusal; // empty: the run goes ahead
    };
    // Descriptors are padded to 8-byte units.
    const std::string end = " 00 00 00 00 00 00 1F 00 00 00 00 00 00 00";
    // The head of a play list with two items, list ID 1 and no links; each case appends the two
    // item numbers.
    const std::string play = "10 02 00 01 FF FF FF FF FF FF 00 00 00 00 ";
    // The head of a selection list with one selection and list ID 2. Its item number, selection
    // offset and padding are appended in the case that uses it.
    const std::string menu = "18 00 01 01 00 02 FF FF FF FF FF FF FF FF FF FF 00 00 ";
    // Item 100 is entry 0, so 00 64, 00 65 and 00 66 are entries 0, 1 and 2. Entry 0 is in track
    // 02 before and after and passes; entry 1 changes track, or is new when the old table has one
    // entry; entry 2 exists only in an old table of three. In the last case list 1 is 16 bytes
    // long, so its next link 00 02, in units of 8 bytes, leads to the menu.
    const std::vector<Case> cases = {
        {play + "00 64 00 02" + end, 2, ""},
        {play + "00 65 00 02" + end, 2,
         "List 1 plays entry 1 (item 101) in track 02, but the rebuilt ENTRIES.VCD puts it in "
         "track 03; nothing was written"},
        {play + "00 66 00 02" + end, 3,
         "List 1 plays entry 2 (item 102) in track 02, but the rebuilt ENTRIES.VCD has no such "
         "entry; nothing was written"},
        {play + "00 02 00 65" + end, 1,
         "List 1 plays entry 1 (item 101), which ENTRIES.VCD does not have, but the rebuilt "
         "ENTRIES.VCD puts it in track 03; nothing was written"},
        {"10 01 00 01 FF FF 00 02 FF FF 00 00 00 00 00 02 " + menu +
             "00 65 00 00 00 00 1F 00 00 00 00 00 00 00",
         2,
         "List 2 plays entry 1 (item 101) in track 02, but the rebuilt ENTRIES.VCD puts it in "
         "track 03; nothing was written"},
    };
    for (const Case& c : cases) {
        cif::Vcd v = small_vcd(cif::hex(c.psd));
        // Sets how many entries the old table claims, which decides whether the played entry
        // exists before the rebuild.
        v.entries_count = c.old_entries;
        Disc d(v);
        const harness::Result r = harness::run_inproc({d.cue}, d.log);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << c.psd << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 246) << c.psd;
        EXPECT_EQ(r.out, harness::banner() + c.refusal + "\n");
        EXPECT_EQ(harness::read_file(d.bin), d.bin_bytes);
        // The CIF image of the same disc is mended as it always was.
        EXPECT_EQ(harness::run_inproc({d.cif}, d.log).status, 0) << c.psd;
    }
}

} // namespace
