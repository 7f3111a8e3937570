#include "psd/psd.h"

namespace pbc {

namespace {

// Link fields, as offsets into a descriptor.
constexpr std::size_t kPlayPrev = vcd::play::prev, kPlayNext = vcd::play::next,
                      kPlayReturn = vcd::play::Return;
constexpr std::size_t kSelPrev = vcd::select::prev, kSelNext = vcd::select::next,
                      kSelReturn = vcd::select::Return, kSelDefault = vcd::select::Default,
                      kSelTimeOutOffset = vcd::select::TimeOutOffset,
                      kSelTimeOut = vcd::select::TimeOut, kSelSlots = vcd::select::slots;

std::size_t at(const State& st, int entry) {
    return static_cast<std::size_t>(table_item(st, entry).offset);
}

// The place of entry x, as a link ready to lay low byte first.
std::uint16_t place_of_entry(const State& st, int x) {
    return Getoff(st, static_cast<std::uint16_t>(table_item(st, x).NewID), 0);
}

// The place of the old list whose ID the link field at `field` holds.
std::uint16_t place_of_old(const State& st, std::size_t field) {
    return Getoff(st, get_le16(st.NewPSD, field), -1);
}

void set_link(State& st, std::size_t field, std::uint16_t link) {
    put_le16(st.NewPSD, field, link);
}

void link_play(State& st, int entry, std::uint16_t prev, std::uint16_t next) {
    const std::size_t d = at(st, entry);
    set_link(st, d + kPlayPrev, prev);
    set_link(st, d + kPlayNext, next);
}

void resolve_return(State& st, int entry) {
    const std::size_t field = at(st, entry) + kPlayReturn;
    set_link(st, field, place_of_old(st, field));
}

} // namespace

void update_pt(State& st) {
    if (st.PSD_ITEM[0].Code != kCodePlay) return;
    // Every play list in front of the first menu belongs to the opening chain; the pieces of
    // the first play list are its start.
    int last = 0;
    while (last + 1 < kItemCount && table_item(st, last + 1).Code == kCodePlay)
        ++last;
    for (int i = 1; i <= last; ++i) {
        link_play(st, i, place_of_entry(st, i - 1), place_of_entry(st, i + 1));
        set_link(st, at(st, i) + kPlayReturn, kNoLink);
    }
    link_play(st, 0, kNoLink, place_of_entry(st, 1));
    set_link(st, at(st, 0) + kPlayReturn, kNoLink);
}

void update_sub_play(State& st) {
    const int first_p = find_first_sub_play(st);
    if (first_p == 0 || table_item(st, first_p).Code != kCodePlay) return;
    int prev_p = first_p;
    const int last_p = find_last_sub_play(st);
    int cur_p = find_next_sub_play(st, first_p);
    const int first_m = find_first_m(st);

    int next_p = find_next_sub_play(st, first_p);
    if (next_p > last_p) next_p = first_m;
    link_play(st, first_p, place_of_entry(st, first_m), place_of_entry(st, next_p));
    resolve_return(st, first_p);

    while (cur_p < last_p) {
        next_p = find_next_sub_play(st, cur_p);
        link_play(st, cur_p, place_of_entry(st, prev_p), place_of_entry(st, next_p));
        resolve_return(st, cur_p);
        prev_p = cur_p;
        cur_p = next_p;
    }
    if (last_p > first_p) {
        link_play(st, last_p, place_of_entry(st, prev_p), place_of_entry(st, first_m));
        resolve_return(st, last_p);
    }
}

void update_select(State& st) {
    bool has_m = false;
    for (int i = 0; i + 1 < st.ID_COUNT; ++i) {
        if (table_item(st, i).Code != kCodeSelect) continue;
        has_m = true;
        const std::size_t d = at(st, i);
        const unsigned nos = st.NewPSD[d + vcd::select::NOS];
        for (unsigned j = 0; j < nos; ++j) {
            const std::size_t slot = d + kSelSlots + 2 * j;
            set_link(st, slot, place_of_old(st, slot));
        }
    }
    if (!has_m) return;

    const int first_m = find_first_m(st);
    const std::size_t m1 = at(st, first_m);
    // A PSD that opens with a menu has nothing before it; its copied link pointed into the
    // old layout.
    set_link(st, m1 + kSelPrev, first_m >= 1 ? place_of_entry(st, first_m - 1) : kNoLink);
    set_link(st, m1 + kSelReturn, kNoLink);
    const std::uint16_t first_sub = place_of_entry(st, find_first_sub_play(st));
    set_link(st, m1 + kSelDefault, first_sub);
    set_link(st, m1 + kSelTimeOutOffset, first_sub);
    if (st.NewPSD[m1 + kSelTimeOut] == 0xFF) st.NewPSD[m1 + kSelTimeOut] = 20;

    const int second_m = find_second_m(st);
    if (second_m == first_m) {
        set_link(st, m1 + kSelNext, place_of_entry(st, first_m + 1));
        return;
    }
    set_link(st, m1 + kSelNext, place_of_entry(st, second_m));
    const std::size_t m2 = at(st, second_m);
    const std::uint16_t back = place_of_entry(st, first_m);
    for (std::size_t field : {kSelPrev, kSelNext, kSelDefault, kSelTimeOutOffset})
        set_link(st, m2 + field, back);
    set_link(st, m2 + kSelReturn, kNoLink);
    if (st.NewPSD[m2 + kSelTimeOut] == 0xFF) st.NewPSD[m2 + kSelTimeOut] = 30;
}

} // namespace pbc
