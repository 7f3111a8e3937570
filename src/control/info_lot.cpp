#include "common/bytes.h"
#include "control/control.h"
#include "diag/hexview.h"
#include "psd/psd.h"

namespace pbc {

namespace {

constexpr std::size_t kInfoPsdSize = kSubheaderSize + vcd::info::psd_size;
constexpr std::size_t kInfoMaxList = kSubheaderSize + vcd::info::max_lid;
// The slots from list ID 2 on; the reserved word and list 1's slot are kept.
constexpr std::size_t kLotSlots = kSubheaderSize + vcd::lot::slot(2);

} // namespace

void check_PSD_Size(const State& st, Console& con) {
    if (get_be32(st.OldPSD, kInfoPsdSize) != 0) return;
    con_write(con, "--- PSD Size is Zero ---\n");
    viewbin(con, st.OldPSD, 64);
    not_img();
}

void UpdateINFO(State& st) {
    st.Max_Item = swap_h_l(static_cast<std::uint16_t>(st.ID_COUNT - 1));
    st.PSD_Size = swap_h_l(static_cast<std::uint16_t>(st.ptrNew - kSubheaderSize));
    put_le16(st.OldPSD, kInfoMaxList, st.Max_Item);
    // The whole 32-bit size: a PSD of one sector never has a non-zero high half.
    put_le16(st.OldPSD, kInfoPsdSize, 0);
    put_le16(st.OldPSD, kInfoPsdSize + 2, st.PSD_Size);
}

void UpdateLOT(State& st) {
    fill_bytes(st.OldPSD, kLotSlots, kRecordSize - kLotSlots, 0xFF);
    for (int i = 1; i < st.ID_COUNT; ++i) {
        auto unit = static_cast<std::int16_t>((table_item(st, i).offset - 8) / 8);
        put_le16(st.OldPSD, kSubheaderSize + vcd::lot::slot(static_cast<std::size_t>(i) + 1),
                 swap_h_l(static_cast<std::uint16_t>(unit)));
    }
}

} // namespace pbc
