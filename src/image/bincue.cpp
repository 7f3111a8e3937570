// BIN/CUE images behind the disc-image interface: the cue sheet says where the tracks lie,
// track 1's records are bytes 16 to 2071 of consecutive raw sectors, and a rewritten record
// is written back as a whole raw sector with its EDC and parity computed afresh.
#include <algorithm>
#include <cstdio>

#include "common/lock.h"
#include "image/cue.h"
#include "image/image.h"
#include "image/sector_codec.h"

namespace pbc {

namespace {

constexpr std::int64_t kRaw = static_cast<std::int64_t>(kRawSectorSize);
// A cue sheet is a few hundred bytes; anything this large is not one.
constexpr std::int64_t kCueLimit = 1 << 20;

// The refusal of something at `line` of the cue sheet at `path` (0: of the whole sheet).
// Appended piece by piece: GCC 12 warns falsely of overlapping copies in `":" + std::string`.
Failure cue_refusal(const std::string& path, int line, const std::string& what) {
    std::string message = path;
    if (line > 0) {
        message += ':';
        message += std::to_string(line);
    }
    message += ": ";
    message += what;
    return {kExitReject, std::move(message)};
}

class BinCueDisc final : public DiscImage {
  public:
    BinCueDisc(File& cue, const std::string& path, DiscUse use)
        : cue_(cue), path_(path), use_(use) {}
    ~BinCueDisc() override {
        for (File& f : bins_)
            file_close(f);
    }

    Status open_track1(State& st, Console& con) override {
        if (Status read = read_sheet(); !read.ok()) return read;
        if (Status opened = open_bins(); !opened.ok()) return opened;
        if (Status placed = place_tracks(); !placed.ok()) return placed;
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

    // Track 1's sectors are those of its file from INDEX 01 on; each needs a disc address
    // that a sector header can carry.
    Status check_sector(std::int64_t lsn, const std::string& what) override {
        const std::int64_t held = sectors_[track1_.file] - track1_.index1;
        const std::string sector = "track 1 in " + track1_name() + ": its sector " +
                                   std::to_string(lsn) + " (" + what + ")";
        if (lsn >= held)
            return refusal(track1_.line, sector + " lies beyond the end of " + track1_name() +
                                             ", which holds " + std::to_string(held) +
                                             " sectors of the track; nothing was written");
        const std::int64_t address = track1_address_ + lsn;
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
    // A track runs to the next track of its file (its INDEX 00 where it has one), or to the
    // end of the file.
    std::map<int, std::int64_t> track_lengths() override {
        std::map<int, std::int64_t> out;
        const std::vector<CueTrack>& t = sheet_.tracks;
        for (std::size_t i = 0; i < t.size(); ++i) {
            std::int64_t end = sectors_[t[i].file];
            if (i + 1 < t.size() && t[i + 1].file == t[i].file)
                end = t[i + 1].index0.value_or(t[i + 1].index1);
            out[t[i].number] = std::max<std::int64_t>(end - t[i].index1, 0);
        }
        return out;
    }

    bool read_record(std::int64_t lsn, Record& rec, std::int64_t& pos) override {
        if (lsn < 0 || lsn >= sectors_[track1_.file] - track1_.index1) return false;
        pos = layout_.pos(lsn);
        if (!file_seek_set(track1_file(), pos) || !read_exact(track1_file(), rec)) return false;
        // Only a Form 1 sector holds a record that can be rewritten as one.
        return (rec[2] & 0x20u) == 0;
    }

    Result<SectorWrite> plan_write(std::int64_t pos, const Record&,
                                   const Record& updated) override {
        const std::int64_t k = (pos - layout_.base - layout_.skip) / layout_.stride;
        const std::int64_t address = track1_address_ + k;
        if (Status held = check_sector(k, "a sector to rewrite"); !held.ok()) return held.failure();
        SectorWrite w;
        w.pos = pos - layout_.skip;
        w.original.resize(kRawSectorSize);
        if (!file_seek_set(track1_file(), w.pos) || !read_exact(track1_file(), w.original))
            return not_img_failure();
        if (!has_sync_header(w.original, address))
            return Failure{kExitReject,
                           track1_name() + ": the sector at " + msf_text(address) +
                               " has no Mode 2 header for that address; nothing was written"};
        w.updated = w.original;
        copy_bytes(w.updated, kRawSubheader, updated, 0, kRecordSize);
        seal_form1(w.updated);
        return w;
    }

    // Bytes 16 to 2348 of the raw sector that the cue sheet places at `address`.
    bool read_form2(std::int64_t address, Bytes out) override {
        if (out.size() < kLongRecordSize) return false;
        for (const Held& h : held_) {
            if (address < h.address + h.from || address >= h.address + h.to) continue;
            const std::int64_t pos =
                (address - h.address) * kRaw + static_cast<std::int64_t>(kRawSubheader);
            return file_seek_set(bins_[h.file], pos) &&
                   read_exact(bins_[h.file], out.first(kLongRecordSize));
        }
        return false;
    }
    // A run within one held span of a BIN is read with one read of its raw sectors.
    bool read_form2_run(std::int64_t address, std::int64_t count, Bytes out) override {
        if (count <= 0 || out.size() / kLongRecordSize < static_cast<std::uint64_t>(count))
            return false;
        for (const Held& h : held_) {
            if (address < h.address + h.from || address + count > h.address + h.to) continue;
            run_.resize(static_cast<std::size_t>(count * kRaw));
            if (!file_seek_set(bins_[h.file], (address - h.address) * kRaw) ||
                !read_exact(bins_[h.file], Bytes(run_)))
                return false;
            for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
                copy_bytes(out, k * kLongRecordSize, run_, k * kRawSectorSize + kRawSubheader,
                           kLongRecordSize);
            return true;
        }
        return DiscImage::read_form2_run(address, count, out);
    }
    File& data_file() override { return track1_file(); }
    const std::string& data_path() const override { return sheet_.files[track1_.file].path; }
    std::string failed_read() const override {
        if (cue_.io_error) return path_;
        for (std::size_t i = 0; i < bins_.size(); ++i)
            if (bins_[i].io_error) return sheet_.files[i].path;
        return {};
    }

  private:
    Failure refusal(int line, const std::string& what) const {
        return cue_refusal(path_, line, what);
    }

    File& track1_file() { return bins_[track1_.file]; }
    const std::string& track1_name() const { return sheet_.files[track1_.file].name; }

    Status read_sheet() {
        Result<CueSheet> sheet = read_cue_sheet(cue_, path_);
        if (!sheet.ok()) return sheet.failure();
        sheet_ = std::move(sheet.value());
        track1_ = sheet_.tracks.front();
        return {};
    }

    // Every BIN the sheet names must be there; only track 1's is opened for writing.
    Status open_bins() {
        bins_.resize(sheet_.files.size());
        sectors_.resize(sheet_.files.size());
        for (std::size_t i = 0; i < sheet_.files.size(); ++i) {
            const CueFile& f = sheet_.files[i];
            const bool track1 = i == track1_.file;
            const bool write = track1 && use_ == DiscUse::Write;
            const bool ok =
                write ? file_open_rw(bins_[i], f.path) : file_open_read(bins_[i], f.path);
            if (!ok) return Failure{kExitIo, "Can't open file: " + f.path};
            // A dry run opens it for reading only, and asks whether the run could write it.
            if (track1 && use_ == DiscUse::DryRun && !file_can_write(f.path))
                return Failure{kExitIo, "Can't open file: " + f.path};
            // The BIN that runs write is locked before a byte of it is read: a writer's writes
            // and its journal depend on what it reads, and a reader must not see it half
            // written. The other BINs are never written.
            if (track1) {
                const Status locked =
                    lock_for_run(bins_[i], f.path, write ? Access::Write : Access::Read);
                if (!locked.ok()) return locked;
            }
            const std::int64_t size = file_size(bins_[i]);
            if (size < 0) return Failure{kExitIo, "Can't read file: " + f.path};
            if (size % kRaw != 0)
                return refusal(f.line, f.name + " is " + std::to_string(size) +
                                           " bytes long, not a whole number of 2352-byte sectors");
            sectors_[i] = size / kRaw;
        }
        return {};
    }

    // Disc addresses: the files follow each other on the disc, and PREGAP and POSTGAP add
    // sectors that no file holds.
    Status place_tracks() {
        std::int64_t file_start = 0;
        std::int64_t gaps = 0;
        std::size_t file = 0;
        for (const CueTrack& t : sheet_.tracks) {
            if (t.index1 >= sectors_[t.file])
                return refusal(t.index1_line, "INDEX 01 of track " + std::to_string(t.number) +
                                                  " lies beyond the end of " +
                                                  sheet_.files[t.file].name);
            for (; file < t.file; ++file)
                file_start += sectors_[file];
            gaps += t.pregap;
            const std::int64_t address = vcd::kPregapSectors + file_start + gaps + t.index1;
            if (t.mode == TrackMode::Mode2Raw) add_held(t, address);
            if (t.number == 1) {
                track1_address_ = address;
            } else if (t.mode == TrackMode::Mode2Raw) {
                // ENTRIES.VCD codes an entry point in two BCD digits of minutes. Refused
                // when the starts are asked for, after every check of track 1.
                if (address >= kAddressLimit && unnamable_.empty()) {
                    unnamable_line_ = t.index1_line;
                    unnamable_ = "track " + std::to_string(t.number) + " in " +
                                 sheet_.files[t.file].name +
                                 ": its INDEX 01 lies at disc address " + msf_text(address) +
                                 ", beyond the last disc address " + msf_text(kAddressLimit - 1) +
                                 ", so no entry point of ENTRIES.VCD can name it; nothing was "
                                 "written";
                }
                plan_.starts.push_back({t.number, address});
            }
            gaps += t.postgap;
        }
        if (plan_.starts.empty())
            return refusal(
                0, "no MODE2/2352 track after track 1, so ENTRIES.VCD would point at nothing");
        plan_.count = plan_.starts.size();
        layout_ =
            RecordLayout{track1_.index1 * kRaw, kRaw, static_cast<std::int64_t>(kRawSubheader)};
        return {};
    }

    // The sectors of a MODE2/2352 track in its file, for read_form2: from the end of the
    // track before it in the same file (the file's start for its first track) to the next
    // track's INDEX 00 or INDEX 01 (the file's end for its last).
    struct Held {
        std::size_t file = 0;
        std::int64_t from = 0, to = 0; // sectors of the file
        std::int64_t address = 0;      // the disc address of the file's sector 0, as placed
    };
    void add_held(const CueTrack& t, std::int64_t index1_address) {
        const std::vector<CueTrack>& all = sheet_.tracks;
        const auto me = static_cast<std::size_t>(&t - all.data());
        Held h{t.file, 0, sectors_[t.file], index1_address - t.index1};
        if (me > 0 && all[me - 1].file == t.file) h.from = t.index0.value_or(t.index1);
        if (me + 1 < all.size() && all[me + 1].file == t.file)
            h.to = all[me + 1].index0.value_or(all[me + 1].index1);
        if (h.to > h.from) held_.push_back(h);
    }

    File& cue_;
    std::string path_;
    DiscUse use_ = DiscUse::Write;
    std::vector<Held> held_;
    std::vector<std::uint8_t> run_; // the raw sectors of the last read_form2_run
    CueSheet sheet_;
    CueTrack track1_;
    std::vector<File> bins_;
    std::vector<std::int64_t> sectors_;
    std::int64_t track1_address_ = vcd::kPregapSectors;
    EntryPlan plan_;
    // The first MODE2/2352 track after track 1 that starts beyond the last disc address.
    int unnamable_line_ = 0;
    std::string unnamable_;
    RecordLayout layout_;
};

} // namespace

Result<CueSheet> read_cue_sheet(File& cue, const std::string& path) {
    const std::int64_t size = file_size(cue);
    if (size > kCueLimit) return cue_refusal(path, 0, "larger than 1 MiB: not a cue sheet");
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    if (!file_seek_set(cue, 0) ||
        !read_exact(cue, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}))
        return Failure{kExitIo, "Can't read file: " + path};
    CueError err;
    std::optional<CueSheet> sheet = parse_cue(text, folder_of(path), err);
    if (!sheet) return cue_refusal(path, err.line, err.what);
    return std::move(*sheet);
}

std::vector<std::string> files_named_by_cue(File& cue, const std::string& path) {
    std::vector<std::string> paths;
    // A sheet that cannot be read names no file; the run says why when it reads it.
    const Result<CueSheet> sheet = read_cue_sheet(cue, path);
    if (sheet.ok())
        for (const CueFile& f : sheet.value().files)
            paths.push_back(f.path);
    return paths;
}

std::unique_ptr<DiscImage> make_bincue_disc(File& cue, const std::string& path, DiscUse use) {
    return std::make_unique<BinCueDisc>(cue, path, use);
}

} // namespace pbc
