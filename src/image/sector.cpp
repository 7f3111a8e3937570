#include "image/image.h"

namespace pbc {

namespace {

constexpr std::int64_t kLeadIn = 150;

} // namespace

std::int64_t record_size(const CifItem& item) {
    return item.mode == 2 ? static_cast<std::int64_t>(kRecordSize)
                          : static_cast<std::int64_t>(kLongRecordSize);
}

std::int64_t HasBlock(const CifItem& item) {
    return (static_cast<std::int64_t>(item.EndOff) - item.BegOff) / record_size(item);
}

namespace {

bool read_track(File& f, CifTrkInfo& out) {
    std::array<std::uint8_t, kTrackRecordSize> raw{};
    if (!read_exact(f, raw)) return false;
    out = parse_track(raw);
    return true;
}

bool read_item(File& f, CifItem& out) {
    std::array<std::uint8_t, kItemRecordSize> raw{};
    if (!read_exact(f, raw)) return false;
    out = parse_item(raw);
    return true;
}

} // namespace

SectorSpot locate_sector(const State& st, File& rfd, std::int64_t SectorNo) {
    return locate_sector(st.TailOff, rfd, SectorNo);
}

SectorSpot locate_sector(std::int64_t tail_off, File& rfd, std::int64_t SectorNo) {
    std::int64_t s = SectorNo;
    CifTrkInfo track;
    if (!file_seek_set(rfd, tail_off)) return {};
    do {
        if (!read_track(rfd, track)) return {};
    } while (tag_is(track.info, 0, "adio"));

    std::int64_t base = static_cast<std::int64_t>(track.BegOff) + 12;
    // Every pass reads at least one record further on, so the walk ends at the end of the file.
    for (;;) {
        for (int i = 0; i < track.Nitem; ++i) {
            CifItem item;
            if (!read_item(rfd, item)) return {};
            std::int64_t size = record_size(item);
            if (item.EndOff > item.BegOff) {
                std::int64_t n = HasBlock(item);
                if (n > s) return {SectorSpot::Stored, base + s * size, size};
                s -= n;
                base = item.EndOff;
            } else if (item.LogOff > item.BegOff) {
                std::int64_t n = (static_cast<std::int64_t>(item.LogOff) - item.BegOff) / size;
                if (n > s) return {SectorSpot::Unstored, 0, size};
                s -= n;
            }
        }
        if (!read_track(rfd, track)) return {};
        base = static_cast<std::int64_t>(track.BegOff) + 12;
        s -= kTrackGap;
        // A sector number in the gap between two tracks names no stored sector.
        if (s < 0 || file_eof(rfd)) return {};
    }
}

int GetSectorData(const State& st, File& rfd, std::int64_t SectorNo, Bytes buffer) {
    check_range(buffer.size(), 0, kLongRecordSize);
    fill_bytes(buffer, 0, kRecordSize, 0);
    const SectorSpot spot = locate_sector(st, rfd, SectorNo);
    if (spot.kind == SectorSpot::Unstored) return 0;
    if (spot.kind == SectorSpot::None) return -1;
    if (!file_seek_set(rfd, spot.pos)) return -1;
    return static_cast<int>(file_read(rfd, buffer.data(), static_cast<std::size_t>(spot.size)));
}

std::int64_t GetStart(File& fd) {
    std::int64_t total = 0;
    CifTrkInfo track;
    bool have = false;
    while (!file_eof(fd)) {
        if (!read_track(fd, track)) break;
        if (track.Nitem != 0) {
            have = true;
            break;
        }
    }
    if (have) {
        for (int i = 0; i < track.Nitem; ++i) {
            CifItem item;
            if (file_eof(fd) || !read_item(fd, item)) not_img();
            std::int64_t span = item.BegOff < item.EndOff
                                    ? static_cast<std::int64_t>(item.EndOff) - item.BegOff
                                    : static_cast<std::int64_t>(item.LogOff) - item.BegOff;
            total += span / record_size(item);
        }
    }
    return total + kTrackGap;
}

EntryPlan cif_track_starts(State& st, File& fd) {
    return cif_track_starts(st.TailOff, st.entryno, fd);
}

EntryPlan cif_track_starts(std::int64_t tail_off, int listed, File& fd) {
    EntryPlan plan;
    if (!file_seek_set(fd, tail_off)) not_img();
    int trknum = 2;
    std::int64_t blk = GetStart(fd) + kLeadIn;
    plan.starts.push_back({trknum++, blk});
    // Counted down locally, so that the starts can be asked for more than once.
    int left = listed - 1;
    while (left > 0 && !file_eof(fd)) {
        blk += GetStart(fd);
        plan.starts.push_back({trknum++, blk});
        --left;
    }
    // An image that lists no track after track 1 keeps the count 0.
    plan.count = listed == 0 ? 0 : plan.starts.size();
    return plan;
}

} // namespace pbc
