// CloneCD images: the control file (BASE.ccd, an INI-style text of sections and KEY=value
// lines) describes the disc's table of contents and tracks; BASE.img holds every sector of
// the disc as raw 2352 bytes from LBA 0 (disc address 150) on, pregaps included, and BASE.sub
// its subchannel, which the map never needs.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "image/image.h"
#include "image/sector_codec.h"
#include "image/track_map.h"
#include "platform/file.h"

namespace pbc {

namespace {

// A control file is a few kilobytes; anything this large is not one.
constexpr std::int64_t kCcdLimit = 1 << 20;

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view strip_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// A number as CloneCD writes them: decimal, possibly negative, or hexadecimal behind "0x".
std::optional<std::int64_t> parse_number(std::string_view s) {
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * base + d;
    }
    return negative ? -v : v;
}

struct Value {
    std::string text;
    int line = 0;
};

struct Section {
    std::string name; // as written, for messages: "TRACK 2"
    std::string kind; // upper case, without the number: "TRACK"
    std::optional<std::int64_t> number;
    int line = 0;
    std::map<std::string, Value> keys; // by upper-case key
};

struct Parsed {
    std::vector<Section> sections;
};

struct ParseError {
    int line = 0;
    std::string what;
};

std::optional<Parsed> parse_ccd(std::string_view text, ParseError& err) {
    Parsed p;
    auto fail = [&](int line, std::string what) {
        err = ParseError{line, std::move(what)};
        return std::nullopt;
    };
    text = strip_bom(text);
    int line_no = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(start, end - start);
        // A line ends at LF, at CRLF, or at a lone CR.
        start = end;
        if (start < text.size()) start += text.compare(start, 2, "\r\n") == 0 ? 2 : 1;
        ++line_no;
        for (char c : raw)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                return fail(line_no, "a control file is text, but this line holds binary bytes");
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail(line_no, "a section header with no closing ]");
            Section s;
            s.name = std::string(trim(line.substr(1, line.size() - 2)));
            s.line = line_no;
            const std::size_t space = s.name.find(' ');
            s.kind = upper(s.name.substr(0, space));
            if (space != std::string::npos) {
                s.number = parse_number(trim(std::string_view(s.name).substr(space + 1)));
                if (!s.number || *s.number < 0)
                    return fail(line_no, "[" + s.name + "]: the section's number is not a number");
            }
            if (p.sections.empty() && s.kind != "CLONECD")
                return fail(line_no, "the first section is [" + s.name + "], not [CloneCD]");
            for (const Section& o : p.sections)
                if (o.kind == s.kind && o.number == s.number)
                    return fail(line_no, "a second [" + s.name +
                                             "] section (the first is at line " +
                                             std::to_string(o.line) + ")");
            p.sections.push_back(std::move(s));
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail(line_no, "neither a [section] header nor a KEY=value line");
        if (p.sections.empty())
            return fail(line_no, "a KEY=value line before the [CloneCD] section");
        Section& s = p.sections.back();
        const std::string key = upper(trim(line.substr(0, eq)));
        if (s.kind == "CDTEXT") continue; // CD-Text packs: nothing the layout depends on
        auto [it, fresh] =
            s.keys.emplace(key, Value{std::string(trim(line.substr(eq + 1))), line_no});
        if (!fresh)
            return fail(line_no, "a second " + key + " in [" + s.name + "] (the first is at line " +
                                     std::to_string(it->second.line) + ")");
    }
    if (p.sections.empty()) return fail(0, "no [CloneCD] section");
    return p;
}

// One track as the control file gives it, from its [TRACK n] section and its TOC entry.
struct CcdTrack {
    int number = 0;
    int line = 0;       // its [TRACK n] header (or its TOC entry's)
    int start_line = 0; // its INDEX 1 (or its entry's PLBA)
    TrackType type = TrackType::Mode2;
    std::int64_t index1 = 0;
    std::optional<std::int64_t> index0;
    int index0_line = 0;
};

} // namespace

bool looks_like_ccd(std::string_view head) {
    head = strip_bom(head);
    std::size_t i = 0;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i])))
        ++i;
    return upper(head.substr(i, 9)) == "[CLONECD]";
}

Result<TrackMap> map_ccd(File& ccd, const std::string& path, const SizeOf& size_of) {
    auto refuse = [&](int line, const std::string& what) {
        return description_refusal(path, line, what);
    };
    const std::int64_t size = file_size(ccd);
    if (size > kCcdLimit) return refuse(0, "larger than 1 MiB: not a CloneCD control file");
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    if (!file_seek_set(ccd, 0) ||
        !read_exact(ccd, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}))
        return Failure{kExitIo, "Can't read file: " + path};
    ParseError perr;
    const std::optional<Parsed> parsed = parse_ccd(text, perr);
    if (!parsed) return refuse(perr.line, perr.what);
    const std::vector<Section>& sections = parsed->sections;

    auto find = [&](const std::string& kind,
                    std::optional<std::int64_t> number = std::nullopt) -> const Section* {
        for (const Section& s : sections)
            if (s.kind == kind && s.number == number) return &s;
        return nullptr;
    };
    // A key's number, in [lo, hi]; nullopt with `err` set when it is missing or wrong.
    std::optional<Failure> err;
    auto number_of = [&](const Section& s, const std::string& key, std::int64_t lo, std::int64_t hi,
                         bool required) -> std::optional<std::int64_t> {
        const auto it = s.keys.find(upper(key));
        if (it == s.keys.end()) {
            if (required) err = refuse(s.line, "[" + s.name + "] has no " + key + "= line");
            return std::nullopt;
        }
        const std::optional<std::int64_t> v = parse_number(it->second.text);
        if (!v || *v < lo || *v > hi) {
            err = refuse(it->second.line, key + "=" + it->second.text + " in [" + s.name +
                                              "] is not a number from " + std::to_string(lo) +
                                              " to " + std::to_string(hi));
            return std::nullopt;
        }
        return v;
    };
    auto line_of = [](const Section& s, const std::string& key) {
        const auto it = s.keys.find(upper(key));
        return it == s.keys.end() ? s.line : it->second.line;
    };

    const Section* disc = find("DISC");
    if (!disc) return refuse(0, "no [Disc] section");
    const std::optional<std::int64_t> entries = number_of(*disc, "TocEntries", 1, 1000, true);
    if (!entries) return *err;
    const std::optional<std::int64_t> sessions = number_of(*disc, "Sessions", 1, 99, true);
    if (!sessions) return *err;
    if (*sessions != 1)
        return refuse(line_of(*disc, "Sessions"),
                      "Sessions=" + std::to_string(*sessions) +
                          ": only an image of a single-session disc can be read");
    const std::optional<std::int64_t> scrambled =
        number_of(*disc, "DataTracksScrambled", 0, 1, false);
    if (err) return *err;
    if (scrambled == 1)
        return refuse(line_of(*disc, "DataTracksScrambled"),
                      "DataTracksScrambled=1: the data tracks are stored scrambled, and their "
                      "sectors cannot be read or written as they are");

    // The TOC entries: every one of [Entry 0] to [Entry TocEntries-1], and no other.
    struct Point {
        const Section* entry = nullptr;
        std::int64_t plba = 0;
        std::optional<std::int64_t> control;
        std::int64_t psec = 0;
    };
    std::map<std::int64_t, Point> points;
    for (const Section& s : sections)
        if (s.kind == "ENTRY" && (!s.number || *s.number >= *entries))
            return refuse(s.line, "[" + s.name + "] lies beyond TocEntries=" +
                                      std::to_string(*entries) + " of [Disc]");
    for (std::int64_t k = 0; k < *entries; ++k) {
        const Section* e = find("ENTRY", k);
        if (!e)
            return refuse(line_of(*disc, "TocEntries"), "TocEntries=" + std::to_string(*entries) +
                                                            " of [Disc], but there is no [Entry " +
                                                            std::to_string(k) + "]");
        const std::optional<std::int64_t> session = number_of(*e, "Session", 1, 99, true);
        if (!session) return *err;
        if (*session != 1)
            return refuse(line_of(*e, "Session"),
                          "[" + e->name + "] lies in session " + std::to_string(*session) +
                              ": only an image of a single-session disc can be read");
        const std::optional<std::int64_t> point = number_of(*e, "Point", 0, 255, true);
        if (!point) return *err;
        const std::optional<std::int64_t> control = number_of(*e, "Control", 0, 15, false);
        if (err) return *err;
        const std::optional<std::int64_t> psec = number_of(*e, "PSec", 0, 255, false);
        if (err) return *err;
        std::optional<std::int64_t> plba = number_of(*e, "PLBA", -150, 450000, false);
        if (err) return *err;
        const bool track = *point >= 1 && *point <= 99;
        if (track || *point == 0xA2) {
            // The start as minutes, seconds and frames, where it is given, says the same.
            const std::optional<std::int64_t> m = number_of(*e, "PMin", 0, 99, false);
            const std::optional<std::int64_t> sec = number_of(*e, "PSec", 0, 59, false);
            const std::optional<std::int64_t> f = number_of(*e, "PFrame", 0, 74, false);
            if (err) return *err;
            if (m && sec && f) {
                const std::int64_t msf = (*m * 60 + *sec) * 75 + *f - vcd::kPregapSectors;
                if (plba && *plba != msf)
                    return refuse(line_of(*e, "PLBA"),
                                  "PLBA=" + std::to_string(*plba) + " in [" + e->name +
                                      "] is not its PMin/PSec/PFrame " + msf_text(msf + 150) +
                                      " (LBA " + std::to_string(msf) + ")");
                plba = msf;
            }
            if (!plba) return refuse(e->line, "[" + e->name + "] has no PLBA= line");
        }
        if (points.count(*point))
            return refuse(line_of(*e, "Point"),
                          "[" + e->name + "] gives Point=" + std::to_string(*point) +
                              " again (as [" + points[*point].entry->name + "] does)");
        points[*point] = Point{e, plba.value_or(0), control, psec.value_or(0)};
    }
    // The disc type of point A0: 0x20 is a CD-ROM XA disc, whose data tracks are Mode 2.
    const bool xa = points.count(0xA0) && points[0xA0].psec == 0x20;

    // The tracks: those of a [TRACK n] section or a TOC entry, numbered on from 1.
    std::map<int, CcdTrack> by_number;
    for (const Section& s : sections) {
        if (s.kind != "TRACK") continue;
        if (!s.number || *s.number < 1 || *s.number > 99)
            return refuse(s.line, "[" + s.name + "]: a track number runs from 1 to 99");
        CcdTrack t;
        t.number = static_cast<int>(*s.number);
        t.line = s.line;
        const auto it = points.find(*s.number);
        const Point* p = it == points.end() ? nullptr : &it->second;
        const std::optional<std::int64_t> mode = number_of(s, "MODE", 0, 255, false);
        if (err) return *err;
        if (mode) {
            if (*mode > 2)
                return refuse(line_of(s, "MODE"),
                              "MODE=" + std::to_string(*mode) + " of track " +
                                  std::to_string(t.number) +
                                  " is no track mode of a CloneCD image (0 audio, 1 Mode 1, 2 "
                                  "Mode 2)");
            t.type = *mode == 0   ? TrackType::Audio
                     : *mode == 1 ? TrackType::Mode1
                                  : TrackType::Mode2;
        } else if (p && p->control) {
            t.type = (*p->control & 4) == 0 ? TrackType::Audio
                     : xa                   ? TrackType::Mode2
                                            : TrackType::Mode1;
        } else {
            return refuse(s.line, "[" + s.name +
                                      "] has no MODE= line, and no TOC entry gives "
                                      "the track's Control");
        }
        const std::optional<std::int64_t> index1 = number_of(s, "INDEX 1", 0, 450000, false);
        if (err) return *err;
        if (index1) {
            t.index1 = *index1;
            t.start_line = line_of(s, "INDEX 1");
            if (p && p->plba != *index1)
                return refuse(t.start_line, "INDEX 1=" + std::to_string(*index1) + " of track " +
                                                std::to_string(t.number) +
                                                " is not the PLBA=" + std::to_string(p->plba) +
                                                " of its TOC entry [" + p->entry->name + "]");
        } else if (p) {
            t.index1 = p->plba;
            t.start_line = line_of(*p->entry, "PLBA");
        } else {
            return refuse(s.line, "[" + s.name +
                                      "] has no INDEX 1= line, and no TOC entry "
                                      "gives the track's PLBA");
        }
        t.index0 = number_of(s, "INDEX 0", 0, 450000, false);
        if (err) return *err;
        t.index0_line = line_of(s, "INDEX 0");
        by_number[t.number] = t;
    }
    for (const auto& [point, p] : points) {
        if (point < 1 || point > 99 || by_number.count(static_cast<int>(point))) continue;
        CcdTrack t;
        t.number = static_cast<int>(point);
        t.line = p.entry->line;
        t.start_line = line_of(*p.entry, "PLBA");
        if (!p.control)
            return refuse(p.entry->line, "[" + p.entry->name +
                                             "] has no Control= line, and no "
                                             "[TRACK " +
                                             std::to_string(point) + "] gives the track's MODE");
        t.type = (*p.control & 4) == 0 ? TrackType::Audio
                 : xa                  ? TrackType::Mode2
                                       : TrackType::Mode1;
        t.index1 = p.plba;
        by_number[t.number] = t;
    }
    if (by_number.empty()) return refuse(0, "no [TRACK 1] section and no TOC entry of a track");
    std::vector<CcdTrack> tracks;
    for (const auto& [n, t] : by_number) {
        const int expect = static_cast<int>(tracks.size()) + 1;
        if (n != expect)
            return refuse(t.line, "track " + std::to_string(n) + " follows " +
                                      (tracks.empty() ? std::string("no track 1")
                                                      : "track " + std::to_string(expect - 1)));
        if (!tracks.empty()) {
            const CcdTrack& prev = tracks.back();
            if (t.index1 <= prev.index1)
                return refuse(t.start_line, "track " + std::to_string(n) + " starts at LBA " +
                                                std::to_string(t.index1) + ", not after track " +
                                                std::to_string(prev.number) + " (LBA " +
                                                std::to_string(prev.index1) + ")");
        }
        if (t.index0 &&
            (*t.index0 > t.index1 || (!tracks.empty() && *t.index0 <= tracks.back().index1)))
            return refuse(t.index0_line, "INDEX 0=" + std::to_string(*t.index0) + " of track " +
                                             std::to_string(n) +
                                             " does not lie between the start of the track "
                                             "before it and its INDEX 1");
        tracks.push_back(t);
    }
    if (tracks.front().index1 < 0)
        return refuse(tracks.front().start_line, "track 1 starts before LBA 0, where " +
                                                     std::string("the image's first sector is"));

    // The data: BASE.img beside the control file (BASE.sub is never needed).
    const std::size_t name_at = path_name_start(path);
    TrackMap map;
    map.start_term = "its INDEX 1";
    map.mode2_term = "MODE=2 track";
    const std::string img_path = beside(path, ".img");
    map.files.push_back({img_path.substr(name_at), img_path, 0, false});
    map.sizes.push_back(size_of(img_path));
    const std::int64_t img_size = map.sizes.front();
    const std::string& img_name = map.files.front().name;
    if (img_size < 0) return Failure{kExitIo, "Can't open file: " + img_path};
    const auto raw = static_cast<std::int64_t>(kRawSectorSize);
    if (img_size % raw != 0)
        return refuse(0, img_name + " is " + std::to_string(img_size) +
                             " bytes long, not a whole number of 2352-byte sectors");
    const std::int64_t sectors = img_size / raw;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const CcdTrack& t = tracks[i];
        if (t.index1 >= sectors)
            return refuse(t.start_line, "INDEX 1 of track " + std::to_string(t.number) + " (LBA " +
                                            std::to_string(t.index1) + ") lies beyond the end of " +
                                            img_name + ", which holds " + std::to_string(sectors) +
                                            " sectors");
        // A track runs to the next one's INDEX 0 (its INDEX 1 where it has none), the last
        // to the end of the image; its stored sectors begin at its own INDEX 0, or where the
        // track before it ends.
        const std::int64_t end =
            i + 1 < tracks.size() ? tracks[i + 1].index0.value_or(tracks[i + 1].index1) : sectors;
        MapTrack m;
        m.number = t.number;
        m.type = t.type;
        m.start = vcd::kPregapSectors + t.index1;
        m.length = end - t.index1;
        m.file = 0;
        m.offset = t.index1 * raw;
        m.held = sectors - t.index1;
        m.layout = SectorLayout::Raw;
        m.line = t.line;
        m.start_line = t.start_line;
        if (t.type == TrackType::Mode2) {
            const std::int64_t from = i == 0 ? 0 : t.index0.value_or(t.index1);
            if (end > from)
                map.spans.push_back(
                    {0, from * raw, vcd::kPregapSectors + from, end - from, SectorLayout::Raw});
        }
        map.tracks.push_back(m);
    }
    return map;
}

} // namespace pbc
