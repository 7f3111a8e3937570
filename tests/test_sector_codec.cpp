// Raw sectors against sectors that vcdimager wrote: the header, the EDC and the P and Q
// parity that the library computes must be those of an independent encoder, byte for byte.
#include <gtest/gtest.h>

#include <sstream>

#include "cif_builder.h"
#include "harness.h"
#include "image/sector_codec.h"

namespace {

using cif::Buf;
constexpr std::size_t kRaw = pbc::kRawSectorSize;

// The sector stored in tests/data/`name` as hex, lines starting with '#' left out.
Buf stored_sector(const std::string& name) {
    const Buf file = harness::read_file(PBCMEND_SOURCE_DIR "/tests/data/" + name);
    std::istringstream in(std::string(file.begin(), file.end()));
    std::string hex, line;
    while (std::getline(in, line))
        if (line.rfind('#', 0) != 0) hex += line;
    return cif::hex(hex);
}

std::uint32_t le32_at(const Buf& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(SectorCodec, SealsAsVcdimagerDoes) {
    struct Case {
        const char* file;
        std::int64_t address; // the disc address its header gives
        bool form2;
    };
    const std::vector<Case> cases = {
        {"form1_pvd.hex", 166, false},
        {"form2_video.hex", 738, true},
    };
    for (const Case& c : cases) {
        const Buf s = stored_sector(c.file);
        ASSERT_EQ(s.size(), kRaw) << c.file;
        EXPECT_TRUE(pbc::has_sync_header(s, c.address)) << c.file;
        EXPECT_FALSE(pbc::has_sync_header(s, c.address + 1)) << c.file;
        EXPECT_EQ(cif::is_form2(s), c.form2) << c.file;

        // The EDC stored behind the subheader and data is the library's.
        const std::size_t span = c.form2 ? pbc::kForm2EdcSpan : pbc::kForm1EdcSpan;
        const std::size_t edc_at = pbc::kRawSubheader + span;
        EXPECT_EQ(pbc::sector_edc(pbc::CBytes(s).subspan(pbc::kRawSubheader, span)),
                  le32_at(s, edc_at))
            << c.file;

        // Everything behind the data overwritten, then sealed again: the stored sector.
        Buf resealed = s;
        std::fill(resealed.begin() + static_cast<std::ptrdiff_t>(edc_at), resealed.end(), 0xA5);
        if (c.form2)
            pbc::seal_form2(resealed);
        else
            pbc::seal_form1(resealed);
        EXPECT_EQ(resealed, s) << c.file;
    }
}

} // namespace
