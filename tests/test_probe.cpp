// Telling an image's format by its content: a wrong name still works, and a name only
// decides for a file whose bytes say nothing.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "image/image.h"

namespace {

using cif::Buf;

Buf text(const std::string& s) {
    return Buf(s.begin(), s.end());
}

// A file of `size` zero bytes with `bytes` at `at`.
Buf with(std::size_t size, std::size_t at, const Buf& bytes) {
    // The larger of the two sizes is taken so the copy below always fits. The ISO case puts 6
    // bytes at 32768, ending at 32774, inside its 40000.
    Buf b(std::max(size, at + bytes.size()), 0);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// Goes through a real file because the probe takes the open handle besides the first 32 bytes. The
// ISO mark at 32768 and the Nero footers at the end lie outside that head.
pbc::ImageKind probe(const harness::TempDir& dir, const std::string& name, const Buf& bytes) {
    const std::string path = dir.file(name);
    harness::write_file(path, bytes);
    pbc::File f;
    EXPECT_TRUE(pbc::file_open_read(f, path));
    // Zeroed first, since some cases are shorter than 32 bytes, one of them empty, and the probe
    // is handed the whole array regardless.
    std::array<std::uint8_t, 32> head{};
    pbc::file_read(f, head.data(), head.size());
    const pbc::ImageKind kind = pbc::probe_image(f, head, path);
    pbc::file_close(f);
    return kind;
}

TEST(Probe, TheContentDecidesBeforeTheName) {
    using K = pbc::ImageKind;
    const Buf sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // The file opens with the raw sector sync yet must be told as Nrg, so the footer in its last 8
    // bytes, from 4096 to 4103, has to outrank the sync.
    Buf nrg = with(4096, 0, sync);
    const Buf footer = {'N', 'E', 'R', 'O', 0, 0, 0x08, 0};
    nrg.insert(nrg.end(), footer.begin(), footer.end());
    // The longer footer takes 12 bytes, so its tag sits 12 from the end instead of 8.
    Buf ner5(4096, 0);
    const Buf footer5 = {'N', 'E', 'R', '5', 0, 0, 0, 0, 0, 0, 0x08, 0};
    ner5.insert(ner5.end(), footer5.begin(), footer5.end());
    // Most names deliberately contradict their content, so a probe that looked at the extension
    // first would fail here.
    const struct {
        const char* name;
        Buf bytes;
        K kind;
    } cases[] = {
        {"cue.txt", text("FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n"), K::Cue},
        {"toc.dat",
         text("// CDRDAO TOC\n//  made by hand\n\nCD_ROM_XA\n\nTRACK MODE2_RAW\n DATAFILE \"a\"\n"),
         K::Toc},
        {"catalog.cue", text("CATALOG \"0000000000000\"\nCD_ROM_XA\nTRACK MODE2_RAW\n"), K::Toc},
        {"clone.cue", text("[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\n"), K::Ccd},
        {"alcohol.bin", text("MEDIA DESCRIPTOR\x01\x03"), K::Mds},
        {"nero.bin", nrg, K::Nrg},
        {"nero5", ner5, K::Nrg},
        {"cooked.bin", with(40000, 16 * 2048, {1, 'C', 'D', '0', '0', '1'}), K::Iso},
        {"disc.bin", text("MComprHD\0\0\0\x7c"), K::Chd},
        {"raw.dat", with(2352, 0, sync), K::RawBin},
        // Bytes that say nothing: the name decides, and the format's reader refuses.
        {"empty.toc", Buf{}, K::Toc},
        {"empty.nrg", Buf(64, 0), K::Nrg},
        {"empty.iso", Buf(64, 0), K::Iso},
        {"empty.img", Buf(64, 0), K::RawBin},
        {"nothing", Buf(64, 0), K::Unknown},
    };
    harness::TempDir dir;
    for (const auto& c : cases)
        EXPECT_EQ(probe(dir, c.name, c.bytes), c.kind) << c.name;
}

} // namespace

namespace {

// A data file passed in place of its description is refused with the one to pass.
TEST(Probe, ADataFileNamesItsDescription) {
    const struct {
        const char* name;
        const char* pass;
    } cases[] = {{"d.bin", "the .cue sheet (or the .toc file)"},
                 {"d.img", "the .ccd control file (or the .toc file or .cue sheet)"},
                 {"d.mdf", "the .mds descriptor"}};
    // The handle is never opened, and the kind is the same each time, so the differing advice can
    // come only from the extension in the name.
    for (const auto& c : cases) {
        pbc::File none;
        const auto disc = pbc::make_disc(pbc::ImageKind::RawBin, none, c.name, pbc::DiscUse::Read);
        ASSERT_FALSE(disc.ok()) << c.name;
        EXPECT_EQ(disc.failure().status, 246) << c.name;
        EXPECT_NE(disc.failure().message.find(std::string("pass ") + c.pass), std::string::npos)
            << disc.failure().message;
    }
}

} // namespace
