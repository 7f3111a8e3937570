#include "image/iso9660.h"

#include <algorithm>
#include <cctype>

namespace pbc {

namespace {

// Fields of a directory record.
constexpr std::size_t kRecLength = 0;
constexpr std::size_t kRecExtentLe = 2;
constexpr std::size_t kRecExtentBe = 6;
constexpr std::size_t kRecSizeLe = 10;
constexpr std::size_t kRecSizeBe = 14;
constexpr std::size_t kRecFlags = 25;
constexpr std::size_t kRecNameLength = 32;
constexpr std::size_t kRecName = 33;
constexpr std::uint8_t kFlagDirectory = 0x02;
// The root directory's record inside the primary volume descriptor.
constexpr std::size_t kPvdRoot = 156;
// Far more than any Video CD's directories need.
constexpr std::uint32_t kMaxDirectorySectors = 64;

// The identifier in upper case, without its version (";1") and a trailing dot.
std::string plain_name(CBytes rec, std::size_t n) {
    std::string name;
    for (std::size_t i = 0; i < n; ++i)
        name += static_cast<char>(std::toupper(rec[kRecName + i]));
    if (const std::size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// The record at `at` of a sector's data, or nothing when it is malformed.
std::optional<IsoEntry> parse_record(CBytes data, std::size_t at) {
    const std::size_t length = data[at + kRecLength];
    if (length < kRecName + 1 || at + length > data.size()) return std::nullopt;
    const CBytes rec = data.subspan(at, length);
    const std::size_t name_length = rec[kRecNameLength];
    if (name_length == 0 || kRecName + name_length > length) return std::nullopt;
    if (get_le32(rec, kRecExtentLe) != get_be32(rec, kRecExtentBe) ||
        get_le32(rec, kRecSizeLe) != get_be32(rec, kRecSizeBe))
        return std::nullopt;
    IsoEntry e;
    e.directory = (rec[kRecFlags] & kFlagDirectory) != 0;
    e.extent = get_le32(rec, kRecExtentLe);
    e.size = get_le32(rec, kRecSizeLe);
    e.record_offset = at;
    // "." and ".." are the single bytes 0 and 1.
    if (name_length == 1 && rec[kRecName] <= 1)
        e.name = std::string(1, static_cast<char>(rec[kRecName]));
    else
        e.name = plain_name(rec, name_length);
    return e;
}

const IsoEntry* find(const std::vector<IsoEntry>& dir, std::string_view name, bool directory) {
    for (const IsoEntry& e : dir)
        if (e.name == name && e.directory == directory) return &e;
    return nullptr;
}

std::optional<IsoEntry> file_in(const std::vector<IsoEntry>& dir, std::string_view name) {
    const IsoEntry* e = find(dir, name, false);
    return e != nullptr ? std::optional<IsoEntry>(*e) : std::nullopt;
}

std::optional<std::vector<IsoEntry>>
subdirectory(const IsoReader& read, const std::vector<IsoEntry>& root, std::string_view name) {
    const IsoEntry* e = find(root, name, true);
    if (e == nullptr) return std::nullopt;
    return read_iso_directory(read, e->extent, e->size);
}

} // namespace

std::optional<std::vector<IsoEntry>> read_iso_directory(const IsoReader& read, std::uint32_t extent,
                                                        std::uint32_t size) {
    // A size of 32 bits in sectors of 2048 bytes fits 32 bits.
    const auto sectors =
        static_cast<std::uint32_t>(size / kDataSize + (size % kDataSize != 0 ? 1 : 0));
    if (sectors == 0 || sectors > kMaxDirectorySectors) return std::nullopt;
    std::vector<IsoEntry> entries;
    IsoSector data{};
    for (std::uint32_t s = 0; s < sectors; ++s) {
        const std::int64_t lsn = static_cast<std::int64_t>(extent) + s;
        if (!read(lsn, data)) return std::nullopt;
        // Records never cross a sector; a zero length byte ends the sector's records.
        for (std::size_t at = 0; at < data.size() && data[at] != 0;) {
            std::optional<IsoEntry> e = parse_record(data, at);
            if (!e) return std::nullopt;
            at += data[at];
            if (e->name.size() == 1 && static_cast<unsigned char>(e->name[0]) <= 1) continue;
            e->record_lsn = lsn;
            entries.push_back(std::move(*e));
        }
    }
    return entries;
}

namespace {

std::optional<std::vector<IsoEntry>> root_directory(const IsoReader& read, CBytes pvd) {
    check_range(pvd.size(), kPvdRoot, kRecName + 1);
    const std::optional<IsoEntry> root_rec = parse_record(pvd.first(kPvdRoot + 34), kPvdRoot);
    if (!root_rec || !root_rec->directory) return std::nullopt;
    return read_iso_directory(read, root_rec->extent, root_rec->size);
}

} // namespace

VcdFiles find_vcd_files(const IsoReader& read, CBytes pvd, bool svcd) {
    VcdFiles files;
    const auto root = root_directory(read, pvd);
    if (!root) return files;
    if (svcd) {
        if (const auto dir = subdirectory(read, *root, "SVCD")) {
            files.info = file_in(*dir, "INFO.SVD");
            files.entries = file_in(*dir, "ENTRIES.SVD");
            files.lot = file_in(*dir, "LOT.SVD");
            files.psd = file_in(*dir, "PSD.SVD");
            files.tracks = file_in(*dir, "TRACKS.SVD");
            files.search = file_in(*dir, "SEARCH.DAT");
        }
        return files;
    }
    if (const auto vcd = subdirectory(read, *root, "VCD")) {
        files.info = file_in(*vcd, "INFO.VCD");
        files.entries = file_in(*vcd, "ENTRIES.VCD");
        files.lot = file_in(*vcd, "LOT.VCD");
        files.psd = file_in(*vcd, "PSD.VCD");
    }
    if (const auto ext = subdirectory(read, *root, "EXT")) {
        files.psd_x = file_in(*ext, "PSD_X.VCD");
        files.lot_x = file_in(*ext, "LOT_X.VCD");
    }
    return files;
}

std::vector<IsoEntry> files_of_root_directory(const IsoReader& read, CBytes pvd,
                                              std::string_view name) {
    std::vector<IsoEntry> files;
    if (const auto root = root_directory(read, pvd))
        if (const auto dir = subdirectory(read, *root, name))
            for (const IsoEntry& e : *dir)
                if (!e.directory) files.push_back(e);
    return files;
}

namespace {

// Fields of a volume descriptor and the path tables that the primary one names.
constexpr std::size_t kVdType = 0;
constexpr std::size_t kVdId = 1;
constexpr std::uint8_t kVdTerminator = 255;
constexpr std::int64_t kFirstDescriptor = 16;
constexpr int kMaxDescriptors = 16;
constexpr std::size_t kPvdPathSizeLe = 132;
constexpr std::size_t kPvdPathSizeBe = 136;
constexpr std::size_t kPvdPathL = 140;
constexpr std::size_t kPvdPathLOptional = 144;
constexpr std::size_t kPvdPathM = 148;
constexpr std::size_t kPvdPathMOptional = 152;
// ISO 9660 nests directories 8 deep at most; a Video CD has a few dozen.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxDirectories = 512;
constexpr std::int64_t kMaxDirectorySectorsRead = 1024;

std::int64_t sectors_of(std::uint32_t bytes) {
    return (std::int64_t{bytes} + static_cast<std::int64_t>(kDataSize) - 1) /
           static_cast<std::int64_t>(kDataSize);
}

struct Walk {
    const IsoReader& read;
    std::vector<IsoSpan> used;
    std::vector<std::uint32_t> seen; // the extents of the directories walked
    std::int64_t sectors = 0;        // and the sectors they take
};

// The directory at `extent` and everything below it; false when any of it is damaged.
bool walk_directory(Walk& w, std::uint32_t extent, std::uint32_t size, int depth) {
    if (depth > kMaxDepth || w.seen.size() >= kMaxDirectories ||
        std::find(w.seen.begin(), w.seen.end(), extent) != w.seen.end())
        return false;
    w.seen.push_back(extent);
    w.used.push_back({extent, sectors_of(size)});
    w.sectors += sectors_of(size);
    if (w.sectors > kMaxDirectorySectorsRead) return false;
    const std::optional<std::vector<IsoEntry>> entries = read_iso_directory(w.read, extent, size);
    if (!entries) return false;
    for (const IsoEntry& e : *entries) {
        if (e.directory) {
            if (!walk_directory(w, e.extent, e.size, depth + 1)) return false;
        } else if (e.size != 0) {
            w.used.push_back({e.extent, sectors_of(e.size)});
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<IsoSpan>> iso_used_sectors(const IsoReader& read, CBytes pvd) {
    check_range(pvd.size(), 0, kDataSize);
    Walk w{read, {}, {}};
    // The descriptors, the primary one first, up to the terminator.
    IsoSector vd{};
    bool terminated = false;
    for (int k = 0; k < kMaxDescriptors && !terminated; ++k) {
        const std::int64_t lsn = kFirstDescriptor + k;
        if (!read(lsn, vd)) return std::nullopt;
        if (vd[kVdId] != 'C' || vd[kVdId + 1] != 'D' || vd[kVdId + 2] != '0' ||
            vd[kVdId + 3] != '0' || vd[kVdId + 4] != '1')
            return std::nullopt;
        w.used.push_back({lsn, 1});
        terminated = vd[kVdType] == kVdTerminator;
    }
    if (!terminated) return std::nullopt;

    const std::uint32_t path_size = get_le32(pvd, kPvdPathSizeLe);
    if (path_size != get_be32(pvd, kPvdPathSizeBe)) return std::nullopt;
    for (const std::uint32_t at : {get_le32(pvd, kPvdPathL), get_le32(pvd, kPvdPathLOptional),
                                   get_be32(pvd, kPvdPathM), get_be32(pvd, kPvdPathMOptional)})
        if (at != 0 && path_size != 0) w.used.push_back({at, sectors_of(path_size)});

    const std::optional<IsoEntry> root = parse_record(pvd.first(kPvdRoot + 34), kPvdRoot);
    if (!root || !root->directory || !walk_directory(w, root->extent, root->size, 1))
        return std::nullopt;
    return w.used;
}

std::uint32_t iso_file_room(const std::vector<IsoSpan>& used, std::int64_t extent,
                            std::uint32_t owned, std::int64_t end, std::uint32_t most) {
    const std::int64_t own_end = extent + owned;
    std::int64_t limit = std::min(end, extent + std::int64_t{most});
    for (const IsoSpan& s : used) {
        if (s.count <= 0 || (s.first == extent && s.count == owned)) continue;
        if (s.first < std::max(own_end, extent + 1) && s.first + s.count > extent) return owned;
        if (s.first > extent) limit = std::min(limit, s.first);
    }
    return limit - extent > owned ? static_cast<std::uint32_t>(limit - extent) : owned;
}

void set_iso_data_length(Bytes sector_data, std::size_t offset, std::uint32_t size) {
    put_le32(sector_data, offset + kRecSizeLe, size);
    put_be32(sector_data, offset + kRecSizeBe, size);
}

} // namespace pbc
