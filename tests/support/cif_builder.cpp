/*
 * Builds CIF images in memory for tests, with overrides for fields that are otherwise derived from
 * the content. The set_ functions write at an offset and extend the buffer as needed; build uses
 * them to lay out a header, the chunks of the tracks and, when asked, a table of offsets behind
 * them. The record functions make 2056-byte sectors, an 8-byte subheader and 2048 data bytes.
 * vcd_image places such records by sector number in an Image, add_directory adds the ISO 9660
 * directories to it, and build turns the result into bytes.
 */
#include "cif_builder.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <tuple>

namespace cif {

namespace {

// Never shrinks the buffer, so a write inside it keeps what follows, and a write past the end
// leaves zeros in the gap.
void grow(Buf& b, std::size_t size) {
    if (b.size() < size) b.resize(size, 0);
}

std::int32_t rec_size(std::int32_t mode) {
    return mode == 2 ? 2056 : 2332;
}

// A tag of another length would shift every field behind it, so it is refused.
void append_tag(Buf& b, const std::string& tag) {
    if (tag.size() != 4) throw std::invalid_argument("a tag has four characters");
    b.insert(b.end(), tag.begin(), tag.end());
}

void append_le32(Buf& b, std::uint32_t v) {
    std::size_t at = b.size();
    set_le32(b, at, v);
}

void append_le16(Buf& b, std::uint16_t v) {
    std::size_t at = b.size();
    set_le16(b, at, v);
}

} // namespace

void set_le16(Buf& b, std::size_t off, std::uint16_t v) {
    grow(b, off + 2);
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

void set_le32(Buf& b, std::size_t off, std::uint32_t v) {
    grow(b, off + 4);
    for (std::size_t i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void set_be16(Buf& b, std::size_t off, std::uint16_t v) {
    grow(b, off + 2);
    b[off] = static_cast<std::uint8_t>(v >> 8);
    b[off + 1] = static_cast<std::uint8_t>(v);
}

void set_be32(Buf& b, std::size_t off, std::uint32_t v) {
    grow(b, off + 4);
    for (std::size_t i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

void set_bytes(Buf& b, std::size_t off, const Buf& bytes) {
    grow(b, off + bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
}

void set_text(Buf& b, std::size_t off, const std::string& text) {
    set_bytes(b, off, Buf(text.begin(), text.end()));
}

// Expects hex digits in either case and white space, which may stand anywhere. "1F" gives 1, then
// 1 * 16 + 15 = 31. A single digit left at the end is dropped.
Buf hex(const std::string& text) {
    Buf out;
    int nibbles = 0;
    unsigned v = 0;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        v = v * 16 +
            static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                      ? c - '0'
                                      : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
        if (++nibbles == 2) {
            out.push_back(static_cast<std::uint8_t>(v));
            nibbles = 0;
            v = 0;
        }
    }
    return out;
}

Built build(const Image& image) {
    Built out;
    Buf& b = out.bytes;
    set_text(b, 0, "RIFF");
    set_text(b, 8, image.imag ? "imag" : "wave");
    set_text(b, 58, "LIST");
    // This field ends at byte 66, so the first chunk starts there, or lead_n zero bytes later.
    set_le32(b, 62, static_cast<std::uint32_t>(image.lead_n));
    if (image.lead_n > 0) grow(b, 66 + static_cast<std::size_t>(image.lead_n));

    struct Fields {
        std::int32_t beg, end, log, mode;
    };
    // The offsets are only known while the chunks are written, but the table comes after all of
    // them, so they are kept here by track and item.
    std::vector<std::vector<Fields>> fields(image.tracks.size());
    for (std::size_t t = 0; t < image.tracks.size(); ++t) {
        const Track& tr = image.tracks[t];
        if (!tr.chunk) {
            // Keeps head_pos in step with the track numbers; the table turns the -1 into 0. With
            // no bytes written there are no offsets to derive, so the fields are the overrides or
            // 0.
            out.head_pos.push_back(-1);
            for (const Item& it : tr.items) {
                fields[t].push_back(
                    {it.beg.value_or(0), it.end.value_or(0), it.log.value_or(0), it.mode});
            }
            continue;
        }
        const std::size_t head = b.size();
        out.head_pos.push_back(static_cast<std::int64_t>(head));
        if (tr.tag.size() != 4) throw std::invalid_argument("a tag has four characters");
        // Reserves the 12-byte chunk head. Its size field at head + 4 is filled in after the
        // items, when the length is known.
        b.resize(head + 12);
        set_text(b, head, "RIFF");
        set_text(b, head + 8, tr.tag);
        for (const Item& it : tr.items) {
            const auto cur = static_cast<std::int32_t>(b.size());
            Fields f{cur, cur, cur, it.mode};
            if (it.kind == Item::Stored) {
                for (std::int32_t s = 0; s < it.sectors; ++s) {
                    // Records are sparse: a sector without one is written as zeros. A short record
                    // is padded by this buffer, and a long one is cut by the resize below, so that
                    // each sector keeps its exact size.
                    Buf recbuf(static_cast<std::size_t>(rec_size(it.mode)), 0);
                    auto found = it.records.find(s);
                    if (found != it.records.end()) set_bytes(recbuf, 0, found->second);
                    recbuf.resize(static_cast<std::size_t>(rec_size(it.mode)));
                    b.insert(b.end(), recbuf.begin(), recbuf.end());
                }
                b.resize(b.size() + static_cast<std::size_t>(it.extra), 0);
                f.end = static_cast<std::int32_t>(b.size());
                f.log = f.end;
            } else {
                // Nothing is written for an unstored item, so beg and end stay equal and only log
                // moves on. Ten sectors of mode 1 at offset 5000 give beg = end = 5000 and log =
                // 5000 + 10 * 2332 = 28320.
                f.log = cur + it.sectors * rec_size(it.mode);
            }
            // The overrides come last and change only the table's fields, not the stored bytes, so
            // an image can carry offsets that disagree with its content.
            if (it.beg) f.beg = *it.beg;
            if (it.end) f.end = *it.end;
            if (it.log) f.log = *it.log;
            fields[t].push_back(f);
        }
        // The size leaves out the tag and the size field itself: a chunk with one 2056-byte record
        // gives 12 + 2056 - 8 = 2060.
        const auto blk = static_cast<std::int32_t>(b.size() - head - 8);
        set_le32(b, head + 4, static_cast<std::uint32_t>(tr.blkbyte.value_or(blk)));
    }

    if (image.ofs) {
        out.ofs_pos = static_cast<std::int64_t>(b.size());
        // A track record takes 22 bytes before its items and each item 16. One track with two
        // items makes 54, and the 14 bytes between the size field and the first track record bring
        // the chunk size to 68.
        std::size_t table = 0;
        for (const Track& tr : image.tracks)
            if (tr.in_table) table += 22 + 16 * tr.items.size();
        append_tag(b, "RIFF");
        append_le32(b, static_cast<std::uint32_t>(14 + table));
        append_tag(b, "ofs ");
        append_le32(b, 0);
        append_le32(b, 0);
        // Counts all tracks of the image, also those that in_table keeps out of the table.
        append_le16(b, static_cast<std::uint16_t>(image.tracks.size()));
        out.tail_off = static_cast<std::int64_t>(b.size());
        for (std::size_t t = 0; t < image.tracks.size(); ++t) {
            const Track& tr = image.tracks[t];
            if (!tr.in_table) continue;
            append_tag(b, "RIFF");
            append_le32(b, 0);
            append_tag(b, tr.record_tag.value_or(tr.tag));
            append_le32(b, static_cast<std::uint32_t>(out.head_pos[t] < 0 ? 0 : out.head_pos[t]));
            append_le32(b, 0);
            // nitem changes only the stated count: the loop below still writes one entry for each
            // item, and the table size above is reckoned from the real items.
            append_le16(b, static_cast<std::uint16_t>(
                               tr.nitem.value_or(static_cast<std::int16_t>(tr.items.size()))));
            for (const Fields& f : fields[t]) {
                append_le32(b, static_cast<std::uint32_t>(f.beg));
                append_le32(b, static_cast<std::uint32_t>(f.end));
                append_le32(b, static_cast<std::uint32_t>(f.log));
                append_le32(b, static_cast<std::uint32_t>(f.mode));
            }
        }
    }
    b.insert(b.end(), image.after_table.begin(), image.after_table.end());
    // Must follow the last append, since it takes the final length. The next line then replaces
    // the low byte: a size of 0x1234 with a size_low of 1 is stored as 0x1201.
    set_le32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    b[4] = static_cast<std::uint8_t>(image.size_low);
    return out;
}

// Input beyond 8 subheader bytes or 2048 data bytes is cut; what is missing stays zero.
Buf record(const Buf& data, const Buf& subheader) {
    Buf r(2056, 0);
    std::copy_n(subheader.begin(), std::min<std::size_t>(subheader.size(), 8), r.begin());
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 2048), r.begin() + 8);
    return r;
}

Buf pvd_record(std::uint32_t lpath) {
    Buf d(2048, 0);
    d[0] = 1;
    set_text(d, 1, "CD001");
    d[6] = 1;
    set_text(d, 40, "VIDEOCD");
    set_le32(d, 140, lpath);
    // The 4-byte subheader stands twice, as on disc; bit 0x20 is clear in its third byte, so the
    // sector is Form 1.
    return record(d, hex("00 00 08 00 00 00 08 00"));
}

Buf info_record(std::uint32_t psd_size) {
    Buf d(2048, 0);
    set_text(d, 0, "VIDEO_CD");
    d[8] = 0x02;
    d[9] = 0x00;
    set_text(d, 10, "PBCMEND TEST    ");
    set_be16(d, 26, 1);
    set_be16(d, 28, 1);
    // Big-endian, unlike the fields of the container around it.
    set_be32(d, 44, psd_size);
    set_be16(d, 52, 5);
    return record(d);
}

Buf entries_record(std::uint16_t count) {
    Buf d(2048, 0);
    set_text(d, 0, "ENTRYVCD");
    d[8] = 0x02;
    d[9] = 0x00;
    set_be16(d, 10, count);
    // The sector has room for 509 entries (j up to 508); a higher count is still stated at offset
    // 10 but not filled in.
    for (std::uint16_t j = 0; j < count && 12 + 4 * j + 4 <= 2048; ++j)
        set_bytes(d, 12 + 4u * j, hex("02 00 04 00"));
    return record(d);
}

Buf lot_record() {
    // Every slot unused but list 1's.
    Buf d(2048, 0xFF);
    set_be16(d, 0, 0);
    set_be16(d, 2, 0);
    return record(d);
}

bool is_form2(const Buf& raw) {
    constexpr std::size_t kSubmode =
        16 + 2; // behind the sync and header, the subheader's third byte
    return raw.size() > kSubmode && (raw[kSubmode] & 0x20u) != 0;
}

// Extent and size are each stored in both byte orders, as ISO 9660 asks. "EXT" gives 33 + 3 = 36
// bytes, "MPEGAV" 33 + 6 + 1 = 40. The length must fit the single byte r[0], so a name can have at
// most 221 characters.
Buf dir_record(const std::string& name, std::uint32_t extent, std::uint32_t size, bool dir) {
    const std::size_t n = name.size();
    // Records have an even length: a name of even length is followed by a padding byte.
    Buf r(33 + n + (n % 2 == 0 ? 1 : 0), 0);
    r[0] = static_cast<std::uint8_t>(r.size());
    set_le32(r, 2, extent);
    set_be32(r, 6, extent);
    set_le32(r, 10, size);
    set_be32(r, 14, size);
    r[25] = dir ? 2 : 0;
    set_le16(r, 28, 1);
    set_be16(r, 30, 1);
    r[32] = static_cast<std::uint8_t>(n);
    set_text(r, 33, name);
    return r;
}

namespace {

// A directory sector of `records`, "." and ".." first.
Buf dir_sector(std::uint32_t self, const std::vector<Buf>& records) {
    Buf d;
    for (const Buf& r : records)
        d.insert(d.end(), r.begin(), r.end());
    // ISO 9660 names "." and ".." by the single bytes 0 and 1; the count form of the string keeps
    // the zero byte. The parent is the root in each case, which holds for the root itself and for
    // directories directly below it.
    Buf head = dir_record(std::string(1, '\0'), self, 2048, true);
    Buf parent = dir_record(std::string(1, '\1'), kRootSector, 2048, true);
    head.insert(head.end(), parent.begin(), parent.end());
    d.insert(d.begin(), head.begin(), head.end());
    // The two leading entries take 34 bytes each, so the other records must fit in 1980 bytes or
    // they are cut here.
    d.resize(2048, 0);
    return record(d, hex("00 00 08 00 00 00 08 00"));
}

// Needs v.iso set and the volume descriptor already in record 16, because it writes the root's
// directory record into it.
void add_directory(const Vcd& v, std::uint32_t psd_size, Item& stored) {
    const IsoDir& iso = *v.iso;
    const auto k = static_cast<std::uint32_t>(v.info_sector);
    const auto more = static_cast<std::uint32_t>(iso.psd_x_more.size());
    // The extended copy follows the two PSD sectors at k + 34 and k + 35. With two further PSD_X
    // sectors, PSD_X takes k + 36 to k + 38 and LOT_X k + 39 to k + 70.
    const std::uint32_t psd_x = k + 36, lot_x = psd_x + 1 + more;
    Buf& pvd = stored.records[16];
    // The 8 skips the record's subheader; 156 is where a volume descriptor holds the root's
    // directory record.
    set_bytes(pvd, 8 + 156, dir_record(std::string(1, '\0'), kRootSector, 2048, true));
    std::vector<Buf> root;
    if (iso.ext) root.push_back(dir_record("EXT", kExtSector, 2048, true));
    for (const auto& [name, sector, files] : {std::tuple{"MPEGAV", kMpegavSector, &v.mpegav},
                                              std::tuple{"SEGMENT", kSegmentSector, &v.segment}}) {
        // A directory without files gets neither an entry nor a sector. The root entries are added
        // in name order: EXT, MPEGAV, SEGMENT, VCD.
        if (files->empty()) continue;
        root.push_back(dir_record(name, static_cast<std::uint32_t>(sector), 2048, true));
        std::vector<Buf> records;
        for (const IsoFile& f : *files)
            records.push_back(dir_record(f.name, f.extent, f.size, false));
        stored.records[sector] = dir_sector(static_cast<std::uint32_t>(sector), records);
    }
    root.push_back(dir_record("VCD", kVcdDirSector, 2048, true));
    stored.records[kRootSector] = dir_sector(kRootSector, root);
    if (iso.ext) {
        stored.records[kExtSector] = dir_sector(
            kExtSector, {dir_record("LOT_X.VCD;1", lot_x, iso.lot_x_size, false),
                         dir_record("PSD_X.VCD;1", psd_x,
                                    iso.psd_x_size != 0 ? iso.psd_x_size : psd_size, false)});
        // The old navigation, as the extended copy of a disc carries it.
        stored.records[static_cast<std::int32_t>(psd_x)] = record(v.psd);
        // These sit right behind the first PSD_X sector because a directory entry describes one
        // unbroken extent. The size in that entry is not reckoned from them: it is psd_x_size, or
        // the main PSD's size when that is 0.
        for (std::uint32_t i = 0; i < more; ++i)
            stored.records[static_cast<std::int32_t>(psd_x + 1 + i)] = record(iso.psd_x_more[i]);
        for (std::uint32_t i = 0; i < 32; ++i)
            stored.records[static_cast<std::int32_t>(lot_x + i)] = lot_record();
    }
    stored.records[kVcdDirSector] =
        dir_sector(kVcdDirSector, {dir_record("ENTRIES.VCD;1", k + 1, 2048, false),
                                   dir_record("INFO.VCD;1", k, 2048, false),
                                   dir_record("LOT.VCD;1", k + 2, 32 * 2048, false),
                                   dir_record("PSD.VCD;1", k + 34, psd_size, false)});
}

} // namespace

Image vcd_image(const Vcd& v) {
    Image img;
    Track t1;
    Item stored;
    // build skips records numbered at or above the item's sector count. The last sector
    // add_directory fills is info_sector + 68 plus the further PSD_X sectors, so this minimum
    // keeps them all.
    stored.sectors =
        v.iso ? std::max(v.track1_stored,
                         v.info_sector + 70 + static_cast<std::int32_t>(v.iso->psd_x_more.size()))
              : v.track1_stored;
    stored.records[16] = pvd_record();
    const std::int32_t k = v.info_sector;
    // A nonzero psd_size lets the disc state a size other than the real length of the PSD.
    const std::uint32_t size =
        v.psd_size != 0 ? v.psd_size : static_cast<std::uint32_t>(v.psd.size());
    stored.records[k] = info_record(size);
    stored.records[k + 1] = entries_record(v.entries_count);
    // Each of the 32 sectors gets the same record, so each one begins with the two zero slots.
    for (int i = 0; i < 32; ++i)
        stored.records[k + 2 + i] = lot_record();
    stored.records[k + 34] = record(v.psd);
    // A second PSD record, which the run must leave alone.
    stored.records[k + 35] = record(Buf(2048, 0x5A));
    if (v.iso) add_directory(v, size, stored);
    t1.items.push_back(stored);
    // The rest of the track exists only as a length in the table, which keeps the built image
    // small.
    if (v.track1_sectors > stored.sectors) {
        Item rest;
        rest.kind = Item::Unstored;
        rest.sectors = v.track1_sectors - stored.sectors;
        t1.items.push_back(rest);
    }
    img.tracks.push_back(t1);
    for (std::int32_t len : v.mpeg_tracks) {
        Track t;
        Item first;
        // A track of 100 sectors becomes one sector of real bytes and 99 unstored ones, which add
        // 99 * 2332 = 230868 to log without taking space.
        first.sectors = 1;
        first.mode = 1;
        first.records[0] = Buf(2332, 0x47);
        t.items.push_back(first);
        Item rest;
        rest.kind = Item::Unstored;
        rest.mode = 1;
        rest.sectors = len - 1;
        t.items.push_back(rest);
        img.tracks.push_back(t);
    }
    return img;
}

Image example_vcd() {
    Vcd v;
    v.psd = example_psd();
    return vcd_image(v);
}

// Holds only when track 0 has a chunk and its sectors up to k are stored in mode 2. With the chunk
// at 66, record 16 is at 66 + 12 + 32896 = 32974.
std::size_t record_pos(const Built& b, int k) {
    return static_cast<std::size_t>(b.head_pos[0] + 12 + static_cast<std::int64_t>(k) * 2056);
}

// The pieces join into 120 bytes, which fit in the single PSD record that vcd_image writes.
Buf example_psd() {
    return hex("10 02 00 01 FF FF 00 03 FF FF 00 00 00 00 00 02 00 03 00 00 00 00 00 00"
               "18 00 03 04 00 02 00 00 FF FF FF FF 00 07 00 07 FF 01 00 00 00 07 00 09 00 0B"
               "00 00 00 00 00 00"
               "10 01 00 03 FF FF 00 09 00 03 00 00 00 00 00 04"
               "10 01 00 04 00 07 00 0B 00 03 00 00 00 00 00 05"
               "10 03 00 05 00 09 FF FF 00 03 00 00 00 00 00 06 00 07 00 08 00 00 00 00"
               "1F 00 00 00 00 00 00 00");
}

// A unit is 8 bytes, so L1's 24 bytes put L2 at unit 3, and L4's 16 bytes put L5 at unit 11. A
// change to the length of one list moves all later ones, and the offsets that name them must
// change too.
Buf two_menu_psd() {
    return hex(
        // L1 at unit 0: two items, leads to L2.
        "10 02 00 01 FF FF 00 03 FF FF 00 00 00 00 00 02 00 03 00 00 00 00 00 00"
        // L2 at unit 3: two selections (L4 at unit 9, L5 at unit 11), waits for ever.
        "18 00 02 01 00 02 00 00 00 06 FF FF 00 09 00 09 FF 01 00 00 00 09 00 0B"
        // L3 at unit 6: one selection (L2), waits for ever.
        "18 00 01 01 00 03 00 03 FF FF 00 03 00 03 00 03 FF 01 00 00 00 03 00 00"
        // L4 at unit 9, L5 at unit 11; both return to L2.
        "10 01 00 04 00 03 00 0B 00 03 00 00 00 00 00 04"
        "10 02 00 05 00 09 FF FF 00 03 00 00 00 00 00 05 00 06 00 00 00 00 00 00"
        "1F 00 00 00 00 00 00 00");
}

} // namespace cif
