#include "common/bytes.h"
#include "control/control.h"
#include "image/image.h"
#include "psd/psd.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace pbc {

namespace {

using vcd::kSectorsPerMinute;
using vcd::kSectorsPerSecond;
constexpr std::size_t kEntryCount = kSubheaderSize + vcd::entries::count;
constexpr std::size_t kEntryTable = kSubheaderSize + vcd::entries::table;

// Writes entry j: track number and disc time, all BCD. A number that two decimal digits
// cannot hold has no valid coding, so such an image is refused.
void put_entry(State& st, int j, int trknum, std::int64_t blk) {
    if (trknum > 99 || blk < 0 || blk / kSectorsPerMinute > 99) not_img();
    const std::int64_t rest = blk % kSectorsPerMinute;
    const std::size_t at = kEntryTable + vcd::entries::kEntryBytes * static_cast<std::size_t>(j);
    check_range(st.OldPSD.size(), at, vcd::entries::kEntryBytes);
    st.OldPSD[at] = bcd(static_cast<std::uint8_t>(trknum));
    st.OldPSD[at + 1] = bcd(static_cast<std::uint8_t>(blk / kSectorsPerMinute));
    st.OldPSD[at + 2] = bcd(static_cast<std::uint8_t>(rest / kSectorsPerSecond));
    st.OldPSD[at + 3] = bcd(static_cast<std::uint8_t>(rest % kSectorsPerSecond));
}

} // namespace

std::uint8_t bcd(std::uint8_t mm) {
    return vcd::to_bcd(mm);
}

std::int64_t fill_entries(State& st, const EntryPlan& plan) {
    copy_bytes(st.OldPSD, 0, SubCode, 0, SubCode.size());
    fill_bytes(st.OldPSD, kEntryTable, kRecordSize - kEntryTable, 0);
    for (std::size_t j = 0; j < plan.starts.size(); ++j)
        put_entry(st, static_cast<int>(j), plan.starts[j].track, plan.starts[j].address);
    // The count never claims more entries than were computed.
    put_be16(st.OldPSD, kEntryCount, static_cast<std::uint16_t>(plan.count));
    return plan.starts.empty() ? 0 : plan.starts.front().address;
}

} // namespace pbc

namespace pbc {

namespace {

constexpr std::uint16_t kFirstEntryItem = vcd::entries::kFirstItem;
constexpr std::uint16_t kLastEntryItem = vcd::entries::kLastItem;

// The track of entry `e` of an ENTRIES.VCD record, or -1 when it has no such entry.
int entry_track(const Record& entries, unsigned e) {
    const std::size_t at = kEntryTable + vcd::entries::kEntryBytes * static_cast<std::size_t>(e);
    if (e >= get_be16(entries, kEntryCount) || at + vcd::entries::kEntryBytes > kRecordSize)
        return -1;
    return vcd::from_bcd(entries[at]);
}

std::string two_digits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

void check_item(std::uint16_t list, std::uint16_t item, const Record& old_entries,
                const Record& new_entries) {
    if (item < kFirstEntryItem || item > kLastEntryItem) return;
    const unsigned e = item - kFirstEntryItem;
    const int before = entry_track(old_entries, e);
    const int after = entry_track(new_entries, e);
    if (before == after) return;
    std::string what = "List " + std::to_string(list) + " plays entry " + std::to_string(e) +
                       " (item " + std::to_string(item) + ")";
    what += before < 0 ? ", which ENTRIES.VCD does not have" : " in track " + two_digits(before);
    what += after < 0 ? ", but the rebuilt ENTRIES.VCD has no such entry"
                      : ", but the rebuilt ENTRIES.VCD puts it in track " + two_digits(after);
    end_run(kExitReject, what + "; nothing was written");
}

} // namespace

void check_entry_items(const Record& old_psd, const Record& old_entries,
                       const Record& new_entries) {
    // The old PSD's descriptors as the rebuild reads them: one after the other up to the
    // end list, each padded to 8 bytes.
    const CBytes psd = CBytes(old_psd).subspan(kSubheaderSize);
    for (std::size_t at = 0;;) {
        const std::optional<vcd::Descriptor> d = vcd::descriptor_at(psd, at);
        if (!d) return;
        if (d->type == vcd::kPlayList) {
            for (std::size_t i = 0; i < d->count; ++i)
                check_item(get_be16(psd, at + vcd::play::ID),
                           get_be16(psd, at + vcd::play::item + 2 * i), old_entries, new_entries);
        } else if (d->type == vcd::kSelectionList) {
            check_item(get_be16(psd, at + vcd::select::ID), get_be16(psd, at + vcd::select::item),
                       old_entries, new_entries);
        } else {
            return;
        }
        at += vcd::round_up8(std::max<std::size_t>(d->size, vcd::descriptor_size(d->type, 1)));
    }
}

} // namespace pbc
