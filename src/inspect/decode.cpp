#include "inspect/decode.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/bytes.h"
#include "image/image.h"
#include "image/iso9660.h"

namespace pbc {

namespace {

// More than one disc's PBC ever needs; bounds what a damaged size makes the viewer read.
constexpr std::uint32_t kMaxPsdSectors = 256;

struct Reader {
    DiscImage& disc;
    const std::map<std::int64_t, Record>& overlay;

    // The record at `pos`, as the image or the overlay has it.
    bool at_pos(std::int64_t pos, Record& rec) const {
        if (const auto it = overlay.find(pos); it != overlay.end()) {
            rec = it->second;
            return true;
        }
        File& f = disc.data_file();
        return file_seek_set(f, pos) && read_exact(f, rec);
    }
    bool at_lsn(std::int64_t lsn, Record& rec) const {
        std::int64_t pos = 0;
        if (!disc.read_record(lsn, rec, pos)) return false;
        if (const auto it = overlay.find(pos); it != overlay.end()) rec = it->second;
        return true;
    }
};

std::string text_field(CBytes data, std::size_t at, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = data[at + i];
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ';
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The data bytes of `sectors` sectors from `first` on (fewer when the image holds fewer).
std::vector<std::uint8_t> read_sectors(const Reader& r, std::int64_t first_pos,
                                       std::int64_t first_lsn, std::uint32_t sectors) {
    std::vector<std::uint8_t> out;
    Record rec{};
    for (std::uint32_t k = 0; k < sectors; ++k) {
        const bool ok =
            k == 0 && first_pos >= 0 ? r.at_pos(first_pos, rec) : r.at_lsn(first_lsn + k, rec);
        if (!ok) break;
        out.insert(out.end(), rec.begin() + kSubheaderSize, rec.end());
    }
    return out;
}

std::uint32_t sectors_for(std::uint64_t bytes) {
    const std::uint64_t n = (bytes + kDataSize - 1) / kDataSize;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 1, kMaxPsdSectors));
}

// The data of the file `e` as far as the image holds it, at most its length.
std::vector<std::uint8_t> file_data(const Reader& r, const IsoEntry& e) {
    std::vector<std::uint8_t> data = read_sectors(r, -1, e.extent, sectors_for(e.size));
    if (data.size() > e.size) data.resize(e.size);
    return data;
}

bool has_id(CBytes data, const char* id, std::size_t version_at, std::uint8_t version) {
    const std::string_view want(id);
    return data.size() > version_at && want.size() <= data.size() &&
           std::equal(want.begin(), want.end(), data.begin()) && data[version_at] == version;
}

std::int64_t bcd_address(CBytes data, std::size_t at) {
    return vcd::address_of(vcd::from_bcd(data[at]), vcd::from_bcd(data[at + 1]),
                           vcd::from_bcd(data[at + 2]));
}

// The system clock reference (90 kHz) of the MPEG pack header at the start of a Form 2
// sector's payload (`sector`: subheader and payload, kLongRecordSize bytes), MPEG-1's or
// MPEG-2's; nothing when the sector starts no pack.
std::optional<std::int64_t> pack_clock(CBytes sector) {
    const CBytes p = sector.subspan(kSubheaderSize);
    if (p.size() < 10 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA) return std::nullopt;
    const auto b = [&p](std::size_t k) { return static_cast<std::int64_t>(p[k]); };
    if ((p[4] & 0xC0) == 0x40) // MPEG-2
        return ((b(4) >> 3) & 7) << 30 | (b(4) & 3) << 28 | b(5) << 20 |
               ((b(6) >> 3) & 0x1F) << 15 | (b(6) & 3) << 13 | b(7) << 5 | ((b(8) >> 3) & 0x1F);
    if ((p[4] & 0xF0) == 0x20) // MPEG-1
        return ((b(4) >> 1) & 7) << 30 | b(5) << 22 | (b(6) >> 1) << 15 | b(7) << 7 | (b(8) >> 1);
    return std::nullopt;
}

// How long the stream of the `sectors` sectors from disc address `first` plays, in 1/75 s:
// from its first pack's clock to its last's (the last sectors of a stream may hold no pack:
// a few are looked at). -1 when the image does not say.
std::int64_t stream_time(DiscImage& disc, std::int64_t first, std::int64_t sectors) {
    constexpr std::int64_t kClock = 90000;
    constexpr std::int64_t kLookBack = 16;
    std::array<std::uint8_t, kLongRecordSize> sector{};
    if (sectors <= 0 || !disc.read_form2(first, sector)) return -1;
    const std::optional<std::int64_t> start = pack_clock(sector);
    if (!start) return -1;
    for (std::int64_t k = sectors - 1; k > 0 && k >= sectors - kLookBack; --k) {
        if (!disc.read_form2(first + k, sector)) continue;
        if (const std::optional<std::int64_t> end = pack_clock(sector); end && *end > *start)
            return (*end - *start) * vcd::kSectorsPerSecond / kClock;
    }
    return -1;
}

// SVCD/TRACKS.SVD and SVCD/SEARCH.DAT, each where the directory lists it and its signature
// and version are right; their tables as far as the file holds them.
PbcSvcdFiles decode_svcd_files(const Reader& r, const VcdFiles& files) {
    namespace tr = vcd::svcd::tracks;
    namespace se = vcd::svcd::search;
    PbcSvcdFiles out;
    if (files.tracks) {
        const std::vector<std::uint8_t> data = file_data(r, *files.tracks);
        if (has_id(data, tr::kId, tr::version, 1) && data.size() > tr::count) {
            out.tracks_present = true;
            out.tracks_count = data[tr::count];
            const std::size_t n = static_cast<std::size_t>(out.tracks_count);
            for (std::size_t k = 0; k < n && tr::times + tr::kTimeBytes * (k + 1) <= data.size();
                 ++k)
                out.playing_time.push_back(bcd_address(data, tr::times + tr::kTimeBytes * k));
            const std::size_t contents = tr::times + tr::kTimeBytes * n;
            for (std::size_t k = 0; k < n && contents + k < data.size(); ++k)
                out.track_content.push_back(data[contents + k]);
        }
    }
    if (files.search) {
        const std::vector<std::uint8_t> data = file_data(r, *files.search);
        if (has_id(data, se::kId, se::version, 1) && data.size() > se::interval) {
            out.search_present = true;
            out.search_interval = data[se::interval];
            out.search_count = get_be16(data, se::count);
            const std::size_t n = static_cast<std::size_t>(out.search_count);
            for (std::size_t k = 0; k < n && se::points + se::kPointBytes * (k + 1) <= data.size();
                 ++k)
                out.scan_points.push_back(bcd_address(data, se::points + se::kPointBytes * k));
        }
    }
    return out;
}

} // namespace

Result<PbcDisc> decode_disc(State& st, DiscImage& disc, const ControlPlaces& at,
                            const std::map<std::int64_t, Record>& overlay) {
    const Reader reader{disc, overlay};
    PbcDisc decoded;
    const CBytes pvd(st.ISO_primary);
    decoded.volume_id = text_field(pvd, 40, 32);

    Record rec{};
    if (reader.at_pos(at.info, rec)) {
        namespace in = vcd::info;
        const CBytes info = CBytes(rec).subspan(kSubheaderSize);
        decoded.video_cd_20 = text_field(info, in::system_id, 8) == "VIDEO_CD" &&
                              info[in::version] == 2 && info[in::profile] == 0;
        decoded.album_id = text_field(info, in::album_id, in::kAlbumIdSize);
        decoded.volume_count = get_be16(info, in::volume_count);
        decoded.volume_number = get_be16(info, in::volume_number);
        decoded.status_flags = info[in::status_flags];
        decoded.psd_size = get_be32(info, in::psd_size);
        decoded.offset_multiplier = info[in::offset_multiplier];
        decoded.max_lid = get_be16(info, in::max_lid);
        decoded.segments = get_be16(info, in::segments);
        const std::size_t count =
            std::min<std::size_t>({static_cast<std::size_t>(decoded.segments), in::kMaxSegments,
                                   info.size() - in::segment_content});
        // Each segment item starts its own run of sectors in the Segment Play Item Area.
        const std::int64_t area = vcd::address_of(vcd::from_bcd(info[in::first_segment]),
                                                  vcd::from_bcd(info[in::first_segment + 1]),
                                                  vcd::from_bcd(info[in::first_segment + 2]));
        for (std::size_t j = 0; j < count; ++j)
            decoded.segment_items.push_back(
                {info[in::segment_content + j], -1,
                 area > 0 ? area + static_cast<std::int64_t>(j) * in::kSegmentSectors : -1});
    }
    if (reader.at_pos(at.entries, rec)) {
        namespace en = vcd::entries;
        const CBytes entries = CBytes(rec).subspan(kSubheaderSize);
        const std::size_t count = std::min<std::size_t>(get_be16(entries, en::count),
                                                        (kDataSize - en::table) / en::kEntryBytes);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t e = en::table + en::kEntryBytes * j;
            decoded.entries.push_back(
                {vcd::from_bcd(entries[e]),
                 vcd::address_of(vcd::from_bcd(entries[e + 1]), vcd::from_bcd(entries[e + 2]),
                                 vcd::from_bcd(entries[e + 3]))});
        }
    }

    // LOT.VCD, all its sectors; copies of one sector repeated through it count only once.
    std::vector<std::uint8_t> lot = read_sectors(reader, at.lot, at.info_lsn + 2,
                                                 static_cast<std::uint32_t>(vcd::lot::kSectors));
    if (lot.empty()) lot.assign(kDataSize, 0xFF);
    if (vcd::lot::tail_repeats(lot)) lot.resize(kDataSize);
    // The end list follows the descriptors that INFO.VCD's size counts on a mended disc.
    const std::vector<std::uint8_t> psd =
        read_sectors(reader, at.psd, at.psd_lsn,
                     sectors_for(std::uint64_t{decoded.psd_size} + vcd::kEndListSize));
    decoded.svcd = at.svcd;
    decoded.psd = decode_psd(psd, lot, at.svcd);
    decoded.psd.psd_name = at.svcd ? "PSD.SVD" : "PSD.VCD";
    decoded.psd.lot_name = at.svcd ? "LOT.SVD" : "LOT.VCD";

    const IsoReader iso = [&reader](std::int64_t lsn, IsoSector& data) {
        Record sector{};
        if (!reader.at_lsn(lsn, sector)) return false;
        copy_bytes(data, 0, sector, kSubheaderSize, kDataSize);
        return true;
    };
    const VcdFiles files = find_vcd_files(iso, pvd, at.svcd);
    if (files.psd) decoded.directory_psd_size = files.psd->size;
    if (at.svcd) decoded.svcd_files = decode_svcd_files(reader, files);
    if (files.psd_x && files.lot_x) {
        const std::vector<std::uint8_t> psd_x =
            read_sectors(reader, -1, files.psd_x->extent, sectors_for(files.psd_x->size));
        std::vector<std::uint8_t> lot_x = read_sectors(
            reader, -1, files.lot_x->extent, static_cast<std::uint32_t>(vcd::lot::kSectors));
        if (vcd::lot::tail_repeats(lot_x)) lot_x.resize(kDataSize);
        if (!psd_x.empty() && !lot_x.empty()) {
            const std::size_t size = std::min<std::size_t>(psd_x.size(), files.psd_x->size);
            decoded.psd_x = decode_psd(CBytes(psd_x).first(size), lot_x);
            decoded.psd_x.psd_name = "EXT/PSD_X.VCD";
            decoded.psd_x.lot_name = "EXT/LOT_X.VCD";
        }
    }
    // The numbered files of the MPEG tracks and segment items give their lengths.
    // A Video CD's are MPEGAV/AVSEQnn.DAT and SEGMENT/ITEMnnnn.DAT, a Super Video CD's
    // MPEG2/AVSEQnn.MPG and SEGMENT/ITEMnnnn.MPG.
    const std::string_view suffix = at.svcd ? ".MPG" : ".DAT";
    const std::string tracks_dir = at.svcd ? "MPEG2" : "MPEGAV";
    auto numbered = [suffix](const std::string& name, std::string_view stem, std::size_t digits) {
        const std::size_t n = stem.size();
        if (name.size() != n + digits + 4 || name.compare(0, n, stem) != 0 ||
            name.compare(n + digits, 4, suffix) != 0)
            return -1;
        int v = 0;
        for (std::size_t i = n; i < n + digits; ++i) {
            if (name[i] < '0' || name[i] > '9') return -1;
            v = v * 10 + (name[i] - '0');
        }
        return v;
    };
    auto sectors_of = [](const IsoEntry& e) {
        return static_cast<std::int64_t>((std::uint64_t{e.size} + kDataSize - 1) / kDataSize);
    };
    // A file's length counts as far as the image holds it: a track file up to its track's
    // length, a segment item up to the end of track 1. Where the image gives no length, the
    // directory's stands.
    const std::map<int, std::int64_t> held = disc.track_lengths();
    auto within = [&decoded](const std::string& file, const IsoEntry& e, std::int64_t sectors,
                             int track, std::int64_t from, std::int64_t room) {
        if (sectors <= room) return sectors;
        decoded.overlong.push_back({file, e.size, sectors, track, from, room});
        return room;
    };
    for (const IsoEntry& e : files_of_root_directory(iso, pvd, tracks_dir))
        if (const int n = numbered(e.name, "AVSEQ", 2); n >= 1) {
            std::int64_t sectors = sectors_of(e);
            if (const auto h = held.find(n + 1); h != held.end())
                sectors = within(tracks_dir + "/" + e.name, e, sectors, n + 1, -1, h->second);
            decoded.track_sectors[n + 1] = sectors;
        }
    const auto track1 = held.find(1);
    for (const IsoEntry& e : files_of_root_directory(iso, pvd, "SEGMENT"))
        if (const int n = numbered(e.name, "ITEM", 4);
            n >= 1 && static_cast<std::size_t>(n) <= decoded.segment_items.size()) {
            std::int64_t sectors = sectors_of(e);
            if (track1 != held.end())
                sectors = within("SEGMENT/" + e.name, e, sectors, 1, e.extent,
                                 std::max<std::int64_t>(track1->second - e.extent, 0));
            PbcSegment& seg = decoded.segment_items[static_cast<std::size_t>(n) - 1];
            seg.sectors = sectors;
            // The directory's extents count sectors from 00:02:00.
            seg.first = static_cast<std::int64_t>(e.extent) + vcd::kPregapSectors;
            if (at.svcd) seg.time = stream_time(disc, seg.first, seg.sectors);
        }
    Result<EntryPlan> starts = disc.track_starts();
    if (!starts.ok()) return starts.failure();
    decoded.tracks = std::move(starts.value().starts);
    // A Super Video CD's tracks play as long as TRACKS.SVD says (the n-th time is track
    // n + 2's), a track it does not time as long as its MPEG clock runs.
    if (at.svcd) {
        const std::vector<std::int64_t>& times = decoded.svcd_files.playing_time;
        for (std::size_t k = 0; k < times.size(); ++k)
            if (times[k] > 0) decoded.track_time[static_cast<int>(k) + 2] = times[k];
        for (const TrackStart& t : decoded.tracks)
            if (const auto len = decoded.track_sectors.find(t.track);
                len != decoded.track_sectors.end() && !decoded.track_time.count(t.track))
                if (const std::int64_t time = stream_time(disc, t.address, len->second); time > 0)
                    decoded.track_time[t.track] = time;
    }
    // Where the directory does not give a track's length, the image does.
    for (const auto& [track, sectors] : held)
        decoded.track_sectors.emplace(track, sectors);
    return decoded;
}

} // namespace pbc
