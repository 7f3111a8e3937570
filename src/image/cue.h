// Cue sheets: the text that names the BIN files of a disc image and where each track starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pbc {

// Mode2Form: MODE2/2336, the raw sector without its sync and header.
enum class TrackMode { Mode2Raw, Mode2Form, Mode1Raw, Audio };

struct CueTrack {
    int number = 0;
    TrackMode mode = TrackMode::Mode2Raw;
    std::size_t file = 0; // index into CueSheet::files
    // INDEX 00 and INDEX 01, in sectors from the start of the track's file.
    std::optional<std::int64_t> index0;
    std::int64_t index1 = -1;
    // Sectors of PREGAP and POSTGAP: on the disc, but not in the file.
    std::int64_t pregap = 0;
    std::int64_t postgap = 0;
    int line = 0;        // line of the TRACK command
    int index1_line = 0; // line of its INDEX 01
};

struct CueFile {
    std::string name; // as the cue sheet writes it
    std::string path; // relative to the cue sheet's folder
    int line = 0;
};

struct CueSheet {
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;
};

// A cue sheet that cannot be used: the line (0: the whole sheet) and what is wrong.
struct CueError {
    int line = 0;
    std::string what;
};

// Parses `text` (UTF-8, with or without a byte-order mark, LF, CRLF or CR line ends). FILE
// names are taken relative to `folder` (empty: the current folder). On failure returns nothing
// and fills `err`.
std::optional<CueSheet> parse_cue(std::string_view text, const std::string& folder, CueError& err);

// The folder part of a path ("" when there is none), with its trailing slash.
std::string folder_of(const std::string& path);

// True when `head`, the first bytes of a file, begin like a cue sheet: an optional byte-order
// mark, blank space, then one of the commands a cue sheet starts with.
bool looks_like_cue(std::string_view head);

} // namespace pbc
