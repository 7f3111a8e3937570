// The CIF container behind the disc-image interface: the chunk walk and sector lookup find
// track 1, the track table gives the track starts, and records are written as they are read.
#include "image/cif_table.h"
#include "image/image.h"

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
    bool read_form2(std::int64_t, Bytes) override { return false; } // TODO(media)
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
};

} // namespace

std::unique_ptr<DiscImage> make_cif_disc(File& img, const std::string& path) {
    return std::make_unique<CifDisc>(img, path);
}

} // namespace pbc
