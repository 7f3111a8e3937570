// Fuzz target: the viewer, the whole update run and --undo on images made from the input.
//
// Byte 0 holds the flags; the rest is an edit script over one of three well-formed base
// images, so that most runs get past the signature and volume checks and reach the PSD
// rebuild and the write-back:
//   byte 0: bit 0 option -1, bit 1 option -d, bits 2-3 the base (3: the rest is the image),
//           bit 4 the image as BIN/CUE instead of CIF, bit 5 --undo instead (see below)
//   then edits, each an op byte and its arguments (little-endian), aimed at the container's
//   fields, the track table, the control records and the PSD descriptors; for BIN/CUE at
//   the raw control sectors, the BIN's length and the cue sheet (with base 3 the rest is
//   the cue sheet of the first base's BIN).
// Each image is first shown by pbcinfo (--after with bit 0, --json with bit 1, else --dot)
// and played by its player model (--play with keys, as JSON with bit 1),
// which must end with status 0, 1, 246 or 255, without an internal error, and leave the
// image as it was. Then the update run, after which it checks: a refused image is
// byte-identical to the input; a completed run kept the length and changed one to four
// 2056-byte stretches, up to eight on the base with a directory and extended PBC (BIN: as many
// raw sectors, each with valid EDC and parity and its sync and header kept); with -d the
// log holds four records' dumps (at least four on the directory base); a cue sheet is never
// written; the only I/O failure is a cue sheet naming a BIN that is not there; no internal
// error.
// With bit 6 the run is `pbcmend --apply NAV.json` instead (-d with bit 1): NAV.json is
// pbcinfo's description of the edited image with byte changes, given first in the input (a
// count, then that many times a 16-bit position and a byte). It must end with status 0 or
// 246; a refused apply leaves the image byte for byte and keeps no journal; one that went
// ahead keeps the length, changes at most kApplyWrites records (in a BIN, sectors with
// valid EDC and parity), and a second apply of the same description finds nothing to
// change; on a base without edits, the description unchanged changes no byte.
// With bit 5 the edits apply to the journal of a mend of the directory base and to the image
// (the original with bit 0, else the mended one); bit 1 makes the journal's checksum fit.
// --undo then either refuses with the image and the journal unchanged, or applies a journal
// that parses, removes it and leaves the image changed only to its entries' original bytes.
// With bit 7 (CIF and BIN/CUE, bases 0 to 2; with bits 4 and 5 both set it belongs to the
// format) the base is a Super Video CD before the edits: INFO.SVD "SUPERVCD" version 1,
// ENTRIES.SVD version 1, PSD.SVD's selection lists with their areas inline and its play
// lists of the disc's tracks only (so that --apply takes its description); on the directory
// base SVCD/ holds INFO.SVD, ENTRIES.SVD, LOT.SVD, PSD.SVD, TRACKS.SVD and SEARCH.DAT, and
// MPEG2/ (in EXT/'s sector) AVSEQnn.MPG.
// pbcinfo then also lists the image (all its runs as above, and none leaves a journal); the
// mend, whatever its options, refuses it with status 246, every byte of the image as it was
// and no journal, naming the Super Video CD when no edit was made, unless the edits wrote
// INFO.VCD's "VIDEO_CD" into the image (then a Video CD's checks hold) or the cue sheet
// names a BIN that is not there (the I/O failure above); --apply (bit 6) keeps its checks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "cif_builder.h"
#include "driver/cif2bin.h"
#include "driver/pbcinfo.h"
#include "driver/run.h"
#include "image/sector_codec.h"
#include "journal/journal.h"
#include "vcd/records.h"

namespace {

using cif::Buf;

struct Base {
    cif::Built built;
};

// INFO.VCD right behind the directory sectors (18 to 20) keeps the images small (about
// 120 KiB), which keeps each run cheap.
constexpr std::size_t kInfo = 21;
constexpr std::size_t kPsd = kInfo + 34;
// The third base has an ISO 9660 directory with extended PBC: a completed run also rewrites
// the VCD/ and EXT/ directory sectors, PSD_X.VCD and LOT_X.VCD.
constexpr int kDirBase = 2;
// Sectors that a mutation of the volume descriptor or the directory aims at.
constexpr std::size_t kDirSectors[] = {16, 18, 19, 20, kInfo + 36, kInfo + 37};

int allowed_writes(int base) {
    return base == kDirBase ? 8 : 4;
}

Buf three_track_psd() {
    return cif::hex("10 03 00 01 FF FF 00 03 FF FF 00 00 00 00 00 02 00 03 00 04 00 00 00 00 "
                    "18 00 03 04 00 02 00 00 FF FF FF FF 00 07 00 07 FF 01 00 00 00 07 00 09 "
                    "00 0B 00 00 00 00 00 00 "
                    "10 01 00 03 FF FF 00 09 00 03 00 00 00 00 00 05 "
                    "10 01 00 04 00 07 00 0B 00 03 00 00 00 00 00 06 "
                    "10 03 00 05 00 09 FF FF 00 03 00 00 00 00 00 07 00 08 00 09 00 00 00 00 "
                    "1F 00 00 00 00 00 00 00");
}

// PSD.SVD from a PSD.VCD: each selection list gets kSvcdAreaFlag and its areas inline
// (prev, next, return, default, then one per selection; those of the first list's
// selections drawn, every other area zero), and each link follows its descriptor. A play
// list's tracks beyond the disc's `tracks` MPEG tracks become tracks it has, so that a
// description of the disc is one --apply takes.
Buf svcd_psd(const Buf& psd, std::size_t tracks) {
    auto be16 = [](const Buf& b, std::size_t at) {
        return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
    };
    struct Desc {
        std::size_t at, size;
    };
    std::vector<Desc> descs;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> units; // old unit -> new unit
    std::size_t at = 0, out_at = 0;
    while (at + 8 <= psd.size()) {
        const std::uint8_t type = psd[at];
        const std::size_t size = type == pbc::vcd::kPlayList ? 14 + 2 * std::size_t{psd[at + 1]}
                                 : type == pbc::vcd::kSelectionList
                                     ? 20 + 2 * std::size_t{psd[at + 2]}
                                     : 8;
        units.emplace_back(static_cast<std::uint16_t>(at / 8),
                           static_cast<std::uint16_t>(out_at / 8));
        descs.push_back({at, size});
        const std::size_t grown =
            type == pbc::vcd::kSelectionList ? size + 4 * (4 + std::size_t{psd[at + 2]}) : size;
        out_at += (grown + 7) / 8 * 8;
        at += (size + 7) / 8 * 8;
        if (type == pbc::vcd::kEndList) break;
    }
    auto relink = [&](Buf& b, std::size_t field) {
        const std::uint16_t v = be16(b, field);
        for (const auto& [from, to] : units)
            if (from == v) cif::set_be16(b, field, to);
    };
    Buf out;
    bool first_menu = true;
    for (const Desc& d : descs) {
        Buf b(psd.begin() + static_cast<std::ptrdiff_t>(d.at),
              psd.begin() + static_cast<std::ptrdiff_t>(d.at + d.size));
        if (b[0] == pbc::vcd::kPlayList) {
            for (const int f : {4, 6, 8})
                relink(b, static_cast<std::size_t>(f));
            for (std::size_t j = 0; j < b[1]; ++j) {
                const std::uint16_t item = be16(b, 14 + 2 * j);
                if (item >= 2 + tracks && item < 100)
                    cif::set_be16(b, 14 + 2 * j,
                                  static_cast<std::uint16_t>(2 + (item - 2) % tracks));
            }
        } else if (b[0] == pbc::vcd::kSelectionList) {
            b[1] |= pbc::vcd::kSvcdAreaFlag;
            for (const int f : {6, 8, 10, 12, 14})
                relink(b, static_cast<std::size_t>(f));
            for (std::size_t j = 0; j < b[2]; ++j)
                relink(b, 20 + 2 * j);
            const std::size_t n = 4 + std::size_t{b[2]};
            for (std::size_t k = 0; k < n; ++k) {
                const auto y = static_cast<std::uint8_t>(16 + 32 * ((k + 2) % 6));
                const Buf area = first_menu && k >= 4
                                     ? Buf{24, y, 200, static_cast<std::uint8_t>(y + 24)}
                                     : Buf{0, 0, 0, 0};
                b.insert(b.end(), area.begin(), area.end());
            }
            first_menu = false;
        }
        b.resize((b.size() + 7) / 8 * 8, 0);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A 2048-byte directory sector of `records` behind "." and "..".
Buf dir_sector(std::uint32_t self, const std::vector<Buf>& records) {
    Buf d = cif::dir_record(std::string(1, '\0'), self, 2048, true);
    const Buf parent = cif::dir_record(std::string(1, '\1'), cif::kRootSector, 2048, true);
    d.insert(d.end(), parent.begin(), parent.end());
    for (const Buf& r : records)
        d.insert(d.end(), r.begin(), r.end());
    d.resize(2048, 0);
    return cif::record(d, cif::hex("00 00 08 00 00 00 08 00"));
}

// The record `k` of track 1 of `img`, made if missing.
Buf& rec(cif::Image& img, std::int32_t k) {
    Buf& r = img.tracks[0].items[0].records[k];
    if (r.empty()) r = cif::record({});
    return r;
}

// `img`, laid out by vcd_image from `v`, made a Super Video CD: INFO.SVD "SUPERVCD" version 1
// with an offset multiplier of 8, ENTRIES.SVD version 1, PSD.SVD (`v.psd`, already made by
// svcd_psd). With a directory: SVCD/ for VCD/ and MPEG2/ for EXT/ (the MPEG tracks'
// AVSEQnn.MPG), the control files' .SVD names, and
// TRACKS.SVD and SEARCH.DAT behind the second PSD record: the tracks' playing times as their
// lengths give them, a scan point each half second of each track, taken to start `gap`
// sectors behind the one before.
void make_svcd(cif::Image& img, const cif::Vcd& v, std::int64_t gap) {
    namespace vcd = pbc::vcd;
    const std::int32_t k = v.info_sector;
    Buf& info = rec(img, k);
    cif::set_text(info, 8 + vcd::info::system_id, vcd::svcd::kInfoId);
    info[8 + vcd::info::version] = vcd::svcd::kInfoVersion;
    info[8 + vcd::info::profile] = 0;
    info[8 + vcd::info::offset_multiplier] = 8;
    rec(img, k + 1)[8 + vcd::entries::version] = vcd::svcd::kEntriesVersion;
    if (!v.iso) return;
    const auto u = [](std::int64_t n) { return static_cast<std::uint32_t>(n); };
    const auto psd_size = u(static_cast<std::int64_t>(v.psd.size()));
    const std::int32_t tracks_at = k + 36, search_at = k + 37;
    rec(img, cif::kRootSector) =
        dir_sector(cif::kRootSector, {cif::dir_record("MPEG2", cif::kExtSector, 2048, true),
                                      cif::dir_record("SVCD", cif::kVcdDirSector, 2048, true)});
    // TRACKS.SVD: the count, each track's playing time, each track's content (NTSC motion
    // video, one audio stream).
    Buf tracks(2048, 0);
    cif::set_text(tracks, 0, vcd::svcd::tracks::kId);
    tracks[vcd::svcd::tracks::version] = 1;
    const std::size_t n = v.mpeg_tracks.size();
    tracks[vcd::svcd::tracks::count] = static_cast<std::uint8_t>(n);
    auto put_msf = [](Buf& b, std::size_t at, std::int64_t sectors) {
        b[at] = vcd::to_bcd(static_cast<unsigned>(sectors / vcd::kSectorsPerMinute));
        b[at + 1] = vcd::to_bcd(static_cast<unsigned>(sectors / vcd::kSectorsPerSecond % 60));
        b[at + 2] = vcd::to_bcd(static_cast<unsigned>(sectors % vcd::kSectorsPerSecond));
    };
    for (std::size_t t = 0; t < n; ++t) {
        put_msf(tracks, vcd::svcd::tracks::times + 3 * t, v.mpeg_tracks[t]);
        tracks[vcd::svcd::tracks::times + 3 * n + t] = 3 << 2 | 1;
    }
    rec(img, tracks_at) = cif::record(tracks);
    // SEARCH.DAT, one or more sectors.
    Buf search(vcd::svcd::search::points, 0);
    cif::set_text(search, 0, vcd::svcd::search::kId);
    search[vcd::svcd::search::version] = 1;
    search[vcd::svcd::search::interval] = 1;
    std::int64_t start = vcd::kPregapSectors + v.track1_sectors;
    std::size_t points = 0;
    // MPEG2/AVSEQnn.MPG, one a track, in the sector EXT/ has on a Video CD.
    std::vector<Buf> mpeg2;
    for (std::int32_t len : v.mpeg_tracks) {
        start += gap;
        const std::string name = "AVSEQ0" + std::to_string(mpeg2.size() + 1) + ".MPG;1";
        mpeg2.push_back(cif::dir_record(name, u(start - vcd::kPregapSectors),
                                        u(std::int64_t{len} * 2048), false));
        for (std::int64_t half = 0; half * vcd::kSectorsPerSecond / 2 < len; ++half, ++points) {
            search.resize(search.size() + 3);
            put_msf(search, search.size() - 3, start + half * vcd::kSectorsPerSecond / 2);
        }
        start += len;
    }
    rec(img, cif::kExtSector) = dir_sector(cif::kExtSector, mpeg2);
    cif::set_be16(search, vcd::svcd::search::count, static_cast<std::uint16_t>(points));
    const auto search_size = u(static_cast<std::int64_t>(search.size()));
    for (std::size_t s = 0; s * 2048 < search.size(); ++s)
        rec(img, search_at + static_cast<std::int32_t>(s)) =
            cif::record(Buf(search.begin() + static_cast<std::ptrdiff_t>(s * 2048),
                            search.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(search.size(), s * 2048 + 2048))));
    rec(img, cif::kVcdDirSector) = dir_sector(
        cif::kVcdDirSector, {cif::dir_record("ENTRIES.SVD;1", u(k + 1), 2048, false),
                             cif::dir_record("INFO.SVD;1", u(k), 2048, false),
                             cif::dir_record("LOT.SVD;1", u(k + 2), 32 * 2048, false),
                             cif::dir_record("PSD.SVD;1", u(k + 34), psd_size, false),
                             cif::dir_record("SEARCH.DAT;1", u(search_at), search_size, false),
                             cif::dir_record("TRACKS.SVD;1", u(tracks_at),
                                             u(11 + 4 * static_cast<std::int64_t>(n)), false)});
}

// Base `i` as a Video CD or (`svcd`) a Super Video CD, as CIF (`bin` false) or as the CIF
// that cif2bin makes a BIN of (short MPEG tracks, track 1 as long as it is held).
cif::Image base_image(int i, bool svcd, bool bin) {
    cif::Vcd v;
    v.psd = i == 0 ? cif::example_psd() : i == 1 ? cif::two_menu_psd() : three_track_psd();
    v.info_sector = static_cast<std::int32_t>(kInfo);
    v.track1_stored = static_cast<std::int32_t>(kInfo) + 36;
    if (bin) v.track1_sectors = v.track1_stored;
    if (i == kDirBase) v.iso = cif::IsoDir{};
    if (bin)
        v.mpeg_tracks =
            i == 2 ? std::vector<std::int32_t>{20, 30, 12} : std::vector<std::int32_t>{20, 30};
    else
        v.mpeg_tracks = i == 2 ? std::vector<std::int32_t>{20000, 30000, 12000}
                               : std::vector<std::int32_t>{20000, 30000};
    if (svcd) {
        v.psd = svcd_psd(v.psd, v.mpeg_tracks.size());
        if (v.iso) v.iso->ext = false;
    }
    cif::Image img = cif::vcd_image(v);
    if (!bin && i == 2) {
        cif::Track a;
        a.tag = "adio";
        a.items.push_back(cif::Item{cif::Item::Stored, 1, 0, 0, {}, {}, {}, {}});
        img.tracks.push_back(a);
    }
    if (svcd) {
        // With a directory track 1 holds at least 70 sectors behind INFO.SVD.
        if (bin && v.iso) v.track1_sectors = v.info_sector + 70;
        make_svcd(img, v, 152);
    }
    return img;
}

// The three bases as Video CDs, then as Super Video CDs.
const std::vector<Base>& bases(bool svcd = false) {
    static const std::vector<Base> all = [] {
        std::vector<Base> out;
        for (const bool s : {false, true})
            for (int i = 0; i < 3; ++i)
                out.push_back(Base{cif::build(base_image(i, s, false))});
        return out;
    }();
    static const std::vector<Base> vcd(all.begin(), all.begin() + 3),
        super(all.begin() + 3, all.end());
    return svcd ? super : vcd;
}

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    bool more() const { return n > 0; }
    std::uint32_t take(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes && n > 0; ++i, ++p, --n)
            v |= static_cast<std::uint32_t>(*p) << (8 * i);
        return v;
    }
};

void apply(Buf& img, const cif::Built& b, Reader& r) {
    const std::size_t t1 = static_cast<std::size_t>(b.head_pos[0] + 12);
    const std::size_t table = static_cast<std::size_t>(b.ofs_pos);
    while (r.more() && !img.empty()) {
        const std::uint32_t op = r.take(1);
        const std::size_t size = img.size();
        auto put = [&](std::size_t at, std::uint32_t v, std::size_t bytes) {
            for (std::size_t i = 0; i < bytes; ++i)
                if (at + i < size) img[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        switch (op % 10) {
        case 0: // a byte of the first PSD.VCD record's data
            put(t1 + kPsd * 2056 + 8 + r.take(2) % 2048, r.take(1), 1);
            break;
        case 1:                       // a byte of the "ofs " chunk or the track table
            if (size <= table) break; // already cut off
            put(table + r.take(2) % (size - table), r.take(1), 1);
            break;
        case 2: // a 32-bit field of the track table
            if (size <= table) break;
            put(table + (r.take(2) % (size - table)) / 2 * 2, r.take(4), 4);
            break;
        case 3: { // a byte of a chunk head
            const std::size_t k = r.take(1) % b.head_pos.size();
            if (b.head_pos[k] >= 0)
                put(static_cast<std::size_t>(b.head_pos[k]) + r.take(1) % 12, r.take(1), 1);
            break;
        }
        case 4: // a byte of INFO.VCD, ENTRIES.VCD or the first LOT.VCD record
            put(t1 + (kInfo + r.take(1) % 3) * 2056 + r.take(2) % 2056, r.take(1), 1);
            break;
        case 5: // cut the file short
            img.resize(r.take(4) % size);
            break;
        case 6: // the length of the leading part
            put(62, r.take(4), 4);
            break;
        case 7: // a 16-bit big-endian link field of a PSD descriptor
            put(t1 + kPsd * 2056 + 8 + (r.take(2) % 2048) / 2 * 2, r.take(2), 2);
            break;
        case 8: { // a byte of the volume descriptor, a directory or an extended file
            const std::size_t k = kDirSectors[r.take(1) % std::size(kDirSectors)];
            put(t1 + k * 2056 + r.take(2) % 2056, r.take(1), 1);
            break;
        }
        default: // any byte
            put(r.take(4) % size, r.take(1), 1);
            break;
        }
    }
}

constexpr std::size_t kRaw = pbc::kRawSectorSize;

std::string scratch(const char* name);
void read_all(const std::string& path, Buf& b);

// The same discs as BIN/CUE images, with short MPEG tracks to keep each BIN under 1 MiB.
struct BinBase {
    Buf bin;
    std::string cue;
};

const std::vector<BinBase>& bin_bases(bool svcd = false) {
    static const std::vector<BinBase> all = [] {
        std::vector<BinBase> out;
        for (const bool s : {false, true})
            for (int i = 0; i < 3; ++i) {
                const std::string cif_path = scratch("base.cif");
                std::FILE* f = std::fopen(cif_path.c_str(), "wb");
                const Buf bytes = cif::build(base_image(i, s, true)).bytes;
                if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
                    std::abort();
                std::fclose(f);
                static std::FILE* devnull = std::fopen("/dev/null", "w");
                pbc::ConvertEnv env{pbc::Console{devnull, false}, devnull, false};
                if (pbc::run_cif2bin({"cif2bin", "--force", cif_path, scratch("image.cue")}, env) !=
                    0)
                    std::abort();
                BinBase b;
                read_all(scratch("image.bin"), b.bin);
                Buf cue;
                read_all(scratch("image.cue"), cue);
                b.cue.assign(cue.begin(), cue.end());
                out.push_back(std::move(b));
            }
        return out;
    }();
    static const std::vector<BinBase> vcd(all.begin(), all.begin() + 3),
        super(all.begin() + 3, all.end());
    return svcd ? super : vcd;
}

void apply_bin(Buf& bin, std::string& cue, Reader& r) {
    static const char* const lines[] = {"    PREGAP 00:02:00\n",
                                        "    INDEX 00 00:00:10\n",
                                        "  TRACK 05 AUDIO\n",
                                        "    POSTGAP 00:00:01\n",
                                        "FILE \"image.bin\" BINARY\n",
                                        "REM x\n",
                                        "    FLAGS DCP\n",
                                        "    INDEX 01 00:00:05\n",
                                        "  TRACK 02 MODE2/2352\n",
                                        "FILE \"none.bin\" BINARY\n",
                                        "\xEF\xBB\xBF",
                                        "\r\n"};
    while (r.more() && !bin.empty()) {
        const std::uint32_t op = r.take(1);
        const std::size_t size = bin.size();
        auto put = [&](std::size_t at, std::uint32_t v, std::size_t bytes) {
            for (std::size_t i = 0; i < bytes; ++i)
                if (at + i < size) bin[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        switch (op % 8) {
        case 0: // a byte of the first PSD.VCD sector's data
            put(kPsd * kRaw + 24 + r.take(2) % 2048, r.take(1), 1);
            break;
        case 1: // any byte (sync and header included) of INFO.VCD, ENTRIES.VCD or LOT.VCD
            put((kInfo + r.take(1) % 3) * kRaw + r.take(2) % kRaw, r.take(1), 1);
            break;
        case 2: // a 16-bit big-endian link field of a PSD descriptor
            put(kPsd * kRaw + 24 + (r.take(2) % 2048) / 2 * 2, r.take(2), 2);
            break;
        case 3: // cut the BIN short
            bin.resize(r.take(4) % size);
            break;
        case 4: { // any byte of the volume descriptor, a directory or an extended file
            const std::size_t k = kDirSectors[r.take(1) % std::size(kDirSectors)];
            put(k * kRaw + r.take(2) % kRaw, r.take(1), 1);
            break;
        }
        case 5: // a byte of the cue sheet
            if (!cue.empty()) cue[r.take(2) % cue.size()] = static_cast<char>(r.take(1));
            break;
        case 6: { // a line put in the cue sheet before one of its lines
            const char* line = lines[r.take(1) % (sizeof lines / sizeof lines[0])];
            std::size_t at = 0;
            for (std::uint32_t k = r.take(1) % 16; k > 0 && at < cue.size(); --k)
                at = cue.find('\n', at) == std::string::npos ? cue.size() : cue.find('\n', at) + 1;
            cue.insert(at, line);
            break;
        }
        default: // any byte
            put(r.take(4) % size, r.take(1), 1);
            break;
        }
    }
}

std::string scratch(const char* name) {
    static const std::string dir = [] {
        const char* shm = "/dev/shm";
        // Named for the fuzzing run (fuzz/run.sh sets PBCMEND_FUZZ_RUN), so that a run
        // removes only its own folders and never those of another run beside it.
        const char* run = std::getenv("PBCMEND_FUZZ_RUN");
        std::string d = (access(shm, W_OK) == 0 ? std::string(shm) : std::string("/tmp")) +
                        "/pbcmend-fuzz-" + (run ? std::string(run) + "-" : std::string()) +
                        std::to_string(getpid());
        std::string cmd = "mkdir -p '" + d + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
        return d;
    }();
    return dir + "/" + name;
}

void write_all(const std::string& path, const Buf& b) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!b.empty() && std::fwrite(b.data(), 1, b.size(), f) != b.size()) std::abort();
    std::fclose(f);
}

void read_all(const std::string& path, Buf& b) {
    b.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + got);
    std::fclose(f);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

} // namespace

namespace {

// The changed bytes of `after` against `img` lie in how many stretches of `span` bytes.
int changed_stretches(const Buf& img, const Buf& after, std::size_t span) {
    // Whole blocks are compared with memcmp first, which keeps the check cheap.
    int stretches = 0;
    std::size_t end = 0;
    constexpr std::size_t kBlock = 4096;
    for (std::size_t blk = 0; blk < img.size(); blk += kBlock) {
        const std::size_t n = std::min(kBlock, img.size() - blk);
        if (std::memcmp(img.data() + blk, after.data() + blk, n) == 0) continue;
        for (std::size_t i = blk; i < blk + n; ++i) {
            if (img[i] == after[i] || i < end) continue;
            ++stretches;
            end = i + span;
        }
    }
    return stretches;
}

// The console output of one run, kept in memory.
struct Output {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = nullptr;
    Output() : f(open_memstream(&text, &size)) {
        if (f == nullptr) std::abort();
    }
    ~Output() {
        std::fclose(f);
        std::free(text);
    }
    std::string str() {
        std::fflush(f);
        return std::string(text, size);
    }
};

// The viewer reads the same hostile image first: it must end with one of its statuses,
// without an internal error, and never write. With `listing` the plain listing is shown
// first.
void view(const std::string& path, std::uint8_t flags, bool listing = false) {
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    for (const int pass : {0, 1, 2}) {
        if (pass == 0 && !listing) continue;
        Output err;
        pbc::InfoEnv env{pbc::Console{devnull, false}, err.f, false};
        std::vector<std::string> args{"pbcinfo"};
        if (flags & 1) args.push_back("--after");
        if (pass == 2) {
            args.insert(args.end(), {"--play", "--keys", "wait,1,next,default,2,return,prev"});
            if (flags & 2) args.push_back("--json");
        } else if (pass == 1) {
            args.push_back(flags & 2 ? "--json" : "--dot");
        }
        args.push_back(path);
        const int status = pbc::run_pbcinfo(args, env);
        if ((status != 0 && status != 1 && status != 246 && status != 255) ||
            err.str().find("internal error") != std::string::npos)
            fail("pbcinfo ended with an internal error or an unexpected status");
    }
}

// Byte changes of a description: position and value pairs, read before the image's edits.
struct TextEdits {
    std::vector<std::pair<std::uint16_t, std::uint8_t>> changes;
};

TextEdits take_text_edits(std::uint8_t flags, Reader& r) {
    TextEdits t;
    if ((flags & 64) == 0) return t;
    const std::uint32_t count = r.take(1);
    for (std::uint32_t k = 0; k < count && r.more(); ++k) {
        const auto at = static_cast<std::uint16_t>(r.take(2));
        t.changes.emplace_back(at, static_cast<std::uint8_t>(r.take(1)));
    }
    return t;
}

// At most: INFO.VCD, ENTRIES.VCD, LOT.VCD and LOT_X.VCD whole, the sectors of PSD.VCD and
// PSD_X.VCD that the viewer reads, and two directory sectors.
constexpr int kApplyWrites = 2 + 2 * 32 + 2 * 256 + 2;

// pbcmend --apply: the description that pbcinfo gives of `path` with `t`'s changes, applied
// twice; returns the first run's status and keeps its output in `out`.
int run_apply(std::uint8_t flags, const std::string& path, const TextEdits& t, Output& out) {
    Output json, err;
    pbc::InfoEnv info_env{pbc::Console{json.f, false}, err.f, false};
    pbc::run_pbcinfo({"pbcinfo", "--json", path}, info_env);
    std::string text = json.str();
    for (const auto& [at, v] : t.changes)
        if (!text.empty()) text[at % text.size()] = static_cast<char>(v);
    const std::string nav = scratch("nav.json");
    write_all(nav, Buf(text.begin(), text.end()));
    std::vector<std::string> args{"pbcmend", "--apply", nav};
    if (flags & 2) args.push_back("-d");
    args.push_back(path);
    pbc::RunEnv env{pbc::Console{out.f, false}, scratch("UPDATE.LOG")};
    const int status = pbc::run_pbcmend(args, env);
    if (status == 0) {
        Output again;
        pbc::RunEnv env2{pbc::Console{again.f, false}, scratch("UPDATE.LOG")};
        if (pbc::run_pbcmend(args, env2) != 0 ||
            again.str().find("Nothing to change: ") == std::string::npos)
            fail("a second apply of the same description changed the image again");
    }
    return status;
}

std::vector<std::string> args_for(std::uint8_t flags, const std::string& path) {
    std::string sw = "-";
    if (flags & 1) sw += '1';
    if (flags & 2) sw += 'd';
    std::vector<std::string> args{"pbcmend"};
    if (sw.size() > 1) args.push_back(sw);
    args.push_back(path);
    return args;
}

// True when `img` holds INFO.VCD's signature anywhere: edits made a Video CD of the Super
// Video CD, which the mend may then mend.
bool holds_video_cd(const Buf& img) {
    static const std::string id = "VIDEO_CD";
    return std::search(img.begin(), img.end(),
                       std::boyer_moore_horspool_searcher(id.begin(), id.end())) != img.end();
}

// The mend of a Super Video CD: refused with nothing written and no journal kept; on a base
// image as it was built, with a message that names it.
void check_svcd_refusal(int status, const Buf& img, const Buf& after, const std::string& undo,
                        bool edited, Output& out) {
    if (status != 246) fail("the mend did not refuse a Super Video CD");
    if (after != img) fail("a refused Super Video CD was changed");
    if (access(undo.c_str(), F_OK) == 0) fail("a refused Super Video CD kept a journal");
    if (!edited && out.str().find("Super Video CD") == std::string::npos)
        fail("the refusal does not name the Super Video CD");
}

// The log of a completed run: each record's label line and its 128-line dump.
void check_log(std::uint8_t flags, int base, const std::string& log) {
    static Buf logbuf;
    if ((flags & 2) == 0) return;
    read_all(log, logbuf);
    constexpr std::size_t kFour = 87 + 4 * (128 * 75 + 43);
    if (base == kDirBase ? logbuf.size() < kFour : logbuf.size() != kFour)
        fail("the log has the wrong size");
}

void run_cif(std::uint8_t flags, int base, bool svcd, Reader& r) {
    // Buffers live across runs: fresh allocations of this size cost more than the run.
    static Buf img, after;
    const TextEdits text_edits = take_text_edits(flags, r);
    const bool edited = r.more();
    if (base == 3) {
        img.assign(r.p, r.p + r.n);
        svcd = false;
    } else {
        const cif::Built& b = bases(svcd)[static_cast<std::size_t>(base)].built;
        img.assign(b.bytes.begin(), b.bytes.end());
        apply(img, b, r);
    }

    const std::string path = scratch("image.cif");
    const std::string log = scratch("UPDATE.LOG");
    write_all(path, img);
    std::remove(log.c_str());
    std::remove((path + ".undo").c_str());

    view(path, flags, svcd);
    read_all(path, after);
    if (after != img) fail("pbcinfo changed the image");
    if (svcd && access((path + ".undo").c_str(), F_OK) == 0) fail("pbcinfo wrote a journal");

    if (flags & 64) {
        Output out;
        const int status = run_apply(flags, path, text_edits, out);
        read_all(path, after);
        if (status == 246) {
            if (after != img) fail("a refused apply changed the image");
            if (access((path + ".undo").c_str(), F_OK) == 0) fail("a refused apply kept a journal");
        } else if (status == 0) {
            if (after.size() != img.size()) fail("the image changed its length");
            if (changed_stretches(img, after, 2056) > kApplyWrites)
                fail("an apply changed other than its records");
            if (!edited && text_edits.changes.empty() && after != img)
                fail("the unchanged description of a base changed it");
        } else {
            fail("unexpected exit status of an apply (internal error or I/O failure)");
        }
        return;
    }

    static std::FILE* devnull = std::fopen("/dev/null", "w");
    std::optional<Output> out;
    if (svcd) out.emplace();
    pbc::RunEnv env{pbc::Console{svcd ? out->f : devnull, false}, log};
    const int status = pbc::run_pbcmend(args_for(flags, path), env);
    read_all(path, after);

    if (svcd && !holds_video_cd(img)) {
        check_svcd_refusal(status, img, after, path + ".undo", edited, *out);
    } else if (status == 246) {
        if (after != img) fail("a refused image was changed");
    } else if (status == 0) {
        if (after.size() != img.size()) fail("the image changed its length");
        const int stretches = changed_stretches(img, after, 2056);
        if (stretches == 0 || stretches > allowed_writes(base))
            fail("a completed run changed other than its records");
        check_log(flags, base, log);
    } else {
        fail("unexpected exit status (internal error or I/O failure)");
    }
}

void run_bin(std::uint8_t flags, int base, bool svcd, Reader& r) {
    static Buf bin, after, cue_after;
    static std::string cue;
    const TextEdits text_edits = take_text_edits(flags, r);
    // With base 3 the rest of the input is the cue sheet of the first base's BIN.
    const bool raw_cue = base == 3;
    const bool edited = r.more() || raw_cue;
    if (raw_cue) base = 0;
    const BinBase& b = bin_bases(svcd)[static_cast<std::size_t>(base)];
    bin.assign(b.bin.begin(), b.bin.end());
    if (raw_cue) {
        cue.assign(reinterpret_cast<const char*>(r.p), r.n);
    } else {
        cue = b.cue;
        apply_bin(bin, cue, r);
    }

    const std::string path = scratch("image.cue");
    const std::string bin_path = scratch("image.bin");
    const std::string log = scratch("UPDATE.LOG");
    write_all(path, Buf(cue.begin(), cue.end()));
    write_all(bin_path, bin);
    std::remove(log.c_str());
    std::remove((bin_path + ".undo").c_str());

    view(path, flags, svcd);
    read_all(bin_path, after);
    if (after != bin) fail("pbcinfo changed the BIN");
    if (svcd && access((bin_path + ".undo").c_str(), F_OK) == 0) fail("pbcinfo wrote a journal");

    Output out;
    pbc::RunEnv env{pbc::Console{out.f, false}, log};
    const int status = flags & 64 ? run_apply(flags, path, text_edits, out)
                                  : pbc::run_pbcmend(args_for(flags, path), env);
    read_all(path, cue_after);
    read_all(bin_path, after);

    if (cue_after != Buf(cue.begin(), cue.end())) fail("the cue sheet was written");
    // A cue sheet that names a BIN that is not there is the one I/O failure (below).
    const bool missing_bin =
        status == 255 && out.str().find("Can't open file: ") != std::string::npos;
    if (svcd && (flags & 64) == 0 && !holds_video_cd(bin) && !missing_bin) {
        check_svcd_refusal(status, bin, after, bin_path + ".undo", edited, out);
    } else if (status == 246 || status == 255) {
        if (after != bin) fail("a refused BIN was changed");
        // The one I/O failure here: a cue sheet that names a BIN that is not there.
        if (status == 255 && out.str().find("Can't open file: ") == std::string::npos)
            fail("unexpected I/O failure");
    } else if (status == 0) {
        if (after.size() != bin.size()) fail("the BIN changed its length");
        int changed = 0;
        for (std::size_t k = 0; k + kRaw <= bin.size(); k += kRaw) {
            if (std::memcmp(bin.data() + k, after.data() + k, kRaw) == 0) continue;
            ++changed;
            Buf s(after.begin() + static_cast<std::ptrdiff_t>(k),
                  after.begin() + static_cast<std::ptrdiff_t>(k + kRaw));
            const Buf sealed = s;
            std::fill(s.begin() + 2072, s.end(), 0);
            pbc::seal_form1(s);
            if (s != sealed) fail("a rewritten sector has the wrong EDC or parity");
            if (std::memcmp(bin.data() + k, after.data() + k, 16) != 0)
                fail("a rewritten sector lost its sync or header");
        }
        if (flags & 64) {
            if (changed > kApplyWrites) fail("an apply changed other than its sectors");
            if (!edited && text_edits.changes.empty() && changed > 0)
                fail("the unchanged description of a base changed it");
        } else {
            if (changed == 0 || changed > allowed_writes(base))
                fail("a completed run changed other than its sectors");
            check_log(flags, base, log);
        }
    } else {
        fail("unexpected exit status (internal error)");
    }
}

} // namespace

namespace {

// A mended base image and the journal of its mend.
struct Journaled {
    Buf original, mended, journal;
};

const Journaled& journaled() {
    static const Journaled j = [] {
        Journaled out;
        out.original = bases()[kDirBase].built.bytes;
        const std::string path = scratch("journaled.cif");
        write_all(path, out.original);
        std::remove((path + ".undo").c_str());
        static std::FILE* devnull = std::fopen("/dev/null", "w");
        pbc::RunEnv env{pbc::Console{devnull, false}, scratch("UPDATE.LOG")};
        if (pbc::run_pbcmend({"pbcmend", path}, env) != 0) std::abort();
        read_all(path, out.mended);
        read_all(path + ".undo", out.journal);
        return out;
    }();
    return j;
}

// --undo on a journal (and an image) made from the input: a journal that is not sound is
// refused with nothing written; one that is applied leaves the image changed only where its
// entries lie, holding their original bytes, and is removed.
void run_undo(std::uint8_t flags, Reader& r) {
    const Journaled& base = journaled();
    static Buf img, journal, after;
    img = (flags & 1) ? base.original : base.mended;
    journal = base.journal;
    while (r.more() && !journal.empty()) {
        const std::uint32_t op = r.take(1);
        switch (op % 4) {
        case 0: // a byte of the journal
            journal[r.take(2) % journal.size()] = static_cast<std::uint8_t>(r.take(1));
            break;
        case 1: // the journal cut short
            journal.resize(r.take(2) % journal.size());
            break;
        case 2: // a byte of the image
            img[r.take(4) % img.size()] = static_cast<std::uint8_t>(r.take(1));
            break;
        default: // a 32-bit field of the journal's head or an entry head
            for (int i = 0, at = static_cast<int>(r.take(1) % 64), v = static_cast<int>(r.take(4));
                 i < 4; ++i)
                if (static_cast<std::size_t>(at + i) < journal.size())
                    journal[static_cast<std::size_t>(at + i)] =
                        static_cast<std::uint8_t>(v >> (8 * i));
            break;
        }
    }
    // With bit 1 the checksum is made to fit, so that the entries themselves are tried.
    std::string why;
    if ((flags & 2) && journal.size() >= 36) {
        const std::size_t body = journal.size() - 4;
        Buf zeroed(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(body));
        std::fill(zeroed.begin() + pbc::kJournalStateOffset,
                  zeroed.begin() + pbc::kJournalStateOffset + 4, 0);
        pbc::put_le32(journal, body, pbc::crc32(zeroed));
    }
    const std::optional<pbc::Journal> parsed = pbc::parse_journal(journal, why);

    const std::string path = scratch("undo.cif");
    write_all(path, img);
    write_all(path + ".undo", journal);
    Output out;
    pbc::RunEnv env{pbc::Console{out.f, false}, scratch("UPDATE.LOG")};
    const int status = pbc::run_pbcmend({"pbcmend", "--undo", path}, env);
    read_all(path, after);
    if (status != 0) {
        if (status != 246 && status != 255) fail("--undo ended with an unexpected status");
        if (after != img) fail("a refused --undo changed the image");
        Buf left;
        read_all(path + ".undo", left);
        if (left != journal) fail("a refused --undo changed the journal");
        return;
    }
    if (!parsed) fail("--undo applied a journal that does not parse");
    if (access((path + ".undo").c_str(), F_OK) == 0) fail("--undo left its journal");
    Buf expect = img;
    for (const pbc::JournalEntry& e : parsed->entries)
        std::copy(e.original.begin(), e.original.end(), expect.begin() + e.pos);
    if (after != expect) fail("--undo wrote other than the journal's original bytes");
}

} // namespace

// Hostile images of the formats beside CIF and BIN/CUE, one reader each (fuzz/formats.inc).
#include "formats.inc"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Reader r{data + 1, size - 1};
    const std::uint8_t flags = data[0];
    const int base = (flags >> 2) & 3;
    const bool svcd = (flags & 128) != 0;
    if ((flags & 48) == 48) {
        run_format(flags, r);
    } else if (flags & 32) {
        run_undo(flags, r);
    } else if (flags & 16) {
        run_bin(flags, base, svcd, r);
    } else {
        run_cif(flags, base, svcd, r);
    }
    return 0;
}

#ifdef PBCMEND_FUZZ_SEEDS
// Writes the seed corpus: each base with each option set, and each kind of malformation.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    int n = 0;
    auto seed = [&](const Buf& b) { write_all(dir + "/seed" + std::to_string(n++), b); };
    for (std::uint8_t base = 0; base < 3; ++base)
        for (std::uint8_t opt = 0; opt < 4; ++opt)
            seed(Buf{static_cast<std::uint8_t>(base << 2 | opt)});
    const char* edits[] = {
        "00 03 00 00 1A",                                  // bad first descriptor byte
        "00 38 00 18",                                     // a third menu where a play list was
        "00 01 00 FF",                                     // a play list of 255 items
        "03 01 08 6A",                                     // a chunk tag that is not valid
        "03 01 04 00 03 01 05 00 03 01 06 00 03 01 07 00", // blkbyte 0
        "06 00 00 00 80",       // a leading part that starts before the file
        "05 00 00 06 00",       // cut inside the first track
        "02 14 00 FF FF FF 7F", // a huge track record field
        "08 09 00 58",          // no CD001
        "04 00 34 00 00 04 00 35 00 00 04 00 36 00 00 04 00 37 00", // PSD size zero
        "04 01 08 00 58",                                           // ENTRIES.VCD without its name
        "01 60 00 05",    // a track record with more items than the table
        "07 04 00 00 0E", // a link to the end descriptor
    };
    for (const char* e : edits) {
        Buf b{0x02};
        Buf ops = cif::hex(e);
        b.insert(b.end(), ops.begin(), ops.end());
        seed(b);
    }
    // The BIN/CUE images, and edits of them.
    for (std::uint8_t base = 0; base < 3; ++base)
        for (std::uint8_t opt = 0; opt < 4; ++opt)
            seed(Buf{static_cast<std::uint8_t>(16 | base << 2 | opt)});
    const char* bin_edits[] = {
        "01 00 03 00 00", // the sync of INFO.VCD
        "01 02 0E 00 07", // the address of LOT.VCD
        "03 00 50 00 00", // the BIN cut inside track 1
        "05 05 00 00",    // a cue sheet that is not text
        "06 00 02",       // PREGAP inside track 1
        "06 09 00",       // a second BIN that is not there
        "00 01 00 FF",    // a play list of 255 items
        "04 1A 00 58",    // no CD001
    };
    for (const char* e : bin_edits) {
        Buf b{0x12};
        Buf ops = cif::hex(e);
        b.insert(b.end(), ops.begin(), ops.end());
        seed(b);
    }
    {
        Buf b{0x1C};
        const std::string& cue = bin_bases()[0].cue;
        b.insert(b.end(), cue.begin(), cue.end());
        seed(b);
    }
    // --apply of pbcinfo's description, as it is and with a byte changed, on each base.
    for (std::uint8_t base = 0; base < 3; ++base)
        for (int bin : {0, 16}) {
            seed(Buf{static_cast<std::uint8_t>(64 | bin | base << 2), 0});
            seed(Buf{static_cast<std::uint8_t>(64 | bin | base << 2 | 2), 1, 0x40, 0x01, '9'});
        }
    // --undo on the journal of a mend, as it is and with edits.
    for (std::uint8_t opt = 0; opt < 4; ++opt)
        seed(Buf{static_cast<std::uint8_t>(32 | opt)});
    seed(cif::hex("22 00 20 00 07"));       // an entry's position moved, the CRC made to fit
    seed(cif::hex("20 01 30 00"));          // the journal cut short
    seed(cif::hex("21 02 00 10 00 00 01")); // a byte of the original image changed
    // CloneCD and Alcohol images of the first BIN base, as made and with edits.
    for (const char* e :
         {"38", "3A", "39 01 00 28", "38 00 10 00 58 03 00 10 00 00", "3C", "BE",
          "3C 01 08 0E 00 00 00", "BC 01 0F 10 27 00 00", "3D 03 00 10 00 00", "7C 4D 45 44 49 41"})
        seed(cif::hex(e));
    // TOC files: as made (raw, and with bit 7 in 2336-byte sectors), edited, and given whole.
    for (int f : {0x30, 0x32, 0xB1, 0xB2})
        seed(Buf{static_cast<std::uint8_t>(f)});
    for (const char* e : {"30 01 01 05", "30 01 0B 0E", "B0 01 00 0A 02 06", "32 05 00 00 01 00"})
        seed(cif::hex(e));
    {
        const std::string toc = "CD_ROM_XA\nTRACK MODE2_RAW\nDATAFILE \"toc.img\"\n";
        Buf b{0x70};
        b.insert(b.end(), toc.begin(), toc.end());
        seed(b);
    }
    {
        // A MODE2/2336 cue sheet of the 2336-byte sectors of toc.img, given in the TOC file's
        // place.
        std::string cue = bin_bases()[0].cue;
        for (std::size_t at; (at = cue.find("MODE2/2352")) != std::string::npos;)
            cue.replace(at, 10, "MODE2/2336");
        const std::size_t name = cue.find('"') + 1;
        cue.replace(name, cue.find('"', name) - name, "toc.img");
        for (int f : {0xF0, 0xF3}) {
            Buf b{static_cast<std::uint8_t>(f)};
            b.insert(b.end(), cue.begin(), cue.end());
            seed(b);
        }
    }
    nrg_seeds(seed); // Nero images (fuzz/format_nrg.inc)
    // The bases as Super Video CDs (bit 7): CIF and BIN/CUE, each option set on the
    // directory base, the listing and --json on the others; --apply; the raw cue sheet.
    for (const int bin : {0x80, 0x90})
        for (std::uint8_t base = 0; base < 3; ++base)
            for (std::uint8_t opt = 0; opt < 4; ++opt)
                if (base == kDirBase || opt == 0 || opt == 3)
                    seed(Buf{static_cast<std::uint8_t>(bin | base << 2 | opt)});
    for (std::uint8_t base = 0; base < 3; ++base)
        for (int bin : {0, 16}) {
            seed(Buf{static_cast<std::uint8_t>(0xC0 | bin | base << 2), 0});
            if (base == kDirBase)
                seed(Buf{static_cast<std::uint8_t>(0xC2 | bin | base << 2), 1, 0x40, 0x01, '9'});
        }
    {
        Buf b{0x9C};
        const std::string& cue = bin_bases(true)[0].cue;
        b.insert(b.end(), cue.begin(), cue.end());
        seed(b);
    }
    const char* svcd_edits[] = {
        "82 00 19 00 00", // the menu without its area flag
        "82 00 1A 00 09", // a menu of nine selections, its areas past its end
        "82 00 42 00 FF", // a selection area whose left edge lies right of its right one
        "82 00 89 00 02 00 8B 00 03",       // the end list: next disc 2, change picture 3
        "82 04 00 10 00 02",                // INFO.SVD version 2
        "82 04 01 0D 00 53 04 01 0E 00 56", // ENTRIES.SVD named "ENTRYSVD"
        "82 04 01 10 00 02",                // ENTRIES.SVD version 2
        "82 04 00 34 00 00 04 00 35 00 00 04 00 36 00 00 04 00 37 00", // PSD size zero
        // INFO.SVD made INFO.VCD's signature: the mend may take it for a Video CD.
        ("80 04 00 08 00 56 04 00 09 00 49 04 00 0A 00 44 04 00 0B 00 45 04 00 0C 00 4F 04 00 "
         "0D 00 5F 04 00 0E 00 43 04 00 0F 00 44 04 00 10 00 02"),
        "8A 08 04 12 00 09", // TRACKS.SVD counts nine tracks
        "8A 08 05 12 00 FF", // SEARCH.DAT counts more points than it holds
        "8A 08 05 14 00 00", // SEARCH.DAT's interval zero
        "8A 08 01 6D 00 58", // no SVCD/ in the root
        "92 01 00 20 00 02", // BIN: INFO.SVD version 2
        "92 00 19 00 00",    // BIN: the menu without its area flag
        "9A 04 04 22 00 09", // BIN: TRACKS.SVD counts nine tracks
    };
    for (const char* e : svcd_edits)
        seed(cif::hex(e));
    // Raw small files.
    seed(cif::hex("0C 52 49 46 46 31"));
    seed(cif::hex("0C 52 49 46 46 00 00 00 00 69 6D 61 67"));
    return 0;
}
#endif
