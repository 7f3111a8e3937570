#include "plan/plan.h"

#include <array>
#include <string>

#include "common/bytes.h"
#include "control/control.h"
#include "control/directory.h"
#include "image/image.h"
#include "psd/psd.h"
#include "vcd/records.h"

namespace pbc {

namespace {

constexpr std::array<std::uint8_t, 8> kEntryVcd = {'E', 'N', 'T', 'R', 'Y', 'V', 'C', 'D'};

// Reads the whole record at `pos` into OldPSD; an image that ends inside it is refused.
void read_record_at(State& st, File& img, std::int64_t pos) {
    if (!file_seek_set(img, pos) || !read_exact(img, st.OldPSD)) not_img();
}

// ENTRIES.SVD's signatures: "ENTRYVCD" as vcdimager and most discs have it, or "ENTRYSVD".
bool svcd_entries(CBytes rec) {
    const CBytes data = rec.subspan(kSubheaderSize);
    const std::string id(data.begin(), data.begin() + 8);
    return (id == vcd::svcd::kEntriesId || id == vcd::svcd::kEntriesIdAlt) &&
           data[vcd::entries::version] == vcd::svcd::kEntriesVersion;
}

// The control records, once local_entry (or local_svcd_entry, for a Super Video CD) has left
// the file at INFO.VCD (INFO.SVD). They follow it at the layout's stride: ENTRIES, the 32
// records of LOT, then PSD. The disc must hold them all before any is judged. A Super Video
// CD's files have their own names and checks.
ControlPlaces place_control(State& st, DiscImage& disc, Console& con, bool svcd) {
    File& img = disc.data_file();
    const RecordLayout& layout = disc.layout();
    auto lsn_of = [&layout](std::int64_t pos) {
        return (pos - layout.base - layout.skip) / layout.stride;
    };
    const std::string ext = svcd ? ".SVD" : ".VCD";

    st.Pos_info = file_tell(img);
    const std::int64_t info = lsn_of(st.Pos_info);
    or_end(disc.check_sector(info, "INFO" + ext));
    or_end(disc.check_sector(info + 1, "ENTRIES" + ext));
    or_end(disc.check_sector(info + 33, "the end of LOT" + ext));
    or_end(disc.check_sector(info + 34, "PSD" + ext));
    read_record_at(st, img, st.Pos_info);
    if (st.Pos_info <= 0) not_img();
    if (!svcd)
        check_PSD_Size(st, con);
    else if (get_be32(st.OldPSD, kSubheaderSize + vcd::info::psd_size) == 0)
        end_run(kExitReject, "SVCD/INFO.SVD gives a PSD size of 0: this Super Video CD has no "
                             "playback control");

    st.Pos_entry = st.Pos_info + layout.stride;
    read_record_at(st, img, st.Pos_entry);
    if (svcd && !svcd_entries(st.OldPSD))
        end_run(kExitReject, "No ENTRIES.SVD follows INFO.SVD (sector " + std::to_string(info) +
                                 " of track 1): not a usable Super Video CD");
    if (!svcd && (st.OldPSD[kSubheaderSize + vcd::entries::version] != 0x02 ||
                  st.OldPSD[kSubheaderSize + vcd::entries::profile] != 0x00 ||
                  !bytes_equal(st.OldPSD, kSubheaderSize, kEntryVcd)))
        not_img();
    st.Pos_lot = st.Pos_entry + layout.stride;
    st.Pos_psd = st.Pos_entry + 33 * layout.stride;

    ControlPlaces at{st.Pos_info, st.Pos_entry,        st.Pos_lot,
                     st.Pos_psd,  lsn_of(st.Pos_info), lsn_of(st.Pos_psd)};
    at.svcd = svcd;
    return at;
}

} // namespace

ControlPlaces locate_control(State& st, DiscImage& disc, Console& con) {
    InitPSD(st);
    or_end(disc.open_track1(st, con));
    or_end(local_entry(st, disc));
    return place_control(st, disc, con, false);
}

ControlPlaces locate_any_control(State& st, DiscImage& disc, Console& con) {
    InitPSD(st);
    or_end(disc.open_track1(st, con));
    const Status vcd = local_entry(st, disc);
    if (vcd.ok()) return place_control(st, disc, con, false);
    const Status svcd = local_svcd_entry(st, disc);
    if (!svcd.ok()) or_end(vcd);
    return place_control(st, disc, con, true);
}

WritePlan build_plan(State& st, DiscImage& disc, const ControlPlaces& at, bool bin_cue) {
    File& img = disc.data_file();
    read_record_at(st, img, at.psd);
    const Record psd_original = st.OldPSD;

    update_psd(st);

    // Everything that can refuse the image runs before the first byte is written.
    WritePlan plan;
    std::vector<Rewrite>& rw = plan.rewrites;
    rw = {
        {"Update SubCode in INFO.VCD", "Update SubCode in INFO.VCD", at.info, {}, {}, {}},
        {"Update SubCode in ENTRIES.VCD", "Update SubCode in ENTRIES.VCD", at.entries, {}, {}, {}},
        {"Update LOT.VCD", "Update LOT.VCD", at.lot, {}, {}, {}},
        {"Updated PSD.VCD", "Update PSD.VCD", at.psd, psd_original, st.NewPSD, {}},
    };

    read_record_at(st, img, at.info);
    rw[0].original = st.OldPSD;
    copy_bytes(st.OldPSD, 0, SubCode, 0, SubCode.size());
    UpdateINFO(st);
    rw[0].updated = st.OldPSD;

    read_record_at(st, img, at.entries);
    rw[1].original = st.OldPSD;
    plan.track2 = fill_entries(st, or_end(disc.track_starts()));
    rw[1].updated = st.OldPSD;

    read_record_at(st, img, at.lot);
    rw[2].original = st.OldPSD;
    UpdateLOT(st);
    rw[2].updated = st.OldPSD;

    if (bin_cue) check_entry_items(psd_original, rw[1].original, rw[1].updated);

    // A disc whose file system lists the control files gets its directory and its extended
    // PBC brought in line with the new PSD as well.
    RebuiltControl rebuilt;
    rebuilt.info_lsn = at.info_lsn;
    rebuilt.psd_lsn = at.psd_lsn;
    rebuilt.psd_size = static_cast<std::uint32_t>(st.ptrNew - kSubheaderSize);
    rebuilt.psd =
        CBytes(st.NewPSD).subspan(kSubheaderSize, st.ptrNew - kSubheaderSize + PSDend.size());
    rebuilt.lot = CBytes(rw[2].updated).subspan(kSubheaderSize);
    for (const Rewrite& r : rw)
        rebuilt.taken.push_back(r.pos);
    for (const DirectoryWrite& w : plan_directory_writes(disc, st.ISO_primary, rebuilt))
        rw.push_back({w.label, w.label, w.pos, w.original, w.updated, {}});

    for (Rewrite& r : rw)
        r.write = or_end(disc.plan_write(r.pos, r.original, r.updated));
    return plan;
}

} // namespace pbc
