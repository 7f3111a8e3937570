#include "psd/psd.h"

namespace pbc {

namespace {

std::size_t descriptor_size(std::size_t head_with_first, unsigned count) {
    return round_up8(head_with_first + 2 * (count > 1 ? count - 1 : 0));
}

// Index of the end entry of a complete table.
int end_index(const State& st) {
    int e = st.ID_COUNT - 1;
    if (e < 0) return 0;
    return e < kItemCount ? e : kItemCount - 1;
}

} // namespace

void InitPSD(State& st) {
    for (PSDITEM& e : st.PSD_ITEM) {
        e.NewID = -1;
        e.OldID = -1;
        e.Code = 0;
        e.Rep_Num = 0;
    }
    st.NewPSD.fill(0);
    copy_bytes(st.NewPSD, 0, SubCode, 0, SubCode.size());
}

std::uint16_t swap_h_l(std::uint16_t i) {
    return static_cast<std::uint16_t>((i << 8) | (i >> 8));
}

std::size_t skip_play_item(CBytes buf, std::size_t base) {
    check_range(buf.size(), base, 2);
    return base + descriptor_size(16, buf[base + 1]);
}

std::size_t skip_select_item(CBytes buf, std::size_t base) {
    check_range(buf.size(), base, 3);
    return base + descriptor_size(22, buf[base + 2]);
}

std::uint16_t GetOldID(const State& st, std::uint16_t offset) {
    std::uint16_t u = swap_h_l(offset);
    if (u > 255) return kNoLink;
    std::size_t at = kSubheaderSize + 8 * static_cast<std::size_t>(u);
    switch (st.OldPSD[at]) {
    case kPlayHead:
        return get_be16(st.OldPSD, at + 2);
    case kSelectHead:
        return get_be16(st.OldPSD, at + 4);
    default:
        return kNoLink;
    }
}

std::uint16_t Getoff(const State& st, std::uint16_t ID, int mark) {
    for (const PSDITEM& e : st.PSD_ITEM) {
        std::uint16_t member = static_cast<std::uint16_t>(mark != 0 ? e.OldID : e.NewID);
        if (member == kNoLink || member == ID) {
            auto unit = static_cast<std::int16_t>((e.offset - 8) / 8);
            return swap_h_l(static_cast<std::uint16_t>(unit));
        }
    }
    return kNoLink;
}

int find_first_sub_play(const State& st) {
    const int end = end_index(st);
    int i = 0;
    while (i < end && st.PSD_ITEM[i].Code == kCodePlay)
        ++i;
    while (i < end && st.PSD_ITEM[i].Code == kCodeSelect)
        ++i;
    return i;
}

int find_next_sub_play(const State& st, int i) {
    const int end = end_index(st);
    for (int j = i + 1; j < end; ++j) {
        if (st.PSD_ITEM[j].Code == kCodePlay) return j;
    }
    return end;
}

int find_last_sub_play(const State& st) {
    const int end = end_index(st);
    int last = find_first_sub_play(st);
    for (int j = last; j < end; ++j) {
        if (st.PSD_ITEM[j].Code == kCodePlay) last = j;
    }
    return last;
}

int find_first_m(const State& st) {
    const int end = end_index(st);
    for (int j = 0; j < end; ++j) {
        if (st.PSD_ITEM[j].Code == kCodeSelect) return j;
    }
    return end;
}

int find_second_m(const State& st) {
    const int end = end_index(st);
    const int first = find_first_m(st);
    for (int j = first + 1; j < end; ++j) {
        if (st.PSD_ITEM[j].Code == kCodeSelect) return j;
    }
    return first;
}

} // namespace pbc
