#include "nav/apply_plan.h"

#include "control/directory.h"

#include <algorithm>
#include <map>
#include <optional>

#include "image/iso9660.h"
#include "nav/layout.h"
#include "vcd/records.h"

namespace pbc::nav {

namespace {

constexpr std::uint32_t kLotSectors = vcd::lot::kSectors;

std::uint32_t sectors_for(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + kDataSize - 1) / kDataSize);
}

// The sectors that the lists of `t` lie in: beyond the new lists, only these are emptied,
// whatever a damaged size says the file holds.
std::uint32_t lists_end(const PbcTable& t) {
    std::uint64_t end = 0;
    for (const PbcList& l : t.lists)
        end = std::max<std::uint64_t>(end, vcd::kUnit * l.unit + l.bytes);
    return sectors_for(end);
}

// The records of the plan by position, each changed by one or more steps in turn; a record
// that two files claim whole is refused.
struct Builder {
    DiscImage& disc;
    std::map<std::int64_t, Rewrite> records;
    std::vector<std::int64_t> order;
    std::map<std::int64_t, std::string> owner, partial;
    std::vector<std::string> errors;

    // The record of sector `lsn` (for `what`), ready to change; nothing when the image
    // does not hold it or another file claims it whole.
    Rewrite* claim(std::int64_t lsn, const std::string& label, bool whole) {
        Record rec{};
        std::int64_t pos = 0;
        if (!disc.read_record(lsn, rec, pos)) {
            errors.push_back(label + ": the image does not hold its sector " + std::to_string(lsn));
            return nullptr;
        }
        // A file's sector is the file's alone; a directory sector may take two lengths.
        const auto it_owner = owner.find(pos);
        const auto it_part = partial.find(pos);
        const std::string* other = it_owner != owner.end()             ? &it_owner->second
                                   : whole && it_part != partial.end() ? &it_part->second
                                                                       : nullptr;
        if (other != nullptr) {
            errors.push_back(label + " and " + *other + " share sector " + std::to_string(lsn) +
                             " of the image");
            return nullptr;
        }
        (whole ? owner : partial).emplace(pos, label);
        auto it = records.find(pos);
        if (it == records.end()) {
            it = records.emplace(pos, Rewrite{label, label, pos, rec, rec, {}}).first;
            order.push_back(pos);
        }
        return &it->second;
    }

    // The data bytes of the `sectors` sectors from `lsn` on, as the image holds them now (up
    // to the first sector it does not hold).
    std::vector<std::uint8_t> data_of(std::int64_t lsn, std::uint32_t sectors) {
        std::vector<std::uint8_t> bytes;
        Record rec{};
        std::int64_t pos = 0;
        for (std::uint32_t k = 0; k < sectors && disc.read_record(lsn + k, rec, pos); ++k)
            bytes.insert(bytes.end(), rec.begin() + kSubheaderSize, rec.end());
        return bytes;
    }

    // The sectors from `lsn` on that hold `data` (of `sectors` sectors, the rest zero).
    void file(std::int64_t lsn, std::uint32_t sectors, CBytes data, const std::string& label) {
        for (std::uint32_t k = 0; k < sectors; ++k) {
            Rewrite* r =
                claim(lsn + k, label + (k > 0 ? ", sector " + std::to_string(k + 1) : ""), true);
            if (r == nullptr) continue;
            fill_bytes(r->updated, kSubheaderSize, kDataSize, 0);
            const std::size_t from = std::size_t{k} * kDataSize;
            if (from < data.size())
                copy_bytes(r->updated, kSubheaderSize, data, from,
                           std::min(kDataSize, data.size() - from));
        }
    }

    // A LOT file: its slots from `lot`, its reserved word kept. Every sector is laid out, so
    // that no slot of a list that is gone stays behind; but where the disc repeats one
    // sector through the file (as CD-Creator leaves it, and as neither the decoder nor a
    // mend reads it), those copies stay unless a described list ID falls beyond the first
    // sector.
    void lot(std::int64_t lsn, CBytes slots, const std::string& label) {
        std::vector<std::uint8_t> data(slots.begin(), slots.end());
        std::vector<std::uint8_t> now;
        Record rec{};
        std::int64_t pos = 0;
        for (std::uint32_t k = 0; k < kLotSectors && disc.read_record(lsn + k, rec, pos); ++k)
            now.insert(now.end(), rec.begin() + kSubheaderSize, rec.end());
        if (!now.empty()) copy_bytes(data, 0, now, 0, 2);
        bool beyond_first = false;
        for (std::size_t at = kDataSize; at + 2 <= data.size(); at += 2)
            beyond_first = beyond_first || get_be16(data, at) != vcd::kNoLink;
        const bool copies = vcd::lot::tail_repeats(now) && !beyond_first;
        file(lsn, copies ? 1 : kLotSectors, data, label);
    }

    void length(const IsoEntry& e, std::uint32_t size, const std::string& label) {
        Rewrite* r = claim(e.record_lsn, label, false);
        if (r != nullptr)
            set_iso_data_length(Bytes(r->updated).subspan(kSubheaderSize), e.record_offset, size);
    }
};

// Offsets in 8-byte units of 16 bits reach no further than 256 sectors into a PSD.
constexpr std::uint32_t kMostPsdSectors = 256;

// The sectors of track 1 that the disc uses: everything its file system lists, INFO.VCD,
// ENTRIES.VCD and LOT.VCD where they were found, and the segment area (150 sectors for each
// segment of INFO.VCD, from the first item that SEGMENT/ lists). Nothing when the file
// system cannot be walked whole.
std::optional<std::vector<IsoSpan>> used_sectors(const IsoReader& read, CBytes pvd,
                                                 const ControlPlaces& at, const PbcDisc& now) {
    std::optional<std::vector<IsoSpan>> used = iso_used_sectors(read, pvd);
    if (!used) return used;
    used->push_back({at.info_lsn, 2 + std::int64_t{kLotSectors}});
    std::optional<std::int64_t> segments;
    for (const IsoEntry& e : files_of_root_directory(read, pvd, "SEGMENT"))
        segments = std::min<std::int64_t>(segments.value_or(e.extent), e.extent);
    if (segments && now.segments > 0)
        used->push_back({*segments, vcd::info::kSegmentSectors * now.segments});
    return used;
}

// The sectors that the control file `e` may fill: from its extent up to the next sector that
// `used` takes or the end of track 1, as far as the image holds records there; the sectors
// it owns when the disc's use of track 1 or the end of track 1 is not known.
std::uint32_t room_of(DiscImage& disc, const std::optional<std::vector<IsoSpan>>& used,
                      const IsoEntry& e) {
    const std::uint32_t owned = sectors_for(e.size);
    const std::map<int, std::int64_t> lengths = disc.track_lengths();
    const auto track1 = lengths.find(1);
    if (!used || track1 == lengths.end()) return owned;
    const std::uint32_t room =
        iso_file_room(*used, e.extent, owned, track1->second, std::max(owned, kMostPsdSectors));
    Record rec{};
    std::int64_t pos = 0;
    for (std::uint32_t k = owned; k < room; ++k)
        if (!disc.read_record(std::int64_t{e.extent} + k, rec, pos)) return k;
    return room;
}

// How pbcinfo describes the PSD file `psd` under the LOT `lot` (with its own areas, when it
// is EXT/PSD_X.VCD or a Super Video CD's PSD.SVD) on the disc `d`, whose other parts are
// taken as they are.
Description seen(PbcDisc& d, CBytes psd, CBytes lot, std::uint32_t psd_size, bool extended) {
    d.psd = decode_psd(psd, lot, d.svcd);
    d.psd_x = extended ? d.psd : PbcTable{};
    d.psd_size = psd_size;
    return describe(d);
}

// The bytes to write over the sectors of a PSD file that hold `old` now, whose lists are
// `before`: the fresh layout, except that the disc's own bytes stay wherever they leave
// the navigation as the fresh layout reads: a list that lies where it lay, at its size, and
// reads the same (with the bytes of it that no field of the description covers, a link into
// nothing, say), and the bytes that no list, old or new, takes. An unchanged description so
// leaves every byte as it is, and an edit rewrites only what it changes. Each step is
// checked by reading the result as pbcinfo does.
std::vector<std::uint8_t> keep_disc_bytes(PbcDisc& scratch, const PbcTable& before, CBytes old,
                                          const Layout& fresh, bool extended) {
    if (old.size() < fresh.psd.size()) return fresh.psd;
    std::vector<std::uint8_t> out(old.size(), 0);
    copy_bytes(out, 0, fresh.psd, 0, fresh.psd.size());
    const Description want = seen(scratch, out, fresh.lot, fresh.psd_size, extended);
    const auto reads_the_same = [&](const std::vector<std::uint8_t>& candidate) {
        return seen(scratch, candidate, fresh.lot, fresh.psd_size, extended) == want;
    };

    std::vector<bool> in_list(out.size(), false);
    const auto mark = [&](std::size_t from, std::size_t bytes) {
        for (std::size_t p = from; p < from + bytes && p < in_list.size(); ++p)
            in_list[p] = true;
    };
    for (std::size_t i = 0; i < fresh.units.size(); ++i)
        mark(vcd::kUnit * fresh.units[i], fresh.sizes[i]);
    for (const PbcList& l : before.lists)
        mark(vcd::kUnit * l.unit, l.bytes);
    std::vector<std::uint8_t> candidate = out;
    for (std::size_t p = 0; p < out.size(); ++p)
        if (!in_list[p]) candidate[p] = old[p];
    if (candidate != out && reads_the_same(candidate)) out = candidate;

    // The lists that lie where they lay, as large as they were, of the same type.
    std::vector<std::size_t> in_place;
    for (std::size_t i = 0; i < fresh.units.size(); ++i) {
        const std::size_t from = vcd::kUnit * fresh.units[i];
        const auto was = std::find_if(before.lists.begin(), before.lists.end(),
                                      [&](const PbcList& l) { return l.unit == fresh.units[i]; });
        if (was != before.lists.end() && was->bytes == fresh.sizes[i] &&
            from + was->bytes <= out.size() && was->type == out[from])
            in_place.push_back(i);
    }
    const auto keeping = [&](const std::vector<std::size_t>& which) {
        std::vector<std::uint8_t> c = out;
        for (std::size_t i : which) {
            const std::size_t from = vcd::kUnit * fresh.units[i];
            copy_bytes(c, from, old, from, fresh.sizes[i]);
        }
        return c;
    };
    // Most often every one of them reads the same; else each is tried on its own.
    candidate = keeping(in_place);
    if (candidate == out) return out;
    if (reads_the_same(candidate)) return candidate;
    for (std::size_t i : in_place) {
        candidate = keeping({i});
        if (candidate != out && reads_the_same(candidate)) out = candidate;
    }
    return out;
}

// The refusal of a file whose lists need `need` bytes where it may fill `sectors`: those it
// owns (`owned`, as `whose` gives them), or more where the disc leaves room behind them.
std::string too_large(const std::string& file, std::size_t need, std::uint32_t sectors,
                      std::uint32_t owned, const std::string& whose) {
    const std::size_t room = std::size_t{sectors} * kDataSize;
    const std::string count = std::to_string(sectors) + " sector" + (sectors == 1 ? "" : "s") +
                              " (" + std::to_string(room) + " bytes)";
    return file + ": the described lists take " + std::to_string(need) + " bytes, but " +
           (sectors > owned ? "the disc has room for " + file + " in " + count +
                                  ", up to the next sector in use"
                            : whose + " gives " + file + " " + count) +
           ": shorten it by " + std::to_string(need - room) + " bytes";
}

} // namespace

Result<ApplyPlan> build_apply_plan(DiscImage& disc, CBytes pvd, const ControlPlaces& at,
                                   const PbcDisc& now, const Description& n) {
    ApplyPlan out;
    // The disc's own navigation, as pbcinfo describes it, is what the disc holds: nothing is
    // written, whatever a fresh layout would make of what no description holds (lists of
    // EXT/PSD_X.VCD that differ from PSD.VCD's, a PSD size or directory length that
    // disagrees with the lists).
    Description own = describe(now);
    own.disc = n.disc;
    if (own == n) return out;
    Builder b{disc, {}, {}, {}, {}, {}};
    const IsoReader read = iso_reader_of(disc);
    VcdFiles files = find_vcd_files(read, pvd, at.svcd);
    // A Super Video CD's control files are SVCD/*.SVD, in the places of a Video CD's.
    const std::string info_name = at.svcd ? "INFO.SVD" : "INFO.VCD";
    const std::string psd_name = at.svcd ? "PSD.SVD" : "PSD.VCD";
    const std::string ext_of = at.svcd ? ".SVD" : ".VCD";
    // A directory that puts the control files elsewhere than they were found describes
    // some other layout: it is left alone, as the mend leaves it.
    if ((files.info && files.info->extent != at.info_lsn) ||
        (files.psd && files.psd->extent != at.psd_lsn))
        files = {};

    const Layout psd = lay_out(n, false, at.svcd);
    out.errors = psd.errors;
    if (now.offset_multiplier != 0 && now.offset_multiplier != static_cast<int>(vcd::kUnit))
        out.errors.push_back(info_name + " gives the offset multiplier " +
                             std::to_string(now.offset_multiplier) +
                             "; --apply lays lists out in units of 8 bytes only");
    // PSD.VCD (and PSD_X.VCD) may fill the sectors from the start of its extent that nothing
    // else on the disc uses; without a directory, those that INFO.VCD's PSD size takes now.
    const std::optional<std::vector<IsoSpan>> used =
        files.psd || files.psd_x ? used_sectors(read, pvd, at, now) : std::nullopt;
    const std::uint32_t psd_sectors = files.psd
                                          ? room_of(disc, used, *files.psd)
                                          : std::max<std::uint32_t>(1, sectors_for(now.psd_size));
    if (psd.psd.size() > std::size_t{psd_sectors} * kDataSize)
        out.errors.push_back(too_large(psd_name, psd.psd.size(), psd_sectors,
                                       files.psd ? sectors_for(files.psd->size) : psd_sectors,
                                       files.psd ? "the directory" : info_name + "'s PSD size"));

    std::optional<Layout> ext;
    std::uint32_t ext_sectors = 0;
    if (files.psd_x && files.lot_x) {
        ext = lay_out(n, true);
        out.errors.insert(out.errors.end(), ext->errors.begin(), ext->errors.end());
        ext_sectors = room_of(disc, used, *files.psd_x);
        if (ext->psd.size() > std::size_t{ext_sectors} * kDataSize)
            out.errors.push_back(too_large("EXT/PSD_X.VCD", ext->psd.size(), ext_sectors,
                                           sectors_for(files.psd_x->size), "the directory"));
        if (files.lot_x->size != vcd::lot::kBytes)
            out.errors.push_back("EXT/LOT_X.VCD is " + std::to_string(files.lot_x->size) +
                                 " bytes long, not 32 sectors");
    }
    if (!out.errors.empty()) return out;

    // INFO.VCD: the PSD size and the highest list ID; nothing else of it changes.
    if (Rewrite* info = b.claim(at.info_lsn, "Update " + info_name, true)) {
        put_be32(info->updated, kSubheaderSize + vcd::info::psd_size, psd.psd_size);
        put_be16(info->updated, kSubheaderSize + vcd::info::max_lid, psd.max_lid);
    }
    // ENTRIES.VCD: the count and the table, the rest of the table emptied.
    if (Rewrite* entries = b.claim(at.info_lsn + 1, "Update ENTRIES" + ext_of, true)) {
        namespace en = vcd::entries;
        if (!same_entries(n.entries, now.entries)) {
            const Bytes data = Bytes(entries->updated).subspan(kSubheaderSize);
            put_be16(data, en::count, static_cast<std::uint16_t>(n.entries.size()));
            const std::size_t table_end = en::table + en::kEntryBytes * en::kMaxEntries;
            fill_bytes(data, en::table, table_end - en::table, 0);
            for (std::size_t j = 0; j < n.entries.size(); ++j) {
                const std::size_t e = en::table + en::kEntryBytes * j;
                const vcd::Msf m = vcd::msf_of(n.entries[j].sector + vcd::kPregapSectors);
                data[e] = vcd::to_bcd(static_cast<unsigned>(n.entries[j].track));
                data[e + 1] = vcd::to_bcd(static_cast<unsigned>(m.minute));
                data[e + 2] = vcd::to_bcd(static_cast<unsigned>(m.second));
                data[e + 3] = vcd::to_bcd(static_cast<unsigned>(m.frame));
            }
        }
    }
    b.lot(at.info_lsn + 2, psd.lot, "Update LOT" + ext_of);
    // The sectors rewritten: those the new lists take and those of the sectors the file owns
    // that the old ones lie in, not the rest of a larger extent or room, nor what a damaged
    // PSD size claims.
    const std::uint32_t psd_owned = files.psd ? sectors_for(files.psd->size) : psd_sectors;
    PbcDisc scratch = now;
    const std::uint32_t psd_written = std::min(
        psd_sectors,
        std::max({1u, sectors_for(psd.psd.size()), std::min(psd_owned, lists_end(now.psd))}));
    b.file(at.psd_lsn, psd_written,
           keep_disc_bytes(scratch, now.psd, b.data_of(at.psd_lsn, psd_written), psd, false),
           "Update " + psd_name);
    if (files.psd)
        b.length(*files.psd, psd.psd_size,
                 at.svcd ? "Update SVCD directory" : "Update VCD directory");
    if (ext) {
        const std::uint32_t ext_written =
            std::min(ext_sectors,
                     std::max({1u, sectors_for(ext->psd.size()),
                               std::min(sectors_for(files.psd_x->size), lists_end(now.psd_x))}));
        b.file(files.psd_x->extent, ext_written,
               keep_disc_bytes(scratch, now.psd_x, b.data_of(files.psd_x->extent, ext_written),
                               *ext, true),
               "Update EXT/PSD_X.VCD");
        b.lot(files.lot_x->extent, ext->lot, "Update EXT/LOT_X.VCD");
        b.length(*files.psd_x, static_cast<std::uint32_t>(ext->psd.size()), "Update EXT directory");
    }
    out.errors = b.errors;
    if (!out.errors.empty()) return out;

    for (std::int64_t pos : b.order) {
        Rewrite& r = b.records.at(pos);
        if (r.updated == r.original) continue;
        Result<SectorWrite> write = disc.plan_write(r.pos, r.original, r.updated);
        if (!write.ok()) return write.failure();
        r.write = std::move(write.value());
        out.plan.rewrites.push_back(std::move(r));
    }
    return out;
}

} // namespace pbc::nav
