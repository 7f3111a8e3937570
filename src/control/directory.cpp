#include "control/directory.h"

#include <algorithm>
#include <optional>

#include "image/iso9660.h"
#include "psd/extended.h"
#include "vcd/records.h"

namespace pbc {

namespace {

constexpr std::uint32_t kLotXSize = vcd::lot::kBytes;

struct Sector {
    std::int64_t pos = 0;
    Record rec{};
};

std::optional<Sector> read_sector(DiscImage& disc, std::int64_t lsn) {
    Sector s;
    if (!disc.read_record(lsn, s.rec, s.pos)) return std::nullopt;
    return s;
}

std::uint32_t sectors_for(std::uint32_t bytes) {
    return static_cast<std::uint32_t>(bytes / kDataSize + (bytes % kDataSize != 0 ? 1 : 0));
}

// The directory sector of `e` with the record's data length set to `size`.
std::optional<DirectoryWrite> length_write(DiscImage& disc, const IsoEntry& e, std::uint32_t size,
                                           const char* label) {
    const std::optional<Sector> s = read_sector(disc, e.record_lsn);
    if (!s) return std::nullopt;
    DirectoryWrite w{label, s->pos, s->rec, s->rec};
    set_iso_data_length(Bytes(w.updated).subspan(kSubheaderSize), e.record_offset, size);
    return w;
}

// The rewrites of PSD_X.VCD's sectors, LOT_X.VCD's first sector and, when the length
// changes, the EXT/ directory sector; none when a sector of the files cannot be read.
std::vector<DirectoryWrite> extended_writes(DiscImage& disc, const IsoEntry& psd_x,
                                            const IsoEntry& lot_x, const RebuiltControl& rebuilt) {
    if (lot_x.size != kLotXSize)
        end_run(kExitReject, "EXT/LOT_X.VCD is " + std::to_string(lot_x.size) +
                                 " bytes long, not 32 sectors; nothing was written");
    const std::optional<ExtendedPsd> x = make_extended_psd(rebuilt.psd);
    if (!x)
        end_run(kExitReject,
                "The new PSD cannot be laid out as EXT/PSD_X.VCD; nothing was written");
    const std::uint32_t owned = sectors_for(psd_x.size);
    if (x->bytes.size() > static_cast<std::size_t>(owned) * kDataSize)
        end_run(kExitReject, "EXT/PSD_X.VCD has room for " + std::to_string(owned * kDataSize) +
                                 " bytes, but the new navigation needs " +
                                 std::to_string(x->bytes.size()) + "; nothing was written");

    std::vector<DirectoryWrite> out;
    for (std::uint32_t k = 0; k < owned; ++k) {
        const std::optional<Sector> s =
            read_sector(disc, static_cast<std::int64_t>(psd_x.extent) + k);
        if (!s) return {};
        DirectoryWrite w{"Update EXT/PSD_X.VCD", s->pos, s->rec, s->rec};
        if (k > 0) w.label += ", sector " + std::to_string(k + 1);
        fill_bytes(w.updated, kSubheaderSize, kDataSize, 0);
        const std::size_t from = static_cast<std::size_t>(k) * kDataSize;
        if (from < x->bytes.size())
            copy_bytes(w.updated, kSubheaderSize, x->bytes, from,
                       std::min(kDataSize, x->bytes.size() - from));
        // The first sector is always shown; later ones only when they change.
        if (k == 0 || w.updated != w.original) out.push_back(w);
    }

    const std::optional<Sector> lot = read_sector(disc, lot_x.extent);
    if (!lot) return {};
    DirectoryWrite lw{"Update EXT/LOT_X.VCD", lot->pos, lot->rec, lot->rec};
    const std::vector<std::uint8_t> slots =
        make_extended_lot(rebuilt.lot, CBytes(lot->rec).subspan(kSubheaderSize), *x);
    copy_bytes(lw.updated, kSubheaderSize, slots, 0, kDataSize);
    out.push_back(lw);

    const auto size = static_cast<std::uint32_t>(x->bytes.size());
    const std::optional<DirectoryWrite> dir =
        length_write(disc, psd_x, size, "Update EXT directory");
    if (!dir) return {};
    if (dir->updated != dir->original) out.push_back(*dir);
    return out;
}

} // namespace

IsoReader iso_reader_of(DiscImage& disc) {
    return [&disc](std::int64_t lsn, IsoSector& data) {
        Record rec{};
        std::int64_t pos = 0;
        if (!disc.read_record(lsn, rec, pos)) return false;
        copy_bytes(data, 0, rec, kSubheaderSize, kDataSize);
        return true;
    };
}

std::vector<DirectoryWrite> plan_directory_writes(DiscImage& disc, CBytes pvd,
                                                  const RebuiltControl& rebuilt) {
    const IsoReader read = iso_reader_of(disc);
    const VcdFiles files = find_vcd_files(read, pvd);
    // A directory that puts the control files elsewhere than the run found them describes
    // some other layout: it is left alone.
    if ((files.info && files.info->extent != rebuilt.info_lsn) ||
        (files.psd && files.psd->extent != rebuilt.psd_lsn))
        return {};

    std::vector<DirectoryWrite> out;
    if (files.psd) {
        const auto w = length_write(disc, *files.psd, rebuilt.psd_size, "Update VCD directory");
        if (w) out.push_back(*w);
    }
    if (files.psd_x && files.lot_x) {
        const std::vector<DirectoryWrite> ext =
            extended_writes(disc, *files.psd_x, *files.lot_x, rebuilt);
        out.insert(out.end(), ext.begin(), ext.end());
    }
    // Two rewrites of one sector, or one of a sector the four records already take, would
    // undo each other: such a directory is left alone too.
    std::vector<std::int64_t> taken = rebuilt.taken;
    for (const DirectoryWrite& w : out) {
        if (std::find(taken.begin(), taken.end(), w.pos) != taken.end()) return {};
        taken.push_back(w.pos);
    }
    return out;
}

} // namespace pbc
