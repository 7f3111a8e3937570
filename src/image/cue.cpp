#include "image/cue.h"

#include <array>
#include <cctype>

#include "platform/file.h"
#include "vcd/records.h"

namespace pbc {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Splits a line into words; a word in double quotes may hold blanks. Returns false when a
// quote is not closed.
bool split_words(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string w;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            w.assign(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                w += line[i++];
        }
        words.push_back(w);
    }
    return true;
}

bool parse_number(const std::string& s, int max_digits, int& out) {
    if (s.empty() || s.size() > static_cast<std::size_t>(max_digits)) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// mm:ss:ff, 75 frames (sectors) a second.
bool parse_time(const std::string& s, std::int64_t& sectors) {
    const std::size_t a = s.find(':');
    const std::size_t b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos) return false;
    int m, sec, f;
    if (!parse_number(s.substr(0, a), 3, m) || !parse_number(s.substr(a + 1, b - a - 1), 2, sec) ||
        !parse_number(s.substr(b + 1), 2, f) || sec > 59 || f > 74)
        return false;
    sectors = vcd::address_of(m, sec, f);
    return true;
}

bool is_text_byte(unsigned char c) {
    return c >= 0x20 || c == '\t' || c == '\r' || c == '\n';
}

// Commands that carry nothing the disc layout depends on.
constexpr std::array<const char*, 11> kIgnored = {"REM",        "CATALOG",  "TITLE",  "PERFORMER",
                                                  "SONGWRITER", "FLAGS",    "ISRC",   "CDTEXTFILE",
                                                  "COMPOSER",   "ARRANGER", "MESSAGE"};

bool ignored(const std::string& cmd) {
    for (const char* k : kIgnored)
        if (cmd == k) return true;
    return false;
}

std::string_view strip_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

} // namespace

std::string folder_of(const std::string& path) {
    return path.substr(0, path_name_start(path));
}

bool looks_like_cue(std::string_view head) {
    head = strip_bom(head);
    std::size_t i = 0;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i])))
        ++i;
    std::size_t j = i;
    while (j < head.size() && std::isalpha(static_cast<unsigned char>(head[j])))
        ++j;
    if (j == head.size() || (head[j] != ' ' && head[j] != '\t')) return false;
    const std::string cmd = upper(head.substr(i, j - i));
    return cmd == "FILE" || (cmd != "FLAGS" && cmd != "ISRC" && ignored(cmd));
}

std::optional<CueSheet> parse_cue(std::string_view text, const std::string& folder, CueError& err) {
    CueSheet sheet;
    auto fail = [&](int line, std::string what) {
        err = CueError{line, std::move(what)};
        return std::nullopt;
    };
    text = strip_bom(text);
    int line_no = 0;
    std::vector<std::string> w;
    std::size_t start = 0;
    while (start < text.size()) {
        // A line ends at LF, at CRLF, or at a lone CR (as old Mac text files have it).
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
        ++line_no;
        for (char c : line)
            if (!is_text_byte(static_cast<unsigned char>(c)))
                return fail(line_no, "not a text file (a cue sheet holds only text)");
        if (!split_words(line, w)) return fail(line_no, "a quote is not closed");
        if (w.empty()) continue;
        const std::string cmd = upper(w[0]);
        if (ignored(cmd)) continue;

        if (cmd == "FILE") {
            if (w.size() != 3 || w[1].empty())
                return fail(line_no, "FILE needs a name and a type: FILE \"name.bin\" BINARY");
            if (upper(w[2]) != "BINARY")
                return fail(line_no, "FILE type " + w[2] + " cannot be read: only BINARY files");
            if (!sheet.tracks.empty() && sheet.tracks.back().index1 < 0)
                return fail(line_no, "FILE between a TRACK and its INDEX 01");
            if (!sheet.files.empty() &&
                (sheet.tracks.empty() || sheet.tracks.back().file != sheet.files.size() - 1))
                return fail(line_no, "FILE after a FILE that has no TRACK");
            const std::string path = path_is_absolute(w[1]) ? w[1] : folder + w[1];
            sheet.files.push_back(CueFile{w[1], path, line_no});
            continue;
        }
        if (cmd == "TRACK") {
            if (sheet.files.empty()) return fail(line_no, "TRACK before any FILE");
            int n;
            if (w.size() != 3 || !parse_number(w[1], 2, n) || n < 1)
                return fail(line_no, "TRACK needs a number from 01 to 99 and a mode");
            const int expected = sheet.tracks.empty() ? 1 : sheet.tracks.back().number + 1;
            if (n != expected)
                return fail(line_no, "track " + w[1] + " is out of order: expected track " +
                                         std::to_string(expected));
            const std::string mode = upper(w[2]);
            CueTrack t;
            t.number = n;
            t.file = sheet.files.size() - 1;
            t.line = line_no;
            if (mode == "MODE2/2352") {
                t.mode = TrackMode::Mode2Raw;
            } else if (mode == "MODE2/2336") {
                t.mode = TrackMode::Mode2Form;
            } else if (mode == "MODE1/2352") {
                t.mode = TrackMode::Mode1Raw;
            } else if (mode == "AUDIO") {
                t.mode = TrackMode::Audio;
            } else {
                return fail(line_no, "track mode " + w[2] +
                                         " cannot be read: only MODE2/2352, MODE2/2336, "
                                         "MODE1/2352 and AUDIO");
            }
            if (n == 1 && t.mode != TrackMode::Mode2Raw && t.mode != TrackMode::Mode2Form)
                return fail(line_no, "track 1 is " + w[2] +
                                         ": a Video CD's track 1 is MODE2/2352 or MODE2/2336");
            // One file holds sectors of one size.
            if (!sheet.tracks.empty() && sheet.tracks.back().file == t.file &&
                (sheet.tracks.back().mode == TrackMode::Mode2Form) !=
                    (t.mode == TrackMode::Mode2Form))
                return fail(line_no, "track " + w[1] +
                                         " has sectors of another size than the track before it "
                                         "in the same FILE");
            sheet.tracks.push_back(t);
            continue;
        }
        if (cmd == "INDEX" || cmd == "PREGAP" || cmd == "POSTGAP") {
            if (sheet.tracks.empty()) return fail(line_no, cmd + " before any TRACK");
            CueTrack& t = sheet.tracks.back();
            std::int64_t at;
            if (cmd == "INDEX") {
                int n;
                if (w.size() != 3 || !parse_number(w[1], 2, n) || !parse_time(w[2], at))
                    return fail(line_no, "INDEX needs a number and a time: INDEX 01 mm:ss:ff");
                if (n == 0) {
                    if (t.index0 || t.index1 >= 0) return fail(line_no, "INDEX 00 out of order");
                    t.index0 = at;
                } else if (n == 1) {
                    if (t.index1 >= 0) return fail(line_no, "a second INDEX 01 in one track");
                    if (t.index0 && at < *t.index0)
                        return fail(line_no, "INDEX 01 lies before INDEX 00");
                    t.index1 = at;
                    t.index1_line = line_no;
                } else if (t.index1 < 0 || at < t.index1) {
                    return fail(line_no, "INDEX " + w[1] + " lies before INDEX 01");
                }
                // Within one file, every track starts where the one before it has ended.
                const std::int64_t first = t.index0.value_or(t.index1);
                if (sheet.tracks.size() >= 2) {
                    const CueTrack& p = sheet.tracks[sheet.tracks.size() - 2];
                    if (p.file == t.file && first <= p.index1)
                        return fail(line_no, "track " + std::to_string(t.number) +
                                                 " starts before the track in front of it ends");
                }
                continue;
            }
            if (w.size() != 2 || !parse_time(w[1], at))
                return fail(line_no, cmd + " needs a time: " + cmd + " mm:ss:ff");
            if (cmd == "PREGAP") {
                if (t.index0 || t.index1 >= 0) return fail(line_no, "PREGAP after an INDEX");
                t.pregap = at;
            } else {
                if (t.index1 < 0) return fail(line_no, "POSTGAP before INDEX 01");
                t.postgap = at;
            }
            continue;
        }
        return fail(line_no, "unknown command " + w[0]);
    }
    if (sheet.tracks.empty()) return fail(0, "no TRACK: not a cue sheet of a disc");
    if (sheet.tracks.back().file != sheet.files.size() - 1)
        return fail(sheet.files.back().line, "FILE that has no TRACK");
    for (const CueTrack& t : sheet.tracks)
        if (t.index1 < 0)
            return fail(t.line, "track " + std::to_string(t.number) + " has no INDEX 01");
    return sheet;
}

} // namespace pbc
