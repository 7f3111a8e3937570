/*
 * Loads a cue sheet and the whole of each BIN it names, then copies the sectors track by track
 * into items whose records are keyed by sector number within the item. A file that cannot be
 * opened, a sheet that does not parse or an audio track ends the conversion with an exception.
 */
#include "bin2cif.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "image/cue.h"
#include "image/sector_codec.h"

namespace cif {

namespace {

Buf slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Buf(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

Image bin_to_cif(const std::string& cue_path) {
    const Buf text = slurp(cue_path);
    pbc::CueError err;
    auto sheet =
        pbc::parse_cue(std::string(text.begin(), text.end()), pbc::folder_of(cue_path), err);
    if (!sheet) throw std::runtime_error(cue_path + ": " + err.what);
    std::vector<Buf> bins;
    for (const pbc::CueFile& f : sheet->files)
        bins.push_back(slurp(f.path));

    Image img;
    const auto& tracks = sheet->tracks;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const pbc::CueTrack& t = tracks[i];
        if (t.mode == pbc::TrackMode::Audio)
            throw std::runtime_error("audio tracks are not converted");
        const Buf& bin = bins[t.file];
        // Only whole sectors count. If the next track in the same BIN has INDEX 00 at 500 and
        // INDEX 01 at 650, this track ends before sector 500.
        std::size_t end = bin.size() / pbc::kRawSectorSize;
        if (i + 1 < tracks.size() && tracks[i + 1].file == t.file)
            end = static_cast<std::size_t>(tracks[i + 1].index0.value_or(tracks[i + 1].index1));
        Track track;
        for (std::size_t s = static_cast<std::size_t>(t.index1); s < end; ++s) {
            const std::uint8_t* raw = bin.data() + s * pbc::kRawSectorSize;
            // Bit 0x20 of the submode byte marks Form 2. The mode numbers run the other way round:
            // Form 1 is mode 2.
            const bool form2 = (raw[pbc::kRawSubheader + 2] & 0x20) != 0;
            const std::int32_t mode = form2 ? 1 : 2;
            if (track.items.empty() || track.items.back().mode != mode) {
                Item it;
                it.mode = mode;
                track.items.push_back(it);
            }
            Item& it = track.items.back();
            // The 8 subheader bytes plus 2324 or 2048 data bytes.
            const std::size_t size = form2 ? 2332 : 2056;
            it.records[it.sectors++] =
                Buf(raw + pbc::kRawSubheader, raw + pbc::kRawSubheader + size);
        }
        img.tracks.push_back(track);
    }
    return img;
}

} // namespace cif
