#include "diag/hexview.h"
#include "image/image.h"

namespace pbc {

namespace {

constexpr std::array<std::uint8_t, 5> kCD001 = {'C', 'D', '0', '0', '1'};
// INFO.VCD signature: "VIDEO_CD", version 2, profile 0.
constexpr std::array<std::uint8_t, 10> videocd = {'V', 'I', 'D', 'E',  'O',
                                                  '_', 'C', 'D', 0x02, 0x00};

} // namespace

void GetISO(State& st, File& fd, Console& con) {
    std::array<std::uint8_t, kLongRecordSize> buffer{};
    GetSectorData(st, fd, 16, buffer);
    copy_bytes(st.ISO_primary, 0, buffer, kSubheaderSize, kDataSize);
    check_volume(st, con);
}

void check_volume(const State& st, Console& con) {
    if (!bytes_equal(st.ISO_primary, 1, kCD001)) {
        con_write(con, "Error 100: ISO_primary not found, so this is not a VCD or CD-ROM disc\n");
        viewbin(con, st.ISO_primary, 256);
        end_run(kExitReject, "");
    }
    if (get_le32(st.ISO_primary, 140) == 0)
        end_run(kExitReject, "Error 101: L path position is ZERO");
}

namespace {

constexpr const char* kNoInfo = "Not found VIDEO_CD string sector";

// The search of local_entry; false when none of the records matches.
bool find_info(State& st, File& fd, const RecordLayout& layout) {
    for (std::int64_t k = 0; k < kSearchRecords; ++k) {
        const std::int64_t trial = layout.pos(k);
        // Only bytes really read in this trial may match; the buffer is cleared first.
        fill_bytes(st.OldPSD, 0, 32, 0);
        if (!file_seek_set(fd, trial)) continue;
        std::int64_t got = file_read(fd, st.OldPSD.data(), 32);
        if (got >= 18 && bytes_equal(st.OldPSD, 8, videocd)) {
            if (!file_seek_set(fd, trial)) not_img();
            return true;
        }
    }
    return false;
}

} // namespace

void local_entry(State& st, File& fd) {
    if (!find_info(st, fd, RecordLayout{st.track1beg})) end_run(kExitReject, kNoInfo);
}

void local_entry(State& st, DiscImage& disc) {
    if (find_info(st, disc.data_file(), disc.layout())) return;
    // A Video CD keeps INFO.VCD in sector 150 of track 1 (00:04:00); an image that cannot
    // hold that sector says so first.
    disc.check_sector(kInfoSector, "INFO.VCD");
    end_run(kExitReject, kNoInfo);
}

} // namespace pbc
