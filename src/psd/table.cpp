#include "psd/psd.h"

#include <algorithm>

namespace pbc {

namespace {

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

// A list with no play item (or no selection) still has the room of its head's first one.
std::size_t skip_play_item(CBytes buf, std::size_t base) {
    check_range(buf.size(), base, vcd::play::NOI + 1);
    const std::size_t n = std::max<std::size_t>(buf[base + vcd::play::NOI], 1);
    return base + vcd::round_up8(vcd::descriptor_size(vcd::kPlayList, n));
}

std::size_t skip_select_item(CBytes buf, std::size_t base) {
    check_range(buf.size(), base, vcd::select::NOS + 1);
    const std::size_t n = std::max<std::size_t>(buf[base + vcd::select::NOS], 1);
    return base + vcd::round_up8(vcd::descriptor_size(vcd::kSelectionList, n));
}

std::uint16_t GetOldID(const State& st, std::uint16_t offset) {
    std::uint16_t u = swap_h_l(offset);
    if (u > 255) return kNoLink;
    std::size_t at = kSubheaderSize + vcd::kUnit * static_cast<std::size_t>(u);
    switch (st.OldPSD[at]) {
    case vcd::kPlayList:
        return get_be16(st.OldPSD, at + vcd::play::ID);
    case vcd::kSelectionList:
        return get_be16(st.OldPSD, at + vcd::select::ID);
    default:
        return kNoLink;
    }
}

std::uint16_t Getoff(const State& st, std::uint16_t ID, int mark) {
    for (const PSDITEM& e : st.PSD_ITEM) {
        std::uint16_t member = static_cast<std::uint16_t>(mark != 0 ? e.OldID : e.NewID);
        if (member == kNoLink || member == ID) {
            auto unit = static_cast<std::int16_t>((e.offset - static_cast<int>(kSubheaderSize)) /
                                                  static_cast<int>(vcd::kUnit));
            return swap_h_l(static_cast<std::uint16_t>(unit));
        }
    }
    return kNoLink;
}

int find_first_sub_play(const State& st) {
    const int end = end_index(st);
    int i = 0;
    while (i < end && table_item(st, i).Code == kCodePlay)
        ++i;
    while (i < end && table_item(st, i).Code == kCodeSelect)
        ++i;
    return i;
}

int find_next_sub_play(const State& st, int i) {
    const int end = end_index(st);
    for (int j = i + 1; j < end; ++j) {
        if (table_item(st, j).Code == kCodePlay) return j;
    }
    return end;
}

int find_last_sub_play(const State& st) {
    const int end = end_index(st);
    int last = find_first_sub_play(st);
    for (int j = last; j < end; ++j) {
        if (table_item(st, j).Code == kCodePlay) last = j;
    }
    return last;
}

int find_first_m(const State& st) {
    const int end = end_index(st);
    for (int j = 0; j < end; ++j) {
        if (table_item(st, j).Code == kCodeSelect) return j;
    }
    return end;
}

int find_second_m(const State& st) {
    const int end = end_index(st);
    const int first = find_first_m(st);
    for (int j = first + 1; j < end; ++j) {
        if (table_item(st, j).Code == kCodeSelect) return j;
    }
    return first;
}

} // namespace pbc
