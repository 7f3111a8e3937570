// The disc behind a track map: track 1's records are the subheader and data of consecutive
// sectors of one file, at the stride of its sector layout; a rewritten record is written back
// as the whole sector the layout stores (never its subchannel), with its EDC and parity
// computed afresh.
#include <algorithm>

#include "common/lock.h"
#include "image/image.h"
#include "image/sector_codec.h"
#include "image/track_map.h"

namespace pbc {

std::int64_t sector_bytes(SectorLayout layout) {
    switch (layout) {
    case SectorLayout::Raw:
        return 2352;
    case SectorLayout::RawSub:
        return 2448;
    case SectorLayout::Mode2:
        return 2336;
    case SectorLayout::Cooked:
        return 2048;
    }
    return 2352;
}

std::int64_t subheader_at(SectorLayout layout) {
    switch (layout) {
    case SectorLayout::Raw:
    case SectorLayout::RawSub:
        return static_cast<std::int64_t>(kRawSubheader);
    case SectorLayout::Mode2:
        return 0;
    case SectorLayout::Cooked:
        return -1;
    }
    return -1;
}

const char* layout_name(SectorLayout layout) {
    switch (layout) {
    case SectorLayout::Raw:
        return "2352";
    case SectorLayout::RawSub:
        return "2352+96";
    case SectorLayout::Mode2:
        return "2336";
    case SectorLayout::Cooked:
        return "2048";
    }
    return "?";
}

std::int64_t size_on_disk(const std::string& path) {
    return path_size(path);
}

std::string beside(const std::string& path, std::string_view ext) {
    const std::size_t name_at = path_name_start(path);
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name_at) dot = path.size();
    const auto from = path.begin() + static_cast<std::ptrdiff_t>(dot);
    const bool upper = std::any_of(from, path.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
                       std::none_of(from, path.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    std::string out = path.substr(0, dot);
    for (const char c : ext)
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

// Appended piece by piece: GCC 12 warns falsely of overlapping copies in `":" + std::string`.
Failure description_refusal(const std::string& path, int line, const std::string& what) {
    std::string message = path;
    if (line > 0) {
        message += ':';
        message += std::to_string(line);
    }
    message += ": ";
    message += what;
    return {kExitReject, std::move(message)};
}

Result<TrackMap> read_track_map(ImageKind kind, File& img, const std::string& path,
                                const SizeOf& size_of) {
    switch (kind) {
    case ImageKind::Cue:
        return map_cue(img, path, size_of);
    case ImageKind::Toc:
        return map_toc(img, path, size_of);
    case ImageKind::Nrg:
        return map_nrg(img, path, size_of);
    case ImageKind::Ccd:
        return map_ccd(img, path, size_of);
    case ImageKind::Mds:
        return map_mds(img, path, size_of);
    default:
        break;
    }
    return not_img_failure();
}

namespace {

// How to rip a disc so that its Form 2 sectors are kept.
constexpr const char* kRipRaw =
    "rip the disc again as raw 2352-byte sectors (for example cdrdao read-cd --read-raw "
    "--datafile disc.bin disc.toc, or a BIN/CUE in raw mode)";

class MappedDisc final : public DiscImage {
  public:
    MappedDisc(ImageKind kind, File& img, const std::string& path, DiscUse use)
        : kind_(kind), img_(img), path_(path), use_(use) {}
    ~MappedDisc() override {
        for (File& f : own_)
            file_close(f);
    }

    Status open_track1(State& st, Console& con) override {
        const SizeOf size_of = [this](const std::string& p) {
            return same_file(p, path_) ? file_size(img_) : size_on_disk(p);
        };
        Result<TrackMap> map = read_track_map(kind_, img_, path_, size_of);
        if (!map.ok()) return map.failure();
        map_ = std::move(map.value());
        if (map_.tracks.empty() || map_.tracks.front().type != TrackType::Mode2)
            return refusal(map_.tracks.empty() ? 0 : map_.tracks.front().line,
                           "track 1 is not a Mode 2 track: a Video CD's track 1 is");
        track1_ = map_.tracks.front();
        if (track1_.layout == SectorLayout::Cooked)
            return refusal(track1_.line,
                           "track 1 is stored as 2048-byte sectors, which keep the data of "
                           "Form 1 sectors only: every Form 2 sector of the disc (its video) "
                           "is lost, and no control record can be rewritten with its EDC; " +
                               std::string(kRipRaw) + "; nothing was written");
        if (Status opened = open_files(); !opened.ok()) return opened;
        if (Status placed = plan_entries(); !placed.ok()) return placed;
        const std::int64_t stride = sector_bytes(track1_.layout);
        layout_ = RecordLayout{track1_.offset, stride, subheader_at(track1_.layout)};
        // The volume descriptor: data bytes of sector 16 of track 1.
        if (Status held = check_sector(16, "the ISO 9660 volume descriptor"); !held.ok())
            return held;
        Record rec{};
        if (file_seek_set(track1_file(), layout_.pos(16)))
            file_read(track1_file(), rec.data(), rec.size());
        copy_bytes(st.ISO_primary, 0, rec, kSubheaderSize, kDataSize);
        return check_volume(st, con);
    }

    const RecordLayout& layout() const override { return layout_; }

    // Track 1's sectors are those its file holds from its start on; each needs a disc
    // address that a sector header can carry.
    Status check_sector(std::int64_t lsn, const std::string& what) override {
        const std::string sector = "track 1 in " + track1_name() + ": its sector " +
                                   std::to_string(lsn) + " (" + what + ")";
        if (lsn >= track1_.held)
            return refusal(track1_.line, sector + " lies beyond the end of " + track1_name() +
                                             ", which holds " + std::to_string(track1_.held) +
                                             " sectors of the track; nothing was written");
        const std::int64_t address = track1_.start + lsn;
        if (address >= kAddressLimit)
            return refusal(track1_.line, sector + " lies at disc address " + msf_text(address) +
                                             ", beyond the last disc address " +
                                             msf_text(kAddressLimit - 1) + "; nothing was written");
        return {};
    }

    Result<EntryPlan> track_starts() override {
        if (!unnamable_.empty()) return refusal(unnamable_line_, unnamable_);
        return plan_;
    }

    std::map<int, std::int64_t> track_lengths() override {
        std::map<int, std::int64_t> out;
        for (const MapTrack& t : map_.tracks)
            out[t.number] = std::max<std::int64_t>(t.length, 0);
        return out;
    }

    bool read_record(std::int64_t lsn, Record& rec, std::int64_t& pos) override {
        if (lsn < 0 || lsn >= track1_.held) return false;
        pos = layout_.pos(lsn);
        if (!file_seek_set(track1_file(), pos) || !read_exact(track1_file(), rec)) return false;
        // Only a Form 1 sector holds a record that can be rewritten as one.
        return (rec[2] & 0x20u) == 0;
    }

    Result<SectorWrite> plan_write(std::int64_t pos, const Record&,
                                   const Record& updated) override {
        const std::int64_t k = (pos - layout_.base - layout_.skip) / layout_.stride;
        const std::int64_t address = track1_.start + k;
        if (Status held = check_sector(k, "a sector to rewrite"); !held.ok()) return held.failure();
        // The sector as the layout stores it, without a subchannel that follows it.
        const bool raw = track1_.layout != SectorLayout::Mode2;
        const std::size_t size = raw ? kRawSectorSize : kRawSectorSize - kRawSubheader;
        SectorWrite w;
        w.pos = pos - layout_.skip;
        w.original.resize(size);
        if (!file_seek_set(track1_file(), w.pos) || !read_exact(track1_file(), w.original))
            return not_img_failure();
        if (raw && !has_sync_header(w.original, address))
            return Failure{kExitReject,
                           track1_name() + ": the sector at " + msf_text(address) +
                               " has no Mode 2 header for that address; nothing was written"};
        // A 2336-byte sector is sealed as a raw one: its parity is computed with the header
        // taken as zero, so the header it leaves out changes nothing.
        std::vector<std::uint8_t> sector(kRawSectorSize, 0);
        copy_bytes(sector, kRawSectorSize - size, w.original, 0, size);
        copy_bytes(sector, kRawSubheader, updated, 0, kRecordSize);
        seal_form1(sector);
        w.updated.assign(sector.end() - static_cast<std::ptrdiff_t>(size), sector.end());
        return w;
    }

    // The subheader and the 2324 bytes after it of the sector the map places at `address`.
    bool read_form2(std::int64_t address, Bytes out) override {
        if (out.size() < kLongRecordSize) return false;
        const MapSpan* s = span_of(address, 1);
        if (!s) return false;
        const std::int64_t pos =
            s->offset + (address - s->address) * sector_bytes(s->layout) + subheader_at(s->layout);
        return file_seek_set(*files_[s->file], pos) &&
               read_exact(*files_[s->file], out.first(kLongRecordSize));
    }
    // A run within one span of a file is read with one read.
    bool read_form2_run(std::int64_t address, std::int64_t count, Bytes out) override {
        if (count <= 0 || out.size() / kLongRecordSize < static_cast<std::uint64_t>(count))
            return false;
        const MapSpan* s = span_of(address, count);
        if (!s) return DiscImage::read_form2_run(address, count, out);
        const std::int64_t size = sector_bytes(s->layout);
        run_.resize(static_cast<std::size_t>(count * size));
        if (!file_seek_set(*files_[s->file], s->offset + (address - s->address) * size) ||
            !read_exact(*files_[s->file], Bytes(run_)))
            return false;
        const auto at = static_cast<std::size_t>(subheader_at(s->layout));
        for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
            copy_bytes(out, k * kLongRecordSize, run_, k * static_cast<std::size_t>(size) + at,
                       kLongRecordSize);
        return true;
    }
    File& data_file() override { return track1_file(); }
    const std::string& data_path() const override { return map_.files[track1_.file].path; }
    std::string failed_read() const override {
        if (img_.io_error) return path_;
        // A run refused while the files were being opened has opened only the first few.
        for (std::size_t i = 0; i < files_.size(); ++i)
            if (files_[i] != nullptr && files_[i]->io_error) return map_.files[i].path;
        return {};
    }

  private:
    Failure refusal(int line, const std::string& what) const {
        return description_refusal(path_, line, what);
    }

    File& track1_file() { return *files_[track1_.file]; }
    const std::string& track1_name() const { return map_.files[track1_.file].name; }

    // The span that holds `count` sectors from `address`, if one does (Cooked spans hold no
    // Form 2 bytes and are never listed).
    const MapSpan* span_of(std::int64_t address, std::int64_t count) const {
        for (const MapSpan& s : map_.spans)
            if (address >= s.address && address + count <= s.address + s.sectors &&
                s.layout != SectorLayout::Cooked)
                return &s;
        return nullptr;
    }

    // Every file the map names must be there, as large as the map was made from; only track
    // 1's is opened for writing.
    Status open_files() {
        own_.resize(map_.files.size());
        files_.resize(map_.files.size());
        for (std::size_t i = 0; i < map_.files.size(); ++i) {
            const MapFile& f = map_.files[i];
            // The image file itself is the one the caller opened and locked.
            files_[i] = f.is_image ? &img_ : &own_[i];
            if (f.is_image) continue;
            const bool track1 = i == track1_.file;
            const bool write = track1 && use_ == DiscUse::Write;
            File& file = own_[i];
            const bool ok = write ? file_open_rw(file, f.path) : file_open_read(file, f.path);
            if (!ok) return Failure{kExitIo, "Can't open file: " + f.path};
            // A dry run opens it for reading only, and asks whether the run could write it.
            if (track1 && use_ == DiscUse::DryRun && !file_can_write(f.path))
                return Failure{kExitIo, "Can't open file: " + f.path};
            // The file that runs write is locked before a byte of it is read: a writer's
            // writes and its journal depend on what it reads, and a reader must not see it
            // half written. The other files are never written.
            if (track1) {
                const Status locked =
                    lock_for_run(file, f.path, write ? Access::Write : Access::Read);
                if (!locked.ok()) return locked;
            }
            const std::int64_t size = file_size(file);
            if (size < 0) return Failure{kExitIo, "Can't read file: " + f.path};
            if (i < map_.sizes.size() && size != map_.sizes[i])
                return refusal(f.line, f.name + " changed size while the image was read; "
                                                "nothing was written");
        }
        return {};
    }

    // The entry points a rebuilt ENTRIES.VCD names: the Mode 2 tracks after track 1.
    Status plan_entries() {
        for (std::size_t i = 1; i < map_.tracks.size(); ++i) {
            const MapTrack& t = map_.tracks[i];
            if (t.type != TrackType::Mode2) continue;
            // ENTRIES.VCD codes an entry point in two BCD digits of minutes. Refused when
            // the starts are asked for, after every check of track 1.
            if (t.start >= kAddressLimit && unnamable_.empty()) {
                unnamable_line_ = t.start_line > 0 ? t.start_line : t.line;
                unnamable_ = "track " + std::to_string(t.number) + " in " +
                             map_.files[t.file].name + ": " + map_.start_term +
                             " lies at disc address " + msf_text(t.start) +
                             ", beyond the last disc address " + msf_text(kAddressLimit - 1) +
                             ", so no entry point of ENTRIES.VCD can name it; nothing was "
                             "written";
            }
            plan_.starts.push_back({t.number, t.start});
        }
        if (plan_.starts.empty())
            return refusal(0, "no " + map_.mode2_term +
                                  " after track 1, so ENTRIES.VCD would point at nothing");
        plan_.count = plan_.starts.size();
        return {};
    }

    ImageKind kind_;
    File& img_;
    std::string path_;
    DiscUse use_ = DiscUse::Write;
    TrackMap map_;
    MapTrack track1_;
    // One per map file: the file this disc opened, or the image itself.
    std::vector<File> own_;
    std::vector<File*> files_;
    std::vector<std::uint8_t> run_; // the sectors of the last read_form2_run
    EntryPlan plan_;
    // The first Mode 2 track after track 1 that starts beyond the last disc address.
    int unnamable_line_ = 0;
    std::string unnamable_;
    RecordLayout layout_;
};

} // namespace

std::unique_ptr<DiscImage> make_mapped_disc(ImageKind kind, File& img, const std::string& path,
                                            DiscUse use) {
    return std::make_unique<MappedDisc>(kind, img, path, use);
}

} // namespace pbc
