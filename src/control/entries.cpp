#include "common/bytes.h"
#include "control/control.h"
#include "image/image.h"

namespace pbc {

namespace {

constexpr std::int64_t kSectorsPerSecond = 75;
constexpr std::int64_t kSectorsPerMinute = 4500;
constexpr std::int64_t kLeadIn = 150;
constexpr std::size_t kEntryCount = kSubheaderSize + 10;
constexpr std::size_t kEntryTable = kSubheaderSize + 12;

// Writes entry j: track number and disc time, all BCD. A number that two decimal digits
// cannot hold has no valid coding, so such an image is refused.
void put_entry(State& st, int j, int trknum, std::int64_t blk) {
    if (trknum > 99 || blk < 0 || blk / kSectorsPerMinute > 99) not_img();
    const std::int64_t rest = blk % kSectorsPerMinute;
    const std::size_t at = kEntryTable + 4 * static_cast<std::size_t>(j);
    check_range(st.OldPSD.size(), at, 4);
    st.OldPSD[at] = bcd(static_cast<std::uint8_t>(trknum));
    st.OldPSD[at + 1] = bcd(static_cast<std::uint8_t>(blk / kSectorsPerMinute));
    st.OldPSD[at + 2] = bcd(static_cast<std::uint8_t>(rest / kSectorsPerSecond));
    st.OldPSD[at + 3] = bcd(static_cast<std::uint8_t>(rest % kSectorsPerSecond));
}

} // namespace

std::uint8_t bcd(std::uint8_t mm) {
    return static_cast<std::uint8_t>((mm / 10) * 16 + mm % 10);
}

std::int64_t updateentry(State& st, File& fd) {
    int trknum = 2;
    copy_bytes(st.OldPSD, 0, SubCode, 0, SubCode.size());
    fill_bytes(st.OldPSD, kEntryTable, kRecordSize - kEntryTable, 0);
    const int listed = st.entryno;

    if (!file_seek_set(fd, st.TailOff)) not_img();
    std::int64_t blk = GetStart(fd) + kLeadIn;
    const std::int64_t track2 = blk;
    int written = 0;
    put_entry(st, written++, trknum++, blk);
    --st.entryno;
    while (st.entryno > 0 && !file_eof(fd)) {
        blk += GetStart(fd);
        put_entry(st, written++, trknum++, blk);
        --st.entryno;
    }
    // The count never claims more entries than were computed; an image that lists no track
    // after track 1 keeps the count 0.
    put_be16(st.OldPSD, kEntryCount, static_cast<std::uint16_t>(listed == 0 ? 0 : written));
    return track2;
}

} // namespace pbc
