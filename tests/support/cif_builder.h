// Builds CIF images for tests from a short description: the leading part, chunk heads,
// the "ofs " chunk with its track table, stored and unstored items, and sector records
// placed at logical sector numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cif {

using Buf = std::vector<std::uint8_t>;

// Little-endian / big-endian writers over a growing buffer.
void set_le16(Buf& b, std::size_t off, std::uint16_t v);
void set_le32(Buf& b, std::size_t off, std::uint32_t v);
void set_be16(Buf& b, std::size_t off, std::uint16_t v);
void set_be32(Buf& b, std::size_t off, std::uint32_t v);
void set_bytes(Buf& b, std::size_t off, const Buf& bytes);
void set_text(Buf& b, std::size_t off, const std::string& text);
Buf hex(const std::string& text); // "10 02 00 01" -> bytes

struct Item {
    enum Kind { Stored, Unstored } kind = Stored;
    std::int32_t sectors = 0; // records held (stored) or sectors counted (unstored)
    std::int32_t mode = 2;    // 2: 2056-byte records, anything else: 2332
    std::int32_t extra = 0;   // bytes of a partial record behind the stored ones
    // Record contents by sector index within the item (stored items); missing ones are zero.
    std::map<std::int32_t, Buf> records;
    // Raw field overrides, written into the item record as given.
    std::optional<std::int32_t> beg, end, log;
};

struct Track {
    std::string tag = "info";              // tag of the chunk head and of the track record
    bool chunk = true;                     // has a chunk head (and its records) in the walk
    bool in_table = true;                  // has a track record in the track table
    std::optional<std::string> record_tag; // track record tag, when other than `tag`
    std::optional<std::int32_t> blkbyte;   // chunk size override
    std::optional<std::int16_t> nitem;     // Nitem override
    std::vector<Item> items;
};

struct Image {
    bool imag = true;         // "imag" at offset 8
    char size_low = 0;        // lowest byte of the outer RIFF size (set '1' for "RIFF1")
    std::int32_t lead_n = 40; // N at offset 62
    std::vector<Track> tracks;
    bool ofs = true; // write the "ofs " chunk and track table
    Buf after_table; // bytes behind the track table
};

struct Built {
    Buf bytes;
    std::vector<std::int64_t> head_pos; // chunk head position per track (-1: none)
    std::int64_t ofs_pos = -1;
    std::int64_t tail_off = -1; // first track record
};

Built build(const Image& image);

// Sector records.
Buf record(const Buf& data, const Buf& subheader = hex("01 00 08 00 01 00 08 00"));
Buf pvd_record(std::uint32_t lpath = 18);
Buf info_record(std::uint32_t psd_size);
Buf entries_record(std::uint16_t count);
Buf lot_record();
// True when bit 5 of the submode byte of a raw 2352-byte Mode 2 sector (byte 18) marks it as
// Form 2; false for a buffer too short to hold it. The tools never ask: the checks of
// authored discs do, which reseal each sector in its own form.
bool is_form2(const Buf& raw);

// An ISO 9660 directory for a `Vcd` image: the root at sector 18 with EXT/ (sector 19) and
// VCD/ (sector 20); VCD/ lists the four control files where the image has them; EXT/ lists
// PSD_X.VCD (right behind the two PSD.VCD records: a sector holding the old PSD, then the
// sectors of `psd_x_more`) and LOT_X.VCD (behind it).
// A file of MPEGAV/ (sector 21) or SEGMENT/ (sector 22), which the directory lists where a
// `Vcd` names any.
struct IsoFile {
    std::string name; // "AVSEQ01.DAT;1"
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
};
struct IsoDir {
    bool ext = true;              // list EXT/ and its files
    std::uint32_t psd_x_size = 0; // 0: the size of the old PSD
    std::uint32_t lot_x_size = 32 * 2048;
    std::vector<Buf> psd_x_more; // data bytes of PSD_X.VCD's further sectors
};
inline constexpr int kRootSector = 18, kExtSector = 19, kVcdDirSector = 20, kMpegavSector = 21,
                     kSegmentSector = 22;

// A well-formed Video CD image: track 1 with an ISO volume, INFO.VCD at `info_sector`,
// ENTRIES.VCD, 32 LOT.VCD records and PSD.VCD records behind it, then MPEG tracks.
struct Vcd {
    Buf psd;                    // data bytes of the first PSD.VCD record
    std::uint32_t psd_size = 0; // announced in INFO.VCD (0: size of `psd`)
    std::int32_t info_sector = 150;
    std::int32_t track1_sectors = 1000; // counted length of track 1
    std::int32_t track1_stored = 200;   // sectors held in the image
    std::vector<std::int32_t> mpeg_tracks = {20000, 30000};
    std::uint16_t entries_count = 2;      // count in the old ENTRIES.VCD
    std::optional<IsoDir> iso;            // a directory (track 1 then holds at least 220 sectors)
    std::vector<IsoFile> mpegav, segment; // with `iso`: the files of MPEGAV/ and SEGMENT/
};

// A directory record; "\0" and "\1" name "." and "..".
Buf dir_record(const std::string& name, std::uint32_t extent, std::uint32_t size, bool dir);

Image vcd_image(const Vcd& v);
// The well-formed image whose first PSD record is `example_psd`.
Image example_vcd();
// File position of record k of track 1, in an image laid out by `vcd_image`.
std::size_t record_pos(const Built& b, int k);

// The old PSD of the worked example: a two-item play list, a menu of three selections, two
// single-item play lists, a three-item play list and the end descriptor.
Buf example_psd();
// The two-menu example: L1 two items, L2 menu (to L4, L5), L3 menu (to L2), L4 one item,
// L5 two items; L4 and L5 return to L2; both menus wait for ever.
Buf two_menu_psd();

} // namespace cif
