#include "convert/img2bin.h"

#include <algorithm>
#include <array>
#include <memory>

#include "common/bytes.h"
#include "common/lock.h"
#include "image/disc.h"
#include "image/image.h"
#include "image/sector_codec.h"

namespace pbc {

namespace {

// Sectors read from the image at once.
constexpr std::int64_t kChunkSectors = 64;

// Where the image stores a run of consecutive sectors.
struct Stored {
    std::int64_t address = 0;
    std::int64_t sectors = 0;
    std::size_t file = 0;
    std::int64_t offset = 0;
    SectorLayout layout = SectorLayout::Raw;
    std::int64_t end() const { return address + sectors; }
};

const char* type_name(TrackType type) {
    switch (type) {
    case TrackType::Mode2:
        return "MODE2/2352";
    case TrackType::Mode1:
        return "MODE1/2352";
    case TrackType::Audio:
        return "AUDIO";
    }
    return "MODE2/2352";
}

// Every run of sectors the map says the image stores: its Mode 2 spans (pregaps included),
// then each track from its start, and the pregap of a track of another type where its file
// holds it right before the track's start, in bytes no other track of that file claims.
std::vector<Stored> stored_runs(const TrackMap& map) {
    std::vector<Stored> runs;
    for (const MapSpan& s : map.spans)
        runs.push_back({s.address, s.sectors, s.file, s.offset, s.layout});
    for (const MapTrack& t : map.tracks)
        runs.push_back({t.start, std::min(t.length, t.held), t.file, t.offset, t.layout});
    for (std::size_t i = 0; i < map.tracks.size(); ++i) {
        const MapTrack& t = map.tracks[i];
        if (t.type == TrackType::Mode2) continue;
        const std::int64_t from =
            i == 0 ? vcd::kPregapSectors : map.tracks[i - 1].start + map.tracks[i - 1].length;
        const std::int64_t gap = t.start - from;
        const std::int64_t bytes = sector_bytes(t.layout);
        if (gap <= 0 || t.offset < gap * bytes) continue;
        const std::int64_t lo = t.offset - gap * bytes;
        const bool claimed = std::any_of(map.tracks.begin(), map.tracks.end(), [&](const auto& o) {
            return &o != &t && o.file == t.file && o.offset < t.offset &&
                   o.offset + std::min(o.length, o.held) * sector_bytes(o.layout) > lo;
        });
        if (!claimed) runs.push_back({from, gap, t.file, lo, t.layout});
    }
    return runs;
}

const Stored* run_at(const std::vector<Stored>& runs, std::int64_t address) {
    for (const Stored& r : runs)
        if (r.sectors > 0 && address >= r.address && address < r.end()) return &r;
    return nullptr;
}

// The first address of [from, to) that a run stores, or `to`.
std::int64_t first_stored(const std::vector<Stored>& runs, std::int64_t from, std::int64_t to) {
    std::int64_t first = to;
    for (const Stored& r : runs)
        if (r.sectors > 0 && r.address < to && r.end() > from)
            first = std::min(first, std::max(r.address, from));
    return first;
}

// Appends the sectors [from, to) of a track of `type` to the plan, piece by piece.
void add_pieces(BinPlan& plan, const std::vector<Stored>& runs, std::int64_t from, std::int64_t to,
                TrackType type) {
    while (from < to) {
        BinPiece p;
        p.address = from;
        p.type = type;
        if (const Stored* r = run_at(runs, from)) {
            p.sectors = std::min(r->end(), to) - from;
            p.file = static_cast<int>(r->file);
            p.layout = r->layout;
            p.offset = r->offset + (from - r->address) * sector_bytes(r->layout);
        } else {
            p.sectors = first_stored(runs, from, to) - from;
        }
        plan.pieces.push_back(p);
        plan.sectors += p.sectors;
        from += p.sectors;
    }
}

// Fills `raw` as an empty sector of a track of `type` at `address`: for a Mode 2 track an
// empty Form 2 sector with its header and EDC, else zeros (silence for audio).
void empty_sector(Bytes raw, TrackType type, std::int64_t address) {
    if (type != TrackType::Mode2) return;
    put_sync_header(raw, address);
    raw[kRawSubheader + 2] = 0x20;
    raw[kRawSubheader + 6] = 0x20;
    seal_form2(raw);
}

// The files of a mapped image, open for reading.
struct OpenImage {
    File& img;
    std::vector<std::unique_ptr<File>> own;
    std::vector<File*> files;
    explicit OpenImage(File& i) : img(i) {}
    ~OpenImage() {
        for (auto& f : own)
            if (f) file_close(*f);
    }
};

void convert_piece(const BinPiece& p, const TrackMap& map, OpenImage& open,
                   const std::function<Bytes()>& next, std::int64_t& unheld) {
    if (p.file < 0) {
        for (std::int64_t k = 0; k < p.sectors; ++k)
            empty_sector(next(), p.type, p.address + k);
        unheld += p.sectors;
        return;
    }
    const auto file = static_cast<std::size_t>(p.file);
    File& f = *open.files[file];
    const std::string& path = map.files[file].path;
    const std::int64_t bytes = sector_bytes(p.layout);
    std::vector<std::uint8_t> buf;
    for (std::int64_t k = 0; k < p.sectors; k += kChunkSectors) {
        const std::int64_t n = std::min(kChunkSectors, p.sectors - k);
        buf.resize(static_cast<std::size_t>(n * bytes));
        if (!file_seek_set(f, p.offset + k * bytes) || !read_exact(f, Bytes(buf)))
            end_run(kExitIo, "Can't read file: " + path);
        for (std::int64_t j = 0; j < n; ++j) {
            Bytes raw = next();
            const auto at = static_cast<std::size_t>(j * bytes);
            if (p.layout == SectorLayout::Mode2) {
                // The sync and header that a 2336-byte sector leaves out, for its address.
                put_sync_header(raw, p.address + k + j);
                if (p.type == TrackType::Mode1) raw[15] = 1;
                copy_bytes(raw, kRawSubheader, buf, at, kRawSectorSize - kRawSubheader);
            } else {
                // A raw sector as it is; a subchannel after it is left out.
                copy_bytes(raw, 0, buf, at, kRawSectorSize);
            }
        }
    }
}

void convert_mapped(const ConvertJob& job, ConvertEnv& env, ImageKind kind, File& img) {
    const SizeOf size_of = [&](const std::string& p) {
        return same_file(p, job.in) ? file_size(img) : size_on_disk(p);
    };
    const TrackMap map = or_end(read_track_map(kind, img, job.in, size_of));
    const BinPlan plan = or_end(plan_bin(map, job.in, job.store_pregaps));

    OpenImage open(img);
    open.own.resize(map.files.size());
    open.files.resize(map.files.size());
    const std::size_t track1 = map.tracks.front().file;
    for (std::size_t i = 0; i < map.files.size(); ++i) {
        const MapFile& f = map.files[i];
        if (f.is_image) {
            open.files[i] = &img;
            continue;
        }
        open.own[i] = std::make_unique<File>();
        File& file = *open.own[i];
        open.files[i] = &file;
        if (!file_open_read(file, f.path)) end_run(kExitIo, "Can't open file: " + f.path);
        // The file that runs write is held until its last sector is read, as a CIF image
        // is: the BIN is one disc, not the parts of one that a run found and left.
        if (i == track1) or_end(lock_for_run(file, f.path, Access::Read));
        if (i < map.sizes.size() && file_size(file) != map.sizes[i])
            end_run(description_refusal(job.in, f.line,
                                        f.name + " changed size while the image was read"));
    }
    check_input_journal(job.in, map.files[track1].path, *open.files[track1], env);

    BinContent content;
    content.inputs.push_back(job.in);
    for (const MapFile& f : map.files)
        if (!f.is_image) content.inputs.push_back(f.path);
    content.sectors = plan.sectors;
    content.tracks = plan.tracks.size();
    content.cue = [&](const std::string& bin_name) { return plan_cue_text(plan, bin_name); };
    content.make = [&](const std::function<Bytes()>& next, std::int64_t& unheld) {
        for (const BinPiece& p : plan.pieces)
            convert_piece(p, map, open, next, unheld);
    };
    // Players and tools built on libcdio (vcd-info among them) read a cue sheet's PREGAP
    // lines but place no sectors for them, so they find every later track too early.
    const auto gaps = std::count_if(plan.tracks.begin(), plan.tracks.end(),
                                    [](const BinTrack& t) { return t.pregap > 0; });
    if (gaps > 0) {
        content.note = std::to_string(gaps);
        content.note += gaps == 1 ? " pregap that " : " pregaps that ";
        content.note += job.in;
        content.note +=
            gaps == 1 ? " leaves out is a PREGAP line of " : " leaves out are PREGAP lines of ";
        content.note += job.cue;
        content.note += ": burners honour them, players built on libcdio do not "
                        "(--store-pregaps writes them into the BIN)";
    }
    write_converted(job, env, content);
}

} // namespace

Result<BinPlan> plan_bin(const TrackMap& map, const std::string& path, bool store_pregaps) {
    if (map.tracks.empty()) return not_img_failure();
    const std::vector<Stored> runs = stored_runs(map);
    BinPlan plan;
    std::int64_t end = vcd::kPregapSectors; // where the track before ends on the disc
    for (const MapTrack& t : map.tracks) {
        const std::string track = "track " + std::to_string(t.number);
        if (t.layout == SectorLayout::Cooked)
            return description_refusal(
                path, t.line,
                track + " is stored as 2048-byte sectors, which keep the data of Form 1 "
                        "sectors only: every Form 2 sector of the disc (its video) is lost, and "
                        "no raw sector can be made of them; rip the disc again as raw "
                        "2352-byte sectors (for example cdrdao read-cd --read-raw --datafile "
                        "disc.bin disc.toc, or a BIN/CUE in raw mode); nothing was written");
        if (t.type == TrackType::Audio && t.layout == SectorLayout::Mode2)
            return description_refusal(path, t.line,
                                       track + " is an audio track of 2336-byte sectors");
        if (t.start < end || t.length < 0)
            return description_refusal(path, t.start_line > 0 ? t.start_line : t.line,
                                       track + " starts at disc address " + msf_text(t.start) +
                                           ", before the end of the track before it at " +
                                           msf_text(end));
        BinTrack b;
        b.number = t.number;
        b.type = t.type;
        const std::int64_t held = store_pregaps ? end : first_stored(runs, end, t.start);
        b.pregap = held - end;
        if (held < t.start) {
            b.index0 = plan.sectors;
            add_pieces(plan, runs, held, t.start, t.type);
        }
        b.index1 = plan.sectors;
        add_pieces(plan, runs, t.start, t.start + t.length, t.type);
        plan.tracks.push_back(b);
        end = t.start + t.length;
    }
    // A sector made with a header needs an address that the header can carry.
    for (const BinPiece& p : plan.pieces) {
        const bool header = p.file >= 0
                                ? p.layout == SectorLayout::Mode2 && p.type != TrackType::Audio
                                : p.type == TrackType::Mode2;
        if (header && p.address + p.sectors > kAddressLimit)
            return description_refusal(path, 0,
                                       "a sector lies beyond the last disc address " +
                                           msf_text(kAddressLimit - 1) +
                                           ", which no sector header can carry");
        // Sectors that no file holds (a TOC's SILENCE or ZERO, a cue sheet's gaps) are made
        // here, as many as the description counts: beyond the last address they would only
        // make a BIN longer than any disc (a TOC may count 9999 minutes of silence).
        if (p.file < 0 && p.address + p.sectors > kAddressLimit)
            return description_refusal(path, 0,
                                       "sectors that the image counts but does not hold run "
                                       "beyond the last disc address " +
                                           msf_text(kAddressLimit - 1) +
                                           ", where no disc has a sector");
    }
    return plan;
}

std::string plan_cue_text(const BinPlan& plan, const std::string& bin_name) {
    std::string s = "FILE \"" + bin_name + "\" BINARY\n";
    for (const BinTrack& t : plan.tracks) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d %s\n", t.number, type_name(t.type));
        s += line;
        if (t.pregap > 0) s += "    PREGAP " + msf_text(t.pregap) + "\n";
        if (t.index0 >= 0) s += "    INDEX 00 " + msf_text(t.index0) + "\n";
        s += "    INDEX 01 " + msf_text(t.index1) + "\n";
    }
    return s;
}

void convert_any_image(const ConvertJob& job, ConvertEnv& env) {
    ImageKind kind = ImageKind::Unknown;
    {
        File img;
        if (!file_open_read(img, job.in)) end_run(kExitIo, "Can't open file: " + job.in);
        std::array<std::uint8_t, 32> head{};
        if (file_read(img, head.data(), head.size()) < 0)
            end_run(kExitIo, "Can't read file: " + job.in);
        kind = probe_image(img, head, job.in);
        file_close(img);
    }
    // A CIF image is converted as cif2bin converts it.
    if (kind == ImageKind::Cif) return convert_image(job, env);
    if (kind == ImageKind::Unknown) end_run(kExitReject, job.in + ": " + kNotImg);
    File img;
    try {
        if (!file_open_read(img, job.in)) end_run(kExitIo, "Can't open file: " + job.in);
        // Held until the last sector is read, as the image of a run that writes it is.
        or_end(lock_for_run(img, job.in, Access::Read));
        if (kind == ImageKind::Cue || kind == ImageKind::Toc || kind == ImageKind::Nrg ||
            kind == ImageKind::Ccd || kind == ImageKind::Mds)
            convert_mapped(job, env, kind, img);
        else
            // A raw BIN, a cooked or a CHD image: refused as the disc refuses it.
            or_end(make_disc(kind, img, job.in, DiscUse::Read));
    } catch (...) {
        file_close(img);
        throw;
    }
    file_close(img);
}

} // namespace pbc
