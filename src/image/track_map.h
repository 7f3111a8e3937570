// Where a disc image keeps each sector: every format that stores a disc as data files and a
// description of them (cue sheets, cdrdao TOC files, Nero, CloneCD and Alcohol images) is
// read into one map from disc address to file, position and sector layout, and one disc
// behind the image interface reads and writes through that map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "image/disc.h"
#include "platform/file.h"

namespace pbc {

// How a file stores each sector.
enum class SectorLayout {
    Raw,    // 2352 bytes: sync, header, subheader, data, EDC and parity
    RawSub, // the same, followed by 96 bytes of subchannel (2448 in all)
    Mode2,  // 2336 bytes: the raw sector without its sync and header
    Cooked, // 2048 bytes of Form 1 data: subheader, EDC, parity and all Form 2 data lost
};

// Bytes a sector of `layout` takes in its file.
std::int64_t sector_bytes(SectorLayout layout);
// Where the subheader starts within such a sector (-1 for Cooked, which has none).
std::int64_t subheader_at(SectorLayout layout);
// How the format's documentation names the layout, for messages: "2352", "2352+96", "2336",
// "2048".
const char* layout_name(SectorLayout layout);

enum class TrackType { Mode2, Mode1, Audio };

// A file of the image, as its description names it.
struct MapFile {
    std::string name;      // as the description writes it, for messages
    std::string path;      // where it is opened
    int line = 0;          // the line of the description that names it (0: none)
    bool is_image = false; // the image file itself (a Nero image): not opened a second time
};

// A run of sectors that one file stores one after another.
struct MapSpan {
    std::size_t file = 0;     // index into TrackMap::files
    std::int64_t offset = 0;  // file position of the span's first sector
    std::int64_t address = 0; // disc address of that sector (track 1's sector 0 is 150)
    std::int64_t sectors = 0;
    SectorLayout layout = SectorLayout::Raw;
};

struct MapTrack {
    int number = 0;
    TrackType type = TrackType::Mode2;
    // The disc address of its INDEX 01: where a burner puts its first sector, and where an
    // entry point of ENTRIES.VCD names it.
    std::int64_t start = 0;
    // Sectors from `start` to the start of the next track's pregap (or to the end of the data).
    std::int64_t length = 0;
    // Where its sector at `start` is stored, and how many sectors the file holds from there
    // on (for track 1 the control records may run past the track into what the file holds
    // next, as they could in a BIN).
    std::size_t file = 0;
    std::int64_t offset = 0;
    std::int64_t held = 0;
    SectorLayout layout = SectorLayout::Raw;
    int line = 0;       // where the description defines it (0: none)
    int start_line = 0; // where it gives the track's start (0: at `line`)
};

struct TrackMap {
    std::vector<MapFile> files;
    // In track order, from track 1.
    std::vector<MapTrack> tracks;
    // Every stored span of Mode 2 sectors (pregaps included where stored), in address
    // order and not overlapping; read_form2 reads through them.
    std::vector<MapSpan> spans;
    // Each file's size in bytes, as the map was made from it: the disc refuses a file that
    // has changed size by the time it is opened for the run.
    std::vector<std::int64_t> sizes;
    // How the description names a track's INDEX 01 ("its INDEX 01", "its start") and a
    // Mode 2 track ("MODE2/2352 or MODE2/2336 track"), for the messages of the disc.
    std::string start_term = "its start";
    std::string mode2_term = "Mode 2 track";
};

// The size of the file at `path` in bytes, or -1 when there is none. The readers take it from
// their caller so that tests and the fuzz target can run them without files. A reader asks it
// for every file it names, in order, before it refuses any file on its size (so that asking
// is also how the files of a set are listed), and does not refuse a file for being longer than
// the description needs.
using SizeOf = std::function<std::int64_t(const std::string& path)>;
// The size of a file on disk (path_size): nothing is opened.
std::int64_t size_on_disk(const std::string& path);

// `path` with its extension (if its name has one) replaced by `ext` (".img"), in upper case
// when the extension it replaces has upper-case letters and no lower-case one: the data files of a set named
// DISC.CCD or DISC.MDS (as systems that ignore case often leave them) are DISC.IMG, DISC.SUB
// and DISC.MDF.
std::string beside(const std::string& path, std::string_view ext);

// The refusal of something at `line` of the description at `path` (0: of the whole of it):
// "path:line: what", status 246.
Failure description_refusal(const std::string& path, int line, const std::string& what);

// The readers of the formats. Each reads the description open as `img` (named `path`),
// takes the sizes of the files it names through `size_of`, and gives the map or refuses
// (246) in its own terms: the line of a text description, the chunk or block of a binary
// one. A read that fails is status 255, "Can't read file: PATH"; a file that the description
// names but that cannot be opened is status 255, "Can't open file: PATH".
Result<TrackMap> map_cue(File& img, const std::string& path, const SizeOf& size_of);
Result<TrackMap> map_toc(File& img, const std::string& path, const SizeOf& size_of);
Result<TrackMap> map_nrg(File& img, const std::string& path, const SizeOf& size_of);
Result<TrackMap> map_ccd(File& img, const std::string& path, const SizeOf& size_of);
Result<TrackMap> map_mds(File& img, const std::string& path, const SizeOf& size_of);

// Content tests for the probe: true when the first bytes of a file begin like the format's
// description (`tail` is the file's last 12 bytes, for a Nero image's footer).
bool looks_like_toc(std::string_view head);
bool looks_like_ccd(std::string_view head);
bool looks_like_mds(CBytes head);
bool looks_like_nrg(CBytes tail);

// The disc behind a map: `img` is the opened image file (the description, or the Nero
// image). Opens the map's files as `use` asks (track 1's file for writing and locked
// exclusively for a run that writes; else for reading with a shared lock), checks track 1,
// and reads and writes through the map.
std::unique_ptr<DiscImage> make_mapped_disc(ImageKind kind, File& img, const std::string& path,
                                            DiscUse use);

// The map of an image of `kind` (Cue, Toc, Nrg, Ccd or Mds).
Result<TrackMap> read_track_map(ImageKind kind, File& img, const std::string& path,
                                const SizeOf& size_of);

} // namespace pbc
