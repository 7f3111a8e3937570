// Alcohol images: the descriptor (BASE.mds, version 1.x, little-endian) holds a header, a
// block for each session and an 80-byte block for each entry of a session's table of
// contents; a track's block says its mode, sector size (with 96 bytes of interleaved
// subchannel or without), start sector and its place in a data file, which a footer names
// ("*.mdf": the descriptor's own name with .mdf). A track's extra block gives its pregap and
// its length; the pregap is stored where the data file holds it right before the track's
// start offset, after the sectors of the track before it in that file (else it is left out). A
// track may run over several data files one after another, each piece whole sectors, the first from
// the track's start offset, the others from their start.
#include <algorithm>

#include "image/image.h"
#include "image/sector_codec.h"
#include "image/track_map.h"
#include "platform/file.h"

namespace pbc {

namespace {

constexpr std::array<std::uint8_t, 16> kSignature = {'M', 'E', 'D', 'I', 'A', ' ', 'D', 'E',
                                                     'S', 'C', 'R', 'I', 'P', 'T', 'O', 'R'};
// A descriptor of a CD is a few kilobytes; one of a DVD with its structures a few more.
constexpr std::int64_t kMdsLimit = 4 << 20;
constexpr std::size_t kHeader = 88, kSessionBlock = 24, kTrackBlock = 80, kExtraBlock = 8,
                      kFooter = 16;
// More data files than this for one track is no image of a CD (and 99 tracks of as many
// files keep the list of files small).
constexpr std::uint32_t kFilesLimit = 32;

std::string at_offset(std::size_t pos) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%zX", pos);
    return std::string("at offset ") + buf;
}

std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

std::uint64_t get_le64(CBytes b, std::size_t off) {
    return static_cast<std::uint64_t>(get_le32(b, off)) |
           static_cast<std::uint64_t>(get_le32(b, off + 4)) << 32;
}

// UTF-16LE up to its NUL, as UTF-8; false for a lone surrogate.
bool utf8_of_utf16(CBytes b, std::size_t from, std::size_t to, std::string& out) {
    for (std::size_t i = from; i + 1 < to; i += 2) {
        std::uint32_t c = get_le16(b, i);
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 3 >= to) return false;
            const std::uint32_t lo = get_le16(b, i + 2);
            if (lo < 0xDC00 || lo >= 0xE000) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c < 0xE000) {
            return false;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

struct Piece {
    std::size_t file = 0;
    std::int64_t offset = 0;
};

struct MdsTrack {
    int number = 0;
    std::size_t block = 0; // file position of its track block
    TrackType type = TrackType::Mode2;
    SectorLayout layout = SectorLayout::Raw;
    std::int64_t start = 0; // disc address
    std::int64_t pregap = 0;
    std::int64_t length = 0;
    std::vector<Piece> pieces; // the first at the track's start offset, the rest from 0
};

} // namespace

bool looks_like_mds(CBytes head) {
    return head.size() >= kSignature.size() && bytes_equal(head, 0, kSignature);
}

Result<TrackMap> map_mds(File& mds, const std::string& path, const SizeOf& size_of) {
    auto refuse = [&](const std::string& what) { return description_refusal(path, 0, what); };
    const std::int64_t size = file_size(mds);
    if (size > kMdsLimit) return refuse("larger than 4 MiB: not an Alcohol descriptor");
    std::vector<std::uint8_t> d(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    if (!file_seek_set(mds, 0) || !read_exact(mds, d))
        return Failure{kExitIo, "Can't read file: " + path};
    const CBytes b(d);
    // Whether [pos, pos + n) lies inside the descriptor.
    auto inside = [&](std::uint64_t pos, std::uint64_t n) {
        return pos <= b.size() && n <= b.size() - pos;
    };
    const std::string total = " (the descriptor is " + std::to_string(b.size()) + " bytes long)";
    if (!inside(0, kHeader))
        return refuse("the header runs past the end of the descriptor" + total);
    if (!looks_like_mds(b)) return refuse("the header does not begin with MEDIA DESCRIPTOR");
    if (b[16] != 1)
        return refuse("the header " + at_offset(16) + " gives version " + std::to_string(b[16]) +
                      "." + std::to_string(b[17]) +
                      ": only descriptors of version 1.x can be read (later ones are encrypted)");
    const unsigned medium = get_le16(b, 18);
    if (medium == 0x10 || medium == 0x12)
        return refuse("the header " + at_offset(18) + " gives medium type " + hex2(medium) +
                      ", a DVD: a Video CD is a CD");
    if (medium > 2)
        return refuse("the header " + at_offset(18) + " gives medium type " + hex2(medium) +
                      ", which is no medium a descriptor names");
    const unsigned sessions = get_le16(b, 20);
    if (sessions != 1)
        return refuse("the header " + at_offset(20) + " gives " + std::to_string(sessions) +
                      " sessions: only an image of a single-session disc can be read");
    const std::uint32_t session_at = get_le32(b, 80);
    if (!inside(session_at, kSessionBlock))
        return refuse("the session block " + at_offset(session_at) +
                      " runs past the end of the descriptor" + total);
    const std::size_t s = session_at;
    const unsigned blocks = b[s + 10];
    const std::uint32_t tracks_at = get_le32(b, s + 20);
    if (!inside(tracks_at, static_cast<std::uint64_t>(blocks) * kTrackBlock))
        return refuse("the " + std::to_string(blocks) + " track blocks of the session block " +
                      at_offset(s) + " (from " + at_offset(tracks_at) +
                      ") run past the end of the descriptor" + total);

    // The folder of the descriptor, for the data files it names.
    const std::size_t name_at = path_name_start(path);
    const std::string folder = path.substr(0, name_at);

    TrackMap map;
    map.start_term = "its start sector";
    map.mode2_term = "Mode 2 track";
    auto file_index = [&](const std::string& name) {
        std::string file_path;
        if (name.size() > 2 && name[0] == '*' && name[1] == '.') {
            file_path = beside(path, name.substr(1));
        } else {
            // A name with a folder (as Windows wrote it) is looked for beside the descriptor.
            const std::size_t slash = name.find_last_of("/\\");
            file_path = folder + (slash == std::string::npos ? name : name.substr(slash + 1));
        }
        for (std::size_t i = 0; i < map.files.size(); ++i)
            if (map.files[i].path == file_path) return i;
        map.files.push_back({file_path.substr(name_at), file_path, 0, false});
        return map.files.size() - 1;
    };

    std::vector<MdsTrack> tracks;
    for (unsigned k = 0; k < blocks; ++k) {
        const std::size_t t = tracks_at + static_cast<std::size_t>(k) * kTrackBlock;
        const unsigned point = b[t + 4];
        if (point < 1 || point > 99) continue; // the entries of the lead-in: A0, A1, A2, ...
        const std::string block =
            "the track block of track " + std::to_string(point) + " " + at_offset(t);
        MdsTrack m;
        m.number = static_cast<int>(point);
        m.block = t;
        if (!tracks.empty() && m.number != tracks.back().number + 1)
            return refuse(block + " follows that of track " + std::to_string(tracks.back().number));
        if (tracks.empty() && m.number != 1)
            return refuse(block + " is the first track block: there is no track 1");
        // The low four bits give the mode (the high ones change nothing).
        const unsigned mode = b[t] & 0x0F;
        switch (mode) {
        case 0x1:
        case 0x9:
            m.type = TrackType::Audio;
            break;
        case 0x2:
        case 0xA:
            m.type = TrackType::Mode1;
            break;
        case 0x6:
        case 0xE:
            return refuse(block + ": track mode " + hex2(b[t]) + " is none that can be read");
        default:
            m.type = TrackType::Mode2;
            break;
        }
        const unsigned sub = b[t + 1];
        if (sub != 0 && sub != 8)
            return refuse(block + ": subchannel mode " + hex2(sub) +
                          " is none that can be read (0: none, 8: 96 bytes interleaved)");
        const unsigned sector_size = get_le16(b, t + 16);
        const unsigned main = sub == 8 && sector_size >= 96 ? sector_size - 96 : sector_size;
        if (main == 2352)
            m.layout = sub == 8 ? SectorLayout::RawSub : SectorLayout::Raw;
        else if (main == 2336 && sub == 0)
            m.layout = SectorLayout::Mode2;
        else if (main == 2048 && sub == 0)
            m.layout = SectorLayout::Cooked;
        else
            return refuse(block + ": sectors of " + std::to_string(sector_size) + " bytes" +
                          (sub == 8 ? " with subchannel" : "") +
                          " are none that can be read (2352, 2352+96, 2336 or 2048)");
        const std::uint32_t extra = get_le32(b, t + 12);
        if (extra == 0)
            return refuse(block + " has no extra block, so the track's length is not known");
        if (!inside(extra, kExtraBlock))
            return refuse(block + ": its extra block " + at_offset(extra) +
                          " runs past the end of the descriptor" + total);
        m.pregap = get_le32(b, extra);
        m.length = get_le32(b, extra + 4);
        if (m.length == 0) return refuse(block + ": its extra block gives it no sectors");
        m.start = vcd::kPregapSectors + static_cast<std::int64_t>(get_le32(b, t + 36));
        const std::uint64_t start_offset = get_le64(b, t + 40);
        const std::uint32_t files = get_le32(b, t + 48);
        const std::uint32_t footer = get_le32(b, t + 52);
        if (files == 0 || files > kFilesLimit)
            return refuse(block + " names " + std::to_string(files) + " data files (from 1 to " +
                          std::to_string(kFilesLimit) + ")");
        if (!inside(footer, static_cast<std::uint64_t>(files) * kFooter))
            return refuse(block + ": its " + std::to_string(files) + " footers " +
                          at_offset(footer) + " run past the end of the descriptor" + total);
        if (start_offset > static_cast<std::uint64_t>(kAddressLimit) * 2448 * 2)
            return refuse(block + ": its start offset " + std::to_string(start_offset) +
                          " lies beyond any data file of a CD");
        for (std::uint32_t j = 0; j < files; ++j) {
            const std::size_t f = footer + static_cast<std::size_t>(j) * kFooter;
            const std::uint32_t name_pos = get_le32(b, f);
            const bool wide = get_le32(b, f + 4) != 0;
            const std::string foot = block + ": the footer " + at_offset(f);
            if (name_pos >= b.size())
                return refuse(foot + " names its file " + at_offset(name_pos) +
                              ", past the end of the descriptor" + total);
            std::size_t end = name_pos;
            if (wide) {
                while (end + 1 < b.size() && get_le16(b, end) != 0)
                    end += 2;
                if (end + 1 >= b.size())
                    return refuse(foot + ": the file name " + at_offset(name_pos) +
                                  " has no end before the end of the descriptor");
            } else {
                while (end < b.size() && b[end] != 0)
                    ++end;
                if (end >= b.size())
                    return refuse(foot + ": the file name " + at_offset(name_pos) +
                                  " has no end before the end of the descriptor");
            }
            std::string name;
            if (!wide)
                name.assign(d.begin() + static_cast<std::ptrdiff_t>(name_pos),
                            d.begin() + static_cast<std::ptrdiff_t>(end));
            else if (!utf8_of_utf16(b, name_pos, end, name))
                return refuse(foot + ": the file name " + at_offset(name_pos) +
                              " is not UTF-16 text");
            if (name.empty() || name == "*." || name.find('\0') != std::string::npos)
                return refuse(foot + " names no file");
            m.pieces.push_back(
                {file_index(name), j == 0 ? static_cast<std::int64_t>(start_offset) : 0});
        }
        if (!tracks.empty()) {
            const MdsTrack& prev = tracks.back();
            if (prev.start + prev.length > m.start - m.pregap)
                return refuse(
                    block + ": the track starts at " + msf_text(m.start) +
                    (m.pregap ? " after a pregap of " + std::to_string(m.pregap) + " sectors"
                              : std::string()) +
                    ", inside track " + std::to_string(prev.number) + ", which runs from " +
                    msf_text(prev.start) + " to " + msf_text(prev.start + prev.length));
        }
        tracks.push_back(std::move(m));
    }
    if (tracks.empty())
        return refuse("the session block " + at_offset(s) + " has no track block of a track");

    // Every data file's size first, then each file's refusals.
    for (const MapFile& f : map.files)
        map.sizes.push_back(size_of(f.path));
    for (std::size_t i = 0; i < map.files.size(); ++i)
        if (map.sizes[i] < 0) return Failure{kExitIo, "Can't open file: " + map.files[i].path};

    // Where in each file the sectors of the tracks before end: a pregap whose sectors a file
    // holds from there up to the track's start offset is stored (else it is left out).
    std::vector<std::int64_t> file_end(map.files.size(), 0);
    for (const MdsTrack& m : tracks) {
        const std::string block =
            "the track block of track " + std::to_string(m.number) + " " + at_offset(m.block);
        const std::int64_t stride = sector_bytes(m.layout);
        std::int64_t address = m.start, left = m.length;
        std::int64_t held = 0;
        for (std::size_t j = 0; j < m.pieces.size() && left > 0; ++j) {
            const Piece& p = m.pieces[j];
            const std::int64_t fsize = map.sizes[p.file];
            const std::string& fname = map.files[p.file].name;
            if (p.offset > fsize || (j == 0 && p.offset == fsize))
                return refuse(block + ": its start offset " + std::to_string(p.offset) +
                              " lies beyond the end of " + fname + " (" + std::to_string(fsize) +
                              " bytes)");
            const std::int64_t have = (fsize - p.offset) / stride;
            if (j == 0) held = have;
            const bool last = j + 1 == m.pieces.size();
            std::int64_t take = std::min(have, left);
            if (take < left && !last && (fsize - p.offset) % stride != 0)
                return refuse(block + ": " + fname + " ends inside a sector of " +
                              std::to_string(stride) + " bytes, before the track goes on in " +
                              map.files[m.pieces[j + 1].file].name);
            if (take <= 0) continue;
            const std::int64_t gap = j == 0 ? m.pregap : 0;
            const bool gap_stored = gap > 0 && p.offset - gap * stride == file_end[p.file];
            if (m.type == TrackType::Mode2 && m.layout != SectorLayout::Cooked) {
                if (gap_stored)
                    map.spans.push_back(
                        {p.file, p.offset - gap * stride, address - gap, gap + take, m.layout});
                else
                    map.spans.push_back({p.file, p.offset, address, take, m.layout});
            }
            file_end[p.file] = p.offset + take * stride;
            address += take;
            left -= take;
        }
        if (left > 0)
            return refuse(block + ": its " + std::to_string(m.length) + " sectors of " +
                          layout_name(m.layout) + " bytes run past the end of " +
                          map.files[m.pieces.back().file].name + " by " + std::to_string(left) +
                          " sectors");
        MapTrack t;
        t.number = m.number;
        t.type = m.type;
        t.start = m.start;
        t.length = m.length;
        t.file = m.pieces.front().file;
        t.offset = m.pieces.front().offset;
        t.held = held;
        t.layout = m.layout;
        map.tracks.push_back(t);
    }
    return map;
}

} // namespace pbc
