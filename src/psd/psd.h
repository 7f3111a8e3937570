// PSD.VCD rebuild: descriptor sizes, the item table and its lookups, the conversion of the
// old PSD into single-item play lists, and the relinking to the fixed navigation pattern.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/state.h"
#include "vcd/records.h"

namespace pbc {

// The kinds of the item table's entries (`Code`), as the descriptors have them.
inline constexpr std::int16_t kCodePlay = vcd::kPlayList;
inline constexpr std::int16_t kCodeSelect = vcd::kSelectionList;
inline constexpr std::int16_t kCodeEnd = vcd::kEndList;
// The PSD end descriptor.
inline constexpr std::array<std::uint8_t, vcd::kEndListSize> PSDend = {
    vcd::kEndList, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::uint16_t kNoLink = vcd::kNoLink;
// New descriptors must end by this data offset, leaving room for the end descriptor.
inline constexpr std::size_t kPsdLimit = kDataSize - vcd::kEndListSize;

// Entry `i` of the item table; the run counts entries with int, from 0.
inline const PSDITEM& table_item(const State& st, int i) {
    return st.PSD_ITEM[static_cast<std::size_t>(i)];
}

// Table and buffers, once per run.
void InitPSD(State& st);
std::uint16_t swap_h_l(std::uint16_t i);

// Buffer offset just past the play list / selection list that starts at buffer offset `base`.
std::size_t skip_play_item(CBytes buf, std::size_t base);
std::size_t skip_select_item(CBytes buf, std::size_t base);

// List ID (plain) of the old list that a link field (as read, low byte first) addresses.
std::uint16_t GetOldID(const State& st, std::uint16_t offset);
// Link (byte-swapped, ready to lay low byte first) to the entry found by OldID (mark != 0)
// or NewID (mark == 0).
std::uint16_t Getoff(const State& st, std::uint16_t ID, int mark);

int find_first_sub_play(const State& st);
int find_next_sub_play(const State& st, int i);
int find_last_sub_play(const State& st);
int find_first_m(const State& st);
int find_second_m(const State& st);

// Conversion pass over OldPSD into NewPSD, ending with the relinking.
void update_psd(State& st);
// The walk alone: every old descriptor converted, the end descriptor and end entry added.
void convert_descriptors(State& st);
void make_play(State& st, std::size_t base);
void make_select(State& st, std::size_t base);
void check_menu_number(const State& st);
void update_id(State& st);

// Relinking.
void update_pt(State& st);
void update_sub_play(State& st);
void update_select(State& st);

} // namespace pbc
