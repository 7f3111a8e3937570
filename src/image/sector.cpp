#include "image/image.h"

namespace pbc {

SectorSpot locate_sector(const State& st, File& rfd, std::int64_t SectorNo) {
    return locate_sector(st.TailOff, rfd, SectorNo);
}

SectorSpot locate_sector(std::int64_t tail_off, File& rfd, std::int64_t SectorNo) {
    std::int64_t s = SectorNo;
    CifTrkInfo track;
    if (!file_seek_set(rfd, tail_off)) return {};
    // Its own walk, not the table model's: leading audio track records are passed over by
    // their 22 bytes alone, so that their items, if any, are read as track records in turn;
    // a data track record without items is taken as track 1; the table ends at the first
    // record that cannot be read or at the end of the file after a track.
    do {
        if (!read_track_record(rfd, track)) return {};
    } while (is_audio(track));

    std::int64_t base = static_cast<std::int64_t>(track.BegOff) + 12;
    // Every pass reads at least one record further on, so the walk ends at the end of the file.
    for (;;) {
        for (int i = 0; i < track.Nitem; ++i) {
            CifItem item;
            if (!read_item_record(rfd, item)) return {};
            const CifSpan span = span_of(item);
            const std::int64_t size = span.record;
            // A held item moves the base of the stored records to its end even when it holds
            // less than one record; an unheld one counts only when its span runs forwards (a
            // backward span counts nothing here, where the track lengths subtract it).
            if (span.held) {
                if (span.sectors > s) return {SectorSpot::Stored, base + s * size, size};
                s -= span.sectors;
                base = item.EndOff;
            } else if (span.counted > 0) {
                if (span.sectors > s) return {SectorSpot::Unstored, 0, size};
                s -= span.sectors;
            }
        }
        if (!read_track_record(rfd, track)) return {};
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

Result<std::int64_t> GetStart(File& fd) {
    // Its own walk, not the table model's: a track record without items is passed over but
    // one with a negative count is taken as a track of none, the end of the file is asked for
    // before each record, and an item that runs backwards shortens the track.
    std::int64_t total = 0;
    CifTrkInfo track;
    bool have = false;
    while (!file_eof(fd)) {
        if (!read_track_record(fd, track)) break;
        if (track.Nitem != 0) {
            have = true;
            break;
        }
    }
    if (have) {
        for (int i = 0; i < track.Nitem; ++i) {
            CifItem item;
            if (file_eof(fd) || !read_item_record(fd, item)) return not_img_failure();
            total += span_of(item).sectors;
        }
    }
    return total + kTrackGap;
}

Result<EntryPlan> cif_track_starts(State& st, File& fd) {
    return cif_track_starts(st.TailOff, st.entryno, fd);
}

Result<EntryPlan> cif_track_starts(std::int64_t tail_off, int listed, File& fd) {
    EntryPlan plan;
    if (!file_seek_set(fd, tail_off)) return not_img_failure();
    // The tracks are placed as the BIN/CUE conversion places them; GetStart's length counts
    // the gap after the track, which the placing adds itself.
    DiscPlacer disc;
    CifTrack track;
    auto place_next = [&]() -> Status {
        const Result<std::int64_t> length = GetStart(fd);
        if (!length.ok()) return length.failure();
        track.sectors = length.value() - kTrackGap;
        disc.place(track);
        return {};
    };
    int trknum = 2;
    if (Status placed = place_next(); !placed.ok()) return placed.failure();
    plan.starts.push_back({trknum++, disc.next_start()});
    // Counted down locally, so that the starts can be asked for more than once.
    int left = listed - 1;
    while (left > 0 && !file_eof(fd)) {
        if (Status placed = place_next(); !placed.ok()) return placed.failure();
        plan.starts.push_back({trknum++, disc.next_start()});
        --left;
    }
    // An image that lists no track after track 1 keeps the count 0.
    plan.count = listed == 0 ? 0 : plan.starts.size();
    return plan;
}

} // namespace pbc
