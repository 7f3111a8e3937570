#include "image/cif_table.h"

#include "common/state.h"
#include "image/image.h"

namespace pbc {

CifItem parse_item(CBytes raw) {
    return CifItem{get_le32s(raw, 0), get_le32s(raw, 4), get_le32s(raw, 8), get_le32s(raw, 12)};
}

CifTrkInfo parse_track(CBytes raw) {
    CifTrkInfo t;
    copy_bytes(t.info, 0, raw, 8, 4);
    t.BegOff = get_le32s(raw, 12);
    t.Nitem = get_le16s(raw, 20);
    return t;
}

bool is_audio(const CifTrkInfo& rec) {
    return tag_is(rec.info, 0, "adio");
}

bool read_track_record(File& f, CifTrkInfo& out) {
    std::array<std::uint8_t, kTrackRecordSize> raw{};
    if (!read_exact(f, raw)) return false;
    out = parse_track(raw);
    return true;
}

bool read_item_record(File& f, CifItem& out) {
    std::array<std::uint8_t, kItemRecordSize> raw{};
    if (!read_exact(f, raw)) return false;
    out = parse_item(raw);
    return true;
}

std::int64_t record_size(const CifItem& item) {
    return item.mode == 2 ? static_cast<std::int64_t>(kRecordSize)
                          : static_cast<std::int64_t>(kLongRecordSize);
}

CifSpan span_of(const CifItem& item) {
    CifSpan s;
    s.record = record_size(item);
    s.file_pos = item.BegOff;
    s.held = item.EndOff > item.BegOff;
    s.counted = static_cast<std::int64_t>(s.held ? item.EndOff : item.LogOff) - item.BegOff;
    s.stored = s.held ? s.counted : 0;
    // Divided as the offsets give it, so that a backward span counts backwards.
    s.sectors = s.counted / s.record;
    return s;
}

std::int64_t DiscPlacer::next_start() const {
    return first_ ? end_ : end_ + kTrackGap;
}

void DiscPlacer::place(CifTrack& t) {
    t.gap_start = end_;
    t.start = next_start();
    end_ = t.start + t.sectors;
    first_ = false;
}

CifTable read_cif_table(File& f, std::int64_t tail_off) {
    CifTable table;
    if (!file_seek_set(f, tail_off)) {
        table.end = CifTable::End::Unseekable;
        return table;
    }
    // Every pass reads at least one record further on, so the walk ends at the end of the file.
    for (;;) {
        CifTrkInfo rec;
        if (!read_track_record(f, rec)) break;
        if (rec.Nitem <= 0) continue;
        CifTrack t;
        t.audio = is_audio(rec);
        for (int i = 0; i < rec.Nitem; ++i) {
            CifItem item;
            if (!read_item_record(f, item)) {
                table.end = CifTable::End::CutShort;
                return table;
            }
            const CifSpan s = span_of(item);
            if (s.counted < 0) {
                table.end = CifTable::End::NegativeSpan;
                return table;
            }
            t.sectors += s.sectors;
            t.spans.push_back(s);
        }
        table.tracks.push_back(t);
        if (table.tracks.size() > static_cast<std::size_t>(kMaxTracks)) {
            table.end = CifTable::End::TooManyTracks;
            return table;
        }
    }
    DiscPlacer disc;
    for (CifTrack& t : table.tracks)
        disc.place(t);
    table.disc_end = disc.end();
    return table;
}

} // namespace pbc
