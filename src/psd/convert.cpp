#include "psd/psd.h"

namespace pbc {

namespace {

namespace play = vcd::play;
namespace select = vcd::select;

[[noreturn]] void overflow() {
    end_run(kExitReject, "New PSD overflow!");
}

// Rejects a new descriptor of `size` bytes that would not end by data offset 2040.
void check_room(const State& st, std::size_t size) {
    if (st.ptrNew - kSubheaderSize + size > kPsdLimit) overflow();
}

void add_entry(State& st, std::int16_t code, std::int16_t old_id, std::int16_t rep_num) {
    PSDITEM& e = st.PSD_ITEM.at(static_cast<std::size_t>(st.ID_COUNT));
    e.Code = code;
    e.OldID = old_id;
    e.offset = static_cast<std::int16_t>(st.ptrNew);
    e.Rep_Num = rep_num;
    e.NewID = static_cast<std::int16_t>(st.ID_COUNT + 1);
    ++st.ID_COUNT;
}

// Replaces the link at `at` in OldPSD by its ID link (the old list ID, laid low byte first).
void to_id_link(State& st, std::size_t at) {
    put_le16(st.OldPSD, at, GetOldID(st, get_le16(st.OldPSD, at)));
}

} // namespace

void update_psd(State& st) {
    convert_descriptors(st);
    check_menu_number(st);
    update_id(st);
    update_pt(st);
    update_sub_play(st);
    update_select(st);
}

void convert_descriptors(State& st) {
    constexpr std::size_t kDataEnd = kSubheaderSize + kDataSize;
    std::size_t walk = kSubheaderSize;
    for (;;) {
        if (walk < kDataEnd && st.OldPSD[walk] == vcd::kEndList) break;
        if (st.ptrNew >= kSubheaderSize + kPsdLimit) overflow();
        // The old PSD must close with its end descriptor inside its one sector.
        if (walk >= kDataEnd) not_img();
        std::size_t next;
        if (st.OldPSD[walk] == vcd::kPlayList) {
            next = skip_play_item(st.OldPSD, walk);
            if (next > kDataEnd) not_img();
            make_play(st, walk);
        } else if (st.OldPSD[walk] == vcd::kSelectionList) {
            next = skip_select_item(st.OldPSD, walk);
            if (next > kDataEnd) not_img();
            make_select(st, walk);
        } else {
            not_img();
        }
        walk = next;
    }
    copy_bytes(st.NewPSD, st.ptrNew, PSDend, 0, PSDend.size());
    add_entry(st, kCodeEnd, -1, 0);
}

void make_play(State& st, std::size_t base) {
    const unsigned n = st.OldPSD[base + play::NOI];
    if (n == 0) return;
    to_id_link(st, base + play::prev);
    to_id_link(st, base + play::next);
    to_id_link(st, base + play::Return);
    st.OldPSD[base + play::NOI] = 1;
    const auto old_id = static_cast<std::int16_t>(get_be16(st.OldPSD, base + play::ID));
    for (unsigned i = 0; i < n; ++i) {
        check_room(st, play::kHead);
        copy_bytes(st.NewPSD, st.ptrNew, st.OldPSD, base, play::kHead);
        copy_bytes(st.NewPSD, st.ptrNew + play::item, st.OldPSD, base + play::item + 2 * i, 2);
        add_entry(st, kCodePlay, old_id, static_cast<std::int16_t>(n - 1));
        st.ptrNew += play::kHead;
    }
}

void make_select(State& st, std::size_t base) {
    const unsigned n = st.OldPSD[base + select::NOS];
    if (st.BASE_1 != 0) st.OldPSD[base + select::BSN] = 1;
    st.OldPSD[base + select::loopitem] = 0x81;
    const std::size_t size = skip_select_item(st.OldPSD, base) - base;
    for (unsigned j = 0; j < n; ++j)
        to_id_link(st, base + select::slots + 2 * j);
    check_room(st, size);
    copy_bytes(st.NewPSD, st.ptrNew, st.OldPSD, base, size);
    add_entry(st, kCodeSelect, static_cast<std::int16_t>(get_be16(st.OldPSD, base + select::ID)),
              0);
    st.ptrNew += size;
}

void check_menu_number(const State& st) {
    int menus = 0;
    for (int i = 0; i + 1 < st.ID_COUNT; ++i) {
        if (table_item(st, i).Code == kCodeSelect) ++menus;
    }
    if (menus > 2) end_run(kExitReject, "MENU number > 2");
}

void update_id(State& st) {
    for (int i = 0; i + 1 < st.ID_COUNT; ++i) {
        const PSDITEM& e = table_item(st, i);
        const auto at = static_cast<std::size_t>(e.offset);
        put_be16(st.NewPSD, at + (e.Code == kCodePlay ? play::ID : select::ID),
                 static_cast<std::uint16_t>(e.NewID));
    }
}

} // namespace pbc
