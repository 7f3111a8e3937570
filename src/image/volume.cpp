#include "diag/hexview.h"
#include "image/image.h"

namespace pbc {

namespace {

constexpr std::array<std::uint8_t, 5> kCD001 = {'C', 'D', '0', '0', '1'};
// INFO.VCD signature: "VIDEO_CD", version 2, profile 0.
constexpr std::array<std::uint8_t, 10> videocd = {'V', 'I', 'D', 'E',  'O',
                                                  '_', 'C', 'D', 0x02, 0x00};

} // namespace

Status GetISO(State& st, File& fd, Console& con) {
    std::array<std::uint8_t, kLongRecordSize> buffer{};
    GetSectorData(st, fd, 16, buffer);
    copy_bytes(st.ISO_primary, 0, buffer, kSubheaderSize, kDataSize);
    return check_volume(st, con);
}

Status check_volume(const State& st, Console& con) {
    if (!bytes_equal(st.ISO_primary, 1, kCD001)) {
        con_write(con, "Error 100: ISO_primary not found, so this is not a VCD or CD-ROM disc\n");
        viewbin(con, st.ISO_primary, 256);
        return Failure{kExitReject, ""};
    }
    if (get_le32(st.ISO_primary, 140) == 0)
        return Failure{kExitReject, "Error 101: L path position is ZERO"};
    return {};
}

namespace {

// INFO.SVD signature: "SUPERVCD", version 1, profile 0.
constexpr std::array<std::uint8_t, 10> supervcd = {'S', 'U', 'P', 'E',  'R',
                                                   'V', 'C', 'D', 0x01, 0x00};

constexpr const char* kNoInfo = "Not found VIDEO_CD string sector";
constexpr const char* kSuperVideoCd =
    "This is a Super Video CD (SVCD/INFO.SVD): the mend rebuilds only a Video CD 2.0's "
    "control files; nothing was written. To edit its playback control: pbcinfo --json IMAGE "
    ">NAV.json, then pbcmend --apply NAV.json IMAGE";

// The search of local_entry for the record that starts with `signature`; false when none of
// the records matches.
Result<bool> find_info(State& st, File& fd, const RecordLayout& layout,
                       const std::array<std::uint8_t, 10>& signature = videocd) {
    for (std::int64_t k = 0; k < kSearchRecords; ++k) {
        const std::int64_t trial = layout.pos(k);
        // Only bytes really read in this trial may match; the buffer is cleared first.
        fill_bytes(st.OldPSD, 0, 32, 0);
        if (!file_seek_set(fd, trial)) continue;
        std::int64_t got = file_read(fd, st.OldPSD.data(), 32);
        if (got >= 18 && bytes_equal(st.OldPSD, 8, signature)) {
            if (!file_seek_set(fd, trial)) return not_img_failure();
            return true;
        }
    }
    return false;
}

} // namespace

Status local_entry(State& st, File& fd) {
    const Result<bool> found = find_info(st, fd, RecordLayout{st.track1beg});
    if (!found.ok()) return found.failure();
    if (!found.value()) return Failure{kExitReject, kNoInfo};
    return {};
}

Status local_entry(State& st, DiscImage& disc) {
    const Result<bool> found = find_info(st, disc.data_file(), disc.layout());
    if (!found.ok()) return found.failure();
    if (found.value()) return {};
    // A Video CD keeps INFO.VCD in sector 150 of track 1 (00:04:00); an image that cannot
    // hold that sector says so first.
    if (Status held = disc.check_sector(kInfoSector, "INFO.VCD"); !held.ok()) return held;
    // A Super Video CD is no Video CD 2.0: the mend says so rather than that it found
    // nothing.
    const Result<bool> svcd = find_info(st, disc.data_file(), disc.layout(), supervcd);
    if (svcd.ok() && svcd.value()) return Failure{kExitReject, kSuperVideoCd};
    return Failure{kExitReject, kNoInfo};
}

Status local_svcd_entry(State& st, DiscImage& disc) {
    const Result<bool> found = find_info(st, disc.data_file(), disc.layout(), supervcd);
    if (!found.ok()) return found.failure();
    if (found.value()) return {};
    return Failure{kExitReject, kNoInfo};
}

} // namespace pbc
