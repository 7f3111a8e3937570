#include "nrg_writer.h"

#include <stdexcept>

#include "image/cue.h"
#include "image/sector_codec.h"

namespace nrg {

namespace {

constexpr std::int64_t kRaw = 2352;
constexpr std::int64_t kPregap = 150;

void push_be32(Buf& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
void push_be64(Buf& b, std::uint64_t v) {
    push_be32(b, static_cast<std::uint32_t>(v >> 32));
    push_be32(b, static_cast<std::uint32_t>(v));
}
void push_le32(Buf& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
std::uint8_t bcd(std::int64_t v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
}

// Nero's sector modes.
std::uint8_t mode_code(int sector, bool audio) {
    if (sector == 2336) return 0x03;
    if (sector == 2448) return audio ? 0x10 : 0x11;
    return audio ? 0x07 : 0x06;
}

// Appends BIN sector `k`, which lies at disc address `address`, as the image stores it.
void put_sector(Buf& out, const Buf& bin, std::int64_t k, std::int64_t address, int sector) {
    const auto at = static_cast<std::ptrdiff_t>(k * kRaw);
    const std::ptrdiff_t skip = sector == 2336 ? 16 : 0;
    out.insert(out.end(), bin.begin() + at + skip, bin.begin() + at + kRaw);
    if (sector == 2448)
        for (std::size_t i = 0; i < 96; ++i)
            out.push_back(subchannel_byte(address, i));
}

// A sector of track 1's pregap, which a BIN does not hold: an empty Form 2 sector.
void put_pregap_sector(Buf& out, std::int64_t address, int sector) {
    Buf raw(static_cast<std::size_t>(kRaw), 0);
    pbc::put_sync_header(raw, address);
    raw[18] = raw[22] = 0x20;
    out.insert(out.end(), raw.begin() + (sector == 2336 ? 16 : 0), raw.end());
    if (sector == 2448)
        for (std::size_t i = 0; i < 96; ++i)
            out.push_back(subchannel_byte(address, i));
}

} // namespace

std::uint8_t subchannel_byte(std::int64_t address, std::size_t i) {
    return static_cast<std::uint8_t>(address * 31 + static_cast<std::int64_t>(i) * 7 + 0x5A);
}

std::int64_t track1_offset(const Options& options) {
    return options.kind == Kind::Dao ? kPregap * options.sector : 0;
}

std::vector<BinTrack> tracks_of_cue(const std::string& cue_text) {
    pbc::CueError err;
    const std::optional<pbc::CueSheet> sheet = pbc::parse_cue(cue_text, "", err);
    if (!sheet || sheet->files.size() != 1)
        throw std::runtime_error("not a cue sheet of one BIN: " + err.what);
    std::vector<BinTrack> out;
    for (const pbc::CueTrack& t : sheet->tracks) {
        if (t.mode != pbc::TrackMode::Mode2Raw && t.mode != pbc::TrackMode::Audio)
            throw std::runtime_error("a track of other than MODE2/2352 or AUDIO");
        if (t.pregap != 0 || t.postgap != 0) throw std::runtime_error("PREGAP or POSTGAP");
        out.push_back({t.index0.value_or(-1), t.index1, t.mode == pbc::TrackMode::Audio});
    }
    return out;
}

Parts make_parts(const Buf& bin, const std::vector<BinTrack>& tracks, const Options& o) {
    const std::int64_t total = static_cast<std::int64_t>(bin.size()) / kRaw;
    const bool v2 = o.version == 2;
    Parts p;
    p.version = o.version;
    // Where each track's stored sectors begin and end in the BIN: a TAO image holds them from
    // INDEX 01 to the next track's INDEX 00, a DAO image from INDEX 00 on.
    auto next_start = [&](std::size_t i) {
        if (i + 1 >= tracks.size()) return total;
        const BinTrack& n = tracks[i + 1];
        return n.index0 >= 0 ? n.index0 : n.index1;
    };
    std::vector<std::int64_t> from(tracks.size()), at1(tracks.size()), to(tracks.size());
    if (o.kind == Kind::Dao)
        for (std::int64_t a = 0; a < kPregap; ++a)
            put_pregap_sector(p.sectors, a, o.sector);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const BinTrack& t = tracks[i];
        const std::int64_t first =
            o.kind == Kind::Dao && i > 0 && t.index0 >= 0 ? t.index0 : t.index1;
        from[i] = static_cast<std::int64_t>(p.sectors.size());
        for (std::int64_t k = first; k < next_start(i); ++k) {
            if (k == t.index1) at1[i] = static_cast<std::int64_t>(p.sectors.size());
            put_sector(p.sectors, bin, k, k + kPregap, o.sector);
        }
        to[i] = static_cast<std::int64_t>(p.sectors.size());
    }
    if (o.kind == Kind::Dao) from[0] = 0;

    const auto count = static_cast<std::uint32_t>(tracks.size());
    if (o.kind == Kind::Tao) {
        Chunk etn{v2 ? "ETN2" : "ETNF", {}};
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const auto offset = static_cast<std::uint64_t>(from[i]);
            const auto bytes = static_cast<std::uint64_t>(to[i] - from[i]);
            // The track's first sector, its pregaps not counted.
            const auto lba = static_cast<std::uint32_t>(tracks[i].index1 -
                                                        kPregap * static_cast<std::int64_t>(i));
            if (v2) {
                push_be64(etn.data, offset);
                push_be64(etn.data, bytes);
            } else {
                push_be32(etn.data, static_cast<std::uint32_t>(offset));
                push_be32(etn.data, static_cast<std::uint32_t>(bytes));
            }
            push_be32(etn.data, mode_code(o.sector, tracks[i].audio));
            push_be32(etn.data, lba);
            push_be32(etn.data, 0);
            if (v2)
                push_be32(etn.data,
                          static_cast<std::uint32_t>(bytes / static_cast<std::uint64_t>(o.sector)));
        }
        p.chunks.push_back(etn);
    } else {
        // The cue: lead-in, index 0 and index 1 of each track, lead-out.
        Chunk cue{v2 ? "CUEX" : "CUES", {}};
        auto entry = [&](std::uint8_t control, std::uint8_t track, std::uint8_t index,
                         std::int64_t lba) {
            cue.data.insert(cue.data.end(),
                            {static_cast<std::uint8_t>(control << 4 | 1), track, index, 0});
            if (v2) {
                push_be32(cue.data, static_cast<std::uint32_t>(static_cast<std::int32_t>(lba)));
            } else {
                const std::int64_t a = lba + kPregap;
                cue.data.insert(cue.data.end(), {0, bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
            }
        };
        entry(4, 0, 0, -kPregap);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const BinTrack& t = tracks[i];
            const std::uint8_t control = t.audio ? 0 : 4;
            const std::uint8_t n = bcd(static_cast<std::int64_t>(i + 1));
            entry(control, n, 0, i == 0 ? -kPregap : t.index0 >= 0 ? t.index0 : t.index1);
            entry(control, n, 1, t.index1);
        }
        entry(4, 0xAA, 1, total);
        p.chunks.push_back(cue);

        Chunk dao{v2 ? "DAOX" : "DAOI", {}};
        const std::size_t entry_bytes = v2 ? 42 : 30;
        push_le32(dao.data, static_cast<std::uint32_t>(22 + tracks.size() * entry_bytes));
        dao.data.resize(dao.data.size() + 14, 0); // catalogue number (none) and a zero byte
        dao.data.insert(dao.data.end(), {0x20, 0, 1, static_cast<std::uint8_t>(count)});
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            dao.data.resize(dao.data.size() + 12, 0); // ISRC (none)
            dao.data.push_back(static_cast<std::uint8_t>(o.sector >> 8));
            dao.data.push_back(static_cast<std::uint8_t>(o.sector));
            dao.data.insert(dao.data.end(), {mode_code(o.sector, tracks[i].audio), 0, 0, 0});
            for (std::int64_t v : {from[i], at1[i], to[i]}) {
                if (v2)
                    push_be64(dao.data, static_cast<std::uint64_t>(v));
                else
                    push_be32(dao.data, static_cast<std::uint32_t>(v));
            }
        }
        p.chunks.push_back(dao);
    }
    Chunk sinf{"SINF", {}};
    push_be32(sinf.data, count);
    p.chunks.push_back(sinf);
    Chunk mtyp{"MTYP", {}};
    push_be32(mtyp.data, 1);
    p.chunks.push_back(mtyp);
    p.chunks.push_back({"END!", {}});
    return p;
}

std::vector<std::int64_t> chunk_positions(const Parts& p) {
    std::vector<std::int64_t> out;
    auto at = static_cast<std::int64_t>(p.sectors.size());
    for (const Chunk& c : p.chunks) {
        out.push_back(at);
        at += 8 + static_cast<std::int64_t>(c.data.size());
    }
    return out;
}

Buf assemble(const Parts& p) {
    Buf out = p.sectors;
    const auto table = static_cast<std::uint64_t>(out.size());
    for (const Chunk& c : p.chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        push_be32(out, static_cast<std::uint32_t>(c.data.size()));
        out.insert(out.end(), c.data.begin(), c.data.end());
    }
    if (p.version == 2) {
        out.insert(out.end(), {'N', 'E', 'R', '5'});
        push_be64(out, table);
    } else {
        out.insert(out.end(), {'N', 'E', 'R', 'O'});
        push_be32(out, static_cast<std::uint32_t>(table));
    }
    return out;
}

} // namespace nrg
