// BIN/CUE images: the cue sheet says which BIN files hold the disc, in which sector size,
// and where each track starts in them.
#include <algorithm>
#include <cstdio>

#include "common/lock.h"
#include "image/cue.h"
#include "image/image.h"
#include "image/sector_codec.h"
#include "image/track_map.h"

namespace pbc {

namespace {

// A cue sheet is a few hundred bytes; anything this large is not one.
constexpr std::int64_t kCueLimit = 1 << 20;

Failure cue_refusal(const std::string& path, int line, const std::string& what) {
    return description_refusal(path, line, what);
}

SectorLayout layout_of(TrackMode mode) {
    return mode == TrackMode::Mode2Form ? SectorLayout::Mode2 : SectorLayout::Raw;
}

// The sectors of a Mode 2 track in its file, for read_form2: from the end of the track before
// it in the same file (the file's start for its first track) to the next track's INDEX 00 or
// INDEX 01 (the file's end for its last).
void add_span(TrackMap& map, const CueSheet& sheet, std::size_t me, std::int64_t index1_address,
              const std::vector<std::int64_t>& sectors) {
    const std::vector<CueTrack>& all = sheet.tracks;
    const CueTrack& t = all[me];
    std::int64_t from = 0, to = sectors[t.file];
    if (me > 0 && all[me - 1].file == t.file) from = t.index0.value_or(t.index1);
    if (me + 1 < all.size() && all[me + 1].file == t.file)
        to = all[me + 1].index0.value_or(all[me + 1].index1);
    if (to <= from) return;
    const SectorLayout layout = layout_of(t.mode);
    map.spans.push_back(
        {t.file, from * sector_bytes(layout), index1_address - t.index1 + from, to - from, layout});
}

} // namespace

// Disc addresses: the files follow each other on the disc, and PREGAP and POSTGAP add sectors
// that no file holds. Track 1's records are those of its file from INDEX 01 on.
Result<TrackMap> map_cue(File& img, const std::string& path, const SizeOf& size_of) {
    Result<CueSheet> read = read_cue_sheet(img, path);
    if (!read.ok()) return read.failure();
    const CueSheet& sheet = read.value();
    TrackMap map;
    map.start_term = "its INDEX 01";
    map.mode2_term = "MODE2/2352 or MODE2/2336 track";
    std::vector<std::int64_t> sectors(sheet.files.size(), 0);
    for (const CueFile& f : sheet.files) {
        map.files.push_back({f.name, f.path, f.line, false});
        map.sizes.push_back(size_of(f.path));
    }
    for (std::size_t i = 0; i < sheet.files.size(); ++i) {
        const CueFile& f = sheet.files[i];
        const std::int64_t size = map.sizes[i];
        if (size < 0) return Failure{kExitIo, "Can't open file: " + f.path};
        // The first track of a file says its sectors' size (a file holds one size).
        TrackMode mode = TrackMode::Mode2Raw;
        for (const CueTrack& t : sheet.tracks)
            if (t.file == i) {
                mode = t.mode;
                break;
            }
        const std::int64_t bytes = sector_bytes(layout_of(mode));
        if (size % bytes != 0)
            return cue_refusal(path, f.line,
                               f.name + " is " + std::to_string(size) +
                                   " bytes long, not a whole number of " + std::to_string(bytes) +
                                   "-byte sectors");
        sectors[i] = size / bytes;
    }
    std::int64_t file_start = 0;
    std::int64_t gaps = 0;
    std::size_t file = 0;
    const std::vector<CueTrack>& all = sheet.tracks;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const CueTrack& t = all[i];
        if (t.index1 >= sectors[t.file])
            return cue_refusal(path, t.index1_line,
                               "INDEX 01 of track " + std::to_string(t.number) +
                                   " lies beyond the end of " + sheet.files[t.file].name);
        for (; file < t.file; ++file)
            file_start += sectors[file];
        gaps += t.pregap;
        MapTrack m;
        m.number = t.number;
        m.type = t.mode == TrackMode::Audio      ? TrackType::Audio
                 : t.mode == TrackMode::Mode1Raw ? TrackType::Mode1
                                                 : TrackType::Mode2;
        m.start = vcd::kPregapSectors + file_start + gaps + t.index1;
        m.file = t.file;
        m.layout = layout_of(t.mode);
        m.offset = t.index1 * sector_bytes(m.layout);
        m.held = sectors[t.file] - t.index1;
        // A track runs to the next track of its file (its INDEX 00 where it has one), or to
        // the end of the file.
        std::int64_t end = sectors[t.file];
        if (i + 1 < all.size() && all[i + 1].file == t.file)
            end = all[i + 1].index0.value_or(all[i + 1].index1);
        m.length = std::max<std::int64_t>(end - t.index1, 0);
        m.line = t.line;
        m.start_line = t.index1_line;
        if (m.type == TrackType::Mode2) add_span(map, sheet, i, m.start, sectors);
        map.tracks.push_back(m);
        gaps += t.postgap;
    }
    return map;
}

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

} // namespace pbc
