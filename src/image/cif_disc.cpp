// The CIF container behind the disc-image interface: the chunk walk and sector lookup find
// track 1, the track table gives the track starts, and records are written as they are read.
#include <array>

#include "image/cif_table.h"
#include "image/image.h"
#include "image/sector_codec.h"

namespace pbc {

namespace {

class CifDisc final : public DiscImage {
  public:
    CifDisc(File& img, const std::string& path) : img_(img), path_(path) {}

    // The chunk walk fills the run's state, as the update run has it; the disc keeps the
    // container facts it needs for itself.
    Status open_track1(State& st, Console& con) override {
        if (Status walked = skip_head(st, img_, con); !walked.ok()) return walked;
        layout_ = RecordLayout{st.track1beg};
        tail_off_ = st.TailOff;
        listed_ = st.entryno;
        return {};
    }
    const RecordLayout& layout() const override { return layout_; }
    // The container's own refusals, made where the walk and the sector lookup fail, stay.
    Status check_sector(std::int64_t, const std::string&) override { return {}; }
    Result<EntryPlan> track_starts() override { return cif_track_starts(tail_off_, listed_, img_); }
    std::map<int, std::int64_t> track_lengths() override {
        std::map<int, std::int64_t> out;
        const CifTable table = read_cif_table(img_, tail_off_);
        for (std::size_t i = 0; i < table.tracks.size(); ++i)
            out[static_cast<int>(i + 1)] = table.tracks[i].sectors;
        return out;
    }
    bool read_record(std::int64_t lsn, Record& rec, std::int64_t& pos) override {
        const SectorSpot spot = locate_sector(tail_off_, img_, lsn);
        if (spot.kind != SectorSpot::Stored || spot.size != static_cast<std::int64_t>(kRecordSize))
            return false;
        if (!file_seek_set(img_, spot.pos) || !read_exact(img_, rec)) return false;
        pos = spot.pos;
        return true;
    }
    Result<SectorWrite> plan_write(std::int64_t pos, const Record& original,
                                   const Record& updated) override {
        return SectorWrite{
            pos, {original.begin(), original.end()}, {updated.begin(), updated.end()}};
    }
    // Each sector as the BIN/CUE conversion writes it, from the subheader on: a 2332-byte
    // record as it is stored, a 2056-byte one completed with the EDC and parity of its raw
    // sector. Pregaps, audio tracks and spans that the image counts but does not hold have
    // no bytes here.
    bool read_form2(std::int64_t address, Bytes out) override {
        if (out.size() < kLongRecordSize) return false;
        if (!table_read_) {
            table_ = read_cif_table(img_, tail_off_);
            table_read_ = true;
        }
        for (const CifTrack& t : table_.tracks) {
            if (address < t.start || address >= t.start + t.sectors) continue;
            if (t.audio) return false;
            std::int64_t k = address - t.start;
            for (const CifSpan& s : t.spans) {
                if (k >= s.sectors) {
                    k -= s.sectors;
                    continue;
                }
                if (!s.held) return false;
                std::array<std::uint8_t, kRawSectorSize> raw{};
                const Bytes rec =
                    Bytes(raw).subspan(kRawSubheader, static_cast<std::size_t>(s.record));
                if (!file_seek_set(img_, s.file_pos + k * s.record) || !read_exact(img_, rec))
                    return false;
                if (s.record == static_cast<std::int64_t>(kRecordSize)) {
                    put_sync_header(raw, address);
                    seal_form1(raw);
                }
                copy_bytes(out, 0, raw, kRawSubheader, kLongRecordSize);
                return true;
            }
            return false;
        }
        return false;
    }
    File& data_file() override { return img_; }
    const std::string& data_path() const override { return path_; }
    std::string failed_read() const override { return img_.io_error ? path_ : std::string(); }

  private:
    File& img_;
    std::string path_;
    RecordLayout layout_;
    // Where the track table starts, and how many tracks after track 1 the walk counted.
    std::int64_t tail_off_ = 0;
    int listed_ = 0;
    // The track table, read at the first sector that read_form2 is asked for.
    CifTable table_;
    bool table_read_ = false;
};

} // namespace

std::unique_ptr<DiscImage> make_cif_disc(File& img, const std::string& path) {
    return std::make_unique<CifDisc>(img, path);
}

} // namespace pbc
