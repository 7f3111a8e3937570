// Nero images: the sectors first, then a table of chunks, then a footer that says where the
// table starts. Version 1 ends with "NERO" and a 32-bit offset, version 2 with "NER5" and a
// 64-bit one; every number in them is big-endian. A disc written at once (DAO) lists its
// tracks' file positions in a DAOI or DAOX chunk and their disc addresses in a CUES or CUEX
// chunk, pregaps stored; a disc written a track at a time (TAO) lists them in an ETNF or ETN2
// chunk and leaves out the 150-sector pregap in front of each track.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "image/image.h"
#include "image/sector_codec.h"
#include "image/track_map.h"

namespace pbc {

namespace {

// A Nero image's chunk table is a few kilobytes (CD-TEXT, the largest, is under 40 KiB).
constexpr std::int64_t kTableLimit = 1 << 20;
constexpr std::size_t kMaxTracks = 99;
constexpr std::size_t kChunkHead = 8;
constexpr std::size_t kDaoHead = 22;

constexpr std::array<std::uint8_t, 4> kNero = {'N', 'E', 'R', 'O'};
constexpr std::array<std::uint8_t, 4> kNer5 = {'N', 'E', 'R', '5'};

std::uint64_t get_be64(CBytes b, std::size_t off) {
    return static_cast<std::uint64_t>(get_be32(b, off)) << 32 | get_be32(b, off + 4);
}

// How Nero codes a track's sectors (the same codes in DAO and TAO chunks).
struct Mode {
    TrackType type;
    SectorLayout layout;
};

std::optional<Mode> mode_of(std::uint32_t code) {
    switch (code) {
    case 0x00: // Mode 1, user data only
        return Mode{TrackType::Mode1, SectorLayout::Cooked};
    case 0x02: // Mode 2 Form 1, user data only
        return Mode{TrackType::Mode2, SectorLayout::Cooked};
    case 0x03: // Mode 2, without sync and header
        return Mode{TrackType::Mode2, SectorLayout::Mode2};
    case 0x05: // Mode 1, whole sector
        return Mode{TrackType::Mode1, SectorLayout::Raw};
    case 0x06: // Mode 2, whole sector
        return Mode{TrackType::Mode2, SectorLayout::Raw};
    case 0x07:
    case 0x08: // audio
        return Mode{TrackType::Audio, SectorLayout::Raw};
    case 0x0F: // the same with 96 bytes of subchannel after each sector
        return Mode{TrackType::Mode1, SectorLayout::RawSub};
    case 0x10:
        return Mode{TrackType::Audio, SectorLayout::RawSub};
    case 0x11:
        return Mode{TrackType::Mode2, SectorLayout::RawSub};
    default:
        return std::nullopt;
    }
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(v));
    return text;
}

std::string num(std::int64_t v) {
    return std::to_string(v);
}

std::string name_of_path(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A chunk of the table: its name, where it starts in the image, and its data.
struct Chunk {
    std::string name;
    std::int64_t pos = 0;
    CBytes data;
    std::string at() const {
        return "the " + name + (name.size() == 4 ? " chunk" : "") + " at byte " + num(pos);
    }
};

// "ETNF", or the bytes in hexadecimal when they are not all printable.
std::string chunk_name(CBytes id) {
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        if (id[i] < 0x21 || id[i] > 0x7E) {
            char h[16];
            std::snprintf(h, sizeof h, "0x%08X", static_cast<unsigned>(get_be32(id, 0)));
            return std::string("chunk ") + h;
        }
        text += static_cast<char>(id[i]);
    }
    return text;
}

// Where a track's sectors lie in the image and on the disc.
struct Stored {
    std::int64_t offset = 0;  // file position of its first stored sector (its pregap's)
    std::int64_t address = 0; // disc address of that sector
    std::int64_t sectors = 0; // pregap and track
};

// BCD number of a cue entry, or -1.
int bcd(std::uint8_t b) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return -1;
    return (b >> 4) * 10 + (b & 0x0F);
}

class NrgReader {
  public:
    NrgReader(File& img, const std::string& path) : img_(img), path_(path) {}

    Result<TrackMap> read() {
        const std::int64_t size = file_size(img_);
        if (size < 0) return Failure{kExitIo, "Can't read file: " + path_};
        map_.files.push_back({name_of_path(path_), path_, 0, true});
        map_.sizes.push_back(size);
        if (Status s = read_table(size); !s.ok()) return s.failure();
        if (Status s = read_chunks(); !s.ok()) return s.failure();
        const Status built = tao_ ? build_tao() : build_dao();
        if (!built.ok()) return built.failure();
        if (Status s = check_session(); !s.ok()) return s.failure();
        place_runs();
        return std::move(map_);
    }

  private:
    Failure refuse(const std::string& what) const { return description_refusal(path_, 0, what); }

    // The footer and the chunk table it points at.
    Status read_table(std::int64_t size) {
        if (size < 12)
            return refuse("is " + num(size) + " bytes long, too short for a Nero footer");
        std::array<std::uint8_t, 12> tail{};
        if (!file_seek_set(img_, size - 12) || !read_exact(img_, tail))
            return Failure{kExitIo, "Can't read file: " + path_};
        std::uint64_t table = 0;
        std::string footer;
        if (bytes_equal(tail, 0, kNer5)) {
            footer_ = size - 12;
            table = get_be64(tail, 4);
            footer = "the NER5 footer at byte " + num(footer_);
        } else if (bytes_equal(tail, 4, kNero)) {
            footer_ = size - 8;
            table = get_be32(tail, 8);
            footer = "the NERO footer at byte " + num(footer_);
        } else {
            return refuse("has no Nero footer: its last 12 bytes hold neither NER5 and a 64-bit "
                          "offset nor NERO and a 32-bit one");
        }
        if (table > static_cast<std::uint64_t>(footer_))
            return refuse(footer + " places the chunk table at byte " + std::to_string(table) +
                          ", beyond the footer itself");
        table_ = static_cast<std::int64_t>(table);
        if (footer_ - table_ > kTableLimit)
            return refuse(footer + " places the chunk table at byte " + num(table_) + ", " +
                          num(footer_ - table_) +
                          " bytes before it: more than the 1 MiB any Nero image's takes");
        bytes_.resize(static_cast<std::size_t>(footer_ - table_));
        if (!file_seek_set(img_, table_) || !read_exact(img_, bytes_))
            return Failure{kExitIo, "Can't read file: " + path_};
        return {};
    }

    // The chunks up to END!, each taken or skipped by its length.
    Status read_chunks() {
        const CBytes all(bytes_);
        std::size_t pos = 0;
        for (;;) {
            const std::int64_t at = table_ + static_cast<std::int64_t>(pos);
            if (all.size() - pos < kChunkHead) {
                if (pos == all.size())
                    return refuse("the chunk table from byte " + num(table_) +
                                  " reaches the footer at byte " + num(footer_) +
                                  " without an END! chunk");
                return refuse("the chunk head at byte " + num(at) +
                              " is cut by the footer at byte " + num(footer_));
            }
            Chunk c;
            c.name = chunk_name(all.subspan(pos, 4));
            c.pos = at;
            const std::uint32_t length = get_be32(all, pos + 4);
            if (length > all.size() - pos - kChunkHead)
                return refuse(c.at() + " is " + num(length) +
                              " bytes long and runs past the footer at byte " + num(footer_));
            c.data = all.subspan(pos + kChunkHead, length);
            pos += kChunkHead + length;
            if (c.name == "END!") break;
            std::optional<Chunk>* slot = nullptr;
            if (c.name == "ETNF" || c.name == "ETN2") slot = &tao_;
            if (c.name == "DAOI" || c.name == "DAOX") slot = &dao_;
            if (c.name == "CUES" || c.name == "CUEX") slot = &cue_;
            if (c.name == "SINF") slot = &sinf_;
            if (slot == nullptr) continue; // MTYP, CDTX, AFNM, DINF and the like
            if (*slot)
                return refuse(c.at() + " follows " + (*slot)->at() +
                              ": the image holds a second session, and a Video CD has one");
            *slot = c;
        }
        if (tao_ && dao_)
            return refuse(tao_->at() + " lists tracks written one at a time, and " + dao_->at() +
                          " the same disc written at once");
        if (!tao_ && !dao_)
            return refuse("the chunk table from byte " + num(table_) +
                          " has no ETNF, ETN2, DAOI or DAOX chunk: it lists no track");
        if (dao_ && !cue_)
            return refuse(dao_->at() + " has no CUES or CUEX chunk beside it to give the disc "
                                       "addresses of its tracks");
        if (tao_ && cue_)
            return refuse(cue_->at() +
                          " gives disc addresses to a disc written a track at a "
                          "time, which " +
                          tao_->at() + " places itself");
        return {};
    }

    // Entries of `bytes` bytes after `head` bytes of chunk `c`: how many, or a refusal.
    Result<std::size_t> count_entries(const Chunk& c, std::size_t head, std::size_t bytes,
                                      const char* what) const {
        if (c.data.size() < head)
            return refuse(c.at() + " is " + num(static_cast<std::int64_t>(c.data.size())) +
                          " bytes long, too short for its " + num(static_cast<std::int64_t>(head)) +
                          "-byte head");
        const std::size_t body = c.data.size() - head;
        if (body % bytes != 0)
            return refuse(c.at() + " is " + num(static_cast<std::int64_t>(c.data.size())) +
                          " bytes long, not " + (head > 0 ? "its head and " : "") +
                          "a whole number of " + num(static_cast<std::int64_t>(bytes)) + "-byte " +
                          what);
        if (body == 0) return refuse(c.at() + " lists no track");
        return body / bytes;
    }

    Status check_track_count(const Chunk& c, std::size_t n) const {
        if (n > kMaxTracks)
            return refuse(c.at() + " lists " + num(static_cast<std::int64_t>(n)) +
                          " tracks, more than the 99 a disc can hold");
        return {};
    }

    // A track's sectors as its chunk gives them: `from` to `to` in the image, in sectors of
    // `mode`, after the sectors `prev_end` of the track before it.
    Status check_bytes(const Chunk& c, std::size_t i, const Mode& mode, std::uint64_t from,
                       std::uint64_t to, const char* what) const {
        const std::string track =
            "track " + num(static_cast<std::int64_t>(i + 1)) + " of " + c.at();
        const auto bytes = static_cast<std::uint64_t>(sector_bytes(mode.layout));
        if (to > static_cast<std::uint64_t>(table_))
            return refuse(track + " runs to byte " + std::to_string(to) +
                          ", beyond the sectors, which end where the chunk table starts at byte " +
                          num(table_));
        if ((to - from) % bytes != 0)
            return refuse(track + " gives " + what + " " + std::to_string(to - from) +
                          " bytes, not a whole number of its " + layout_name(mode.layout) +
                          "-byte sectors");
        return {};
    }

    Status check_file_order(const Chunk& c, std::size_t i, std::int64_t from) const {
        if (i > 0 && from < stored_.back().offset + stored_.back().sectors * last_bytes_)
            return refuse("track " + num(static_cast<std::int64_t>(i + 1)) + " of " + c.at() +
                          " starts at byte " + num(from) + ", inside track " +
                          num(static_cast<std::int64_t>(i)) + ", which ends at byte " +
                          num(stored_.back().offset + stored_.back().sectors * last_bytes_));
        return {};
    }

    Status check_disc_order(const Chunk& c, std::size_t i, std::int64_t from) const {
        if (i == 0) return {};
        const MapTrack& prev = map_.tracks.back();
        if (from < prev.start + prev.length)
            return refuse("track " + num(static_cast<std::int64_t>(i + 1)) + " of " + c.at() +
                          " starts at disc address " + msf_text(std::max<std::int64_t>(from, 0)) +
                          ", inside track " + num(static_cast<std::int64_t>(i)) +
                          ", which runs to " + msf_text(prev.start + prev.length));
        return {};
    }

    void add_track(std::size_t i, const Mode& mode, std::int64_t start, std::int64_t length,
                   const Stored& s) {
        MapTrack t;
        t.number = static_cast<int>(i + 1);
        t.type = mode.type;
        t.start = start;
        t.length = length;
        t.file = 0;
        t.layout = mode.layout;
        t.offset = s.offset + (start - s.address) * sector_bytes(mode.layout);
        t.held = length;
        map_.tracks.push_back(t);
        stored_.push_back(s);
        last_bytes_ = sector_bytes(mode.layout);
        if (mode.type == TrackType::Mode2 && mode.layout != SectorLayout::Cooked)
            map_.spans.push_back({0, s.offset, s.address, s.sectors, mode.layout});
    }

    // ETNF (32-bit) and ETN2 (64-bit): each track's position, bytes, mode and first sector
    // counted without pregaps. On the disc each track has its pregap of 150 sectors in front:
    // track n starts 150 * (n - 1) sectors after its sector, and track 1 at 150.
    Status build_tao() {
        const Chunk& c = *tao_;
        const bool wide = c.name == "ETN2";
        const std::size_t entry = wide ? 32 : 20;
        Result<std::size_t> n = count_entries(c, 0, entry, "track entries");
        if (!n.ok()) return n.failure();
        if (Status s = check_track_count(c, n.value()); !s.ok()) return s;
        for (std::size_t i = 0; i < n.value(); ++i) {
            const CBytes e = c.data.subspan(i * entry, entry);
            const std::uint64_t offset = wide ? get_be64(e, 0) : get_be32(e, 0);
            const std::uint64_t length = wide ? get_be64(e, 8) : get_be32(e, 4);
            const std::uint32_t code = get_be32(e, wide ? 16 : 8);
            const std::uint32_t sector = get_be32(e, wide ? 20 : 12);
            const std::string track =
                "track " + num(static_cast<std::int64_t>(i + 1)) + " of " + c.at();
            const std::optional<Mode> mode = mode_of(code);
            if (!mode)
                return refuse(track + " has sector mode " + hex(code) +
                              ", which is none of Nero's");
            if (offset > static_cast<std::uint64_t>(table_))
                return refuse(
                    track + " starts at byte " + std::to_string(offset) +
                    ", beyond the sectors, which end where the chunk table starts at byte " +
                    num(table_));
            if (length > static_cast<std::uint64_t>(table_) - offset)
                return refuse(track + " runs to byte " + std::to_string(offset + length) +
                              ", beyond the sectors, which end where the chunk table starts at "
                              "byte " +
                              num(table_));
            if (Status s = check_bytes(c, i, *mode, offset, offset + length, "its sectors");
                !s.ok())
                return s;
            const std::int64_t sectors =
                static_cast<std::int64_t>(length) / sector_bytes(mode->layout);
            if (sectors == 0) return refuse(track + " holds no sector");
            if (Status s = check_file_order(c, i, static_cast<std::int64_t>(offset)); !s.ok())
                return s;
            const std::int64_t start =
                vcd::kPregapSectors * static_cast<std::int64_t>(i + 1) + sector;
            if (Status s = check_disc_order(c, i, start); !s.ok()) return s;
            add_track(i, *mode, start, sectors,
                      {static_cast<std::int64_t>(offset), start, sectors});
        }
        return {};
    }

    // The disc addresses of a CUES (MSF in BCD) or CUEX (LBA) chunk: index 0 and index 1 of
    // each track, lead-in (track 0) and lead-out (track AA) aside.
    struct CueTrack {
        int number = 0;
        std::optional<std::int64_t> index0;
        std::optional<std::int64_t> index1;
    };

    Result<std::vector<CueTrack>> read_cue() const {
        const Chunk& c = *cue_;
        const bool lba = c.name == "CUEX";
        Result<std::size_t> n = count_entries(c, 0, 8, "entries");
        if (!n.ok()) return n.failure();
        std::vector<CueTrack> out;
        std::int64_t last = -1;
        int last_index = -1;
        for (std::size_t k = 0; k < n.value(); ++k) {
            const CBytes e = c.data.subspan(k * 8, 8);
            const std::string entry =
                "entry " + num(static_cast<std::int64_t>(k + 1)) + " of " + c.at();
            if (e[1] == 0xAA) continue; // the lead-out
            const int track = bcd(e[1]), index = bcd(e[2]);
            if (track < 0 || index < 0)
                return refuse(entry + " names track " + hex(e[1]) + " index " + hex(e[2]) +
                              ", not two BCD numbers");
            std::int64_t address = 0;
            if (lba) {
                address = static_cast<std::int32_t>(get_be32(e, 4)) + vcd::kPregapSectors;
            } else {
                const int m = bcd(e[5]), s = bcd(e[6]), f = bcd(e[7]);
                if (m < 0 || s < 0 || f < 0 || s > 59 || f > 74)
                    return refuse(entry + " gives the time " + hex(e[5]) + ":" + hex(e[6]) + ":" +
                                  hex(e[7]) + ", not minutes, seconds and frames in BCD");
                address = (m * 60 + s) * 75 + f;
            }
            if (address < 0)
                return refuse(entry + " gives disc address " + num(address - vcd::kPregapSectors) +
                              ", before the start of the disc");
            if (address < last)
                return refuse(entry + " gives a disc address before the entry ahead of it");
            last = address;
            if (track == 0) continue; // the lead-in
            if (out.empty() || out.back().number != track) {
                const int expected = out.empty() ? 1 : out.back().number + 1;
                if (track != expected)
                    return refuse(entry + " names track " + num(track) + " where track " +
                                  num(expected) + " comes next");
                out.push_back({track, {}, {}});
                last_index = -1;
            }
            if (index <= last_index)
                return refuse(entry + " gives index " + num(index) + " of track " + num(track) +
                              " again or out of order");
            last_index = index;
            if (index == 0) out.back().index0 = address;
            if (index == 1) out.back().index1 = address;
        }
        for (const CueTrack& t : out)
            if (!t.index1) return refuse(c.at() + " gives no index 1 for track " + num(t.number));
        return out;
    }

    // DAOI (32-bit) and DAOX (64-bit): a 22-byte head, then for each track its ISRC, sector
    // size, mode and the image positions of its index 0, its index 1 and its end; the cue
    // chunk gives where those sectors lie on the disc.
    Status build_dao() {
        const Chunk& c = *dao_;
        const bool wide = c.name == "DAOX";
        const std::size_t entry = wide ? 42 : 30;
        Result<std::size_t> n = count_entries(c, kDaoHead, entry, "track entries");
        if (!n.ok()) return n.failure();
        if (Status s = check_track_count(c, n.value()); !s.ok()) return s;
        // The head's first and last track numbers (binary; BCD is taken too).
        const int first = c.data[20], last = c.data[21];
        const auto fits = [&](int a, int b) {
            return a >= 1 && b >= a && static_cast<std::size_t>(b - a + 1) == n.value();
        };
        if (!fits(first, last) && !fits(bcd(c.data[20]), bcd(c.data[21])))
            return refuse(c.at() + " names tracks " + num(first) + " to " + num(last) +
                          " but holds " + num(static_cast<std::int64_t>(n.value())) +
                          " track entries");
        Result<std::vector<CueTrack>> cue = read_cue();
        if (!cue.ok()) return cue.failure();
        if (cue.value().size() != n.value())
            return refuse(cue_->at() + " gives disc addresses to " +
                          num(static_cast<std::int64_t>(cue.value().size())) + " tracks, and " +
                          c.at() + " lists " + num(static_cast<std::int64_t>(n.value())));
        for (std::size_t i = 0; i < n.value(); ++i) {
            const CBytes e = c.data.subspan(kDaoHead + i * entry, entry);
            const std::string track =
                "track " + num(static_cast<std::int64_t>(i + 1)) + " of " + c.at();
            const std::uint32_t size = get_be16(e, 12);
            const std::uint8_t code = e[14];
            const std::optional<Mode> mode = mode_of(code);
            if (!mode)
                return refuse(track + " has sector mode " + hex(code) +
                              ", which is none of Nero's");
            const std::int64_t bytes = sector_bytes(mode->layout);
            if (size != static_cast<std::uint32_t>(bytes))
                return refuse(track + " gives sectors of mode " + hex(code) + " " + num(size) +
                              " bytes, where that mode's take " + num(bytes));
            const std::uint64_t index0 = wide ? get_be64(e, 18) : get_be32(e, 18);
            const std::uint64_t index1 = wide ? get_be64(e, 26) : get_be32(e, 22);
            const std::uint64_t end = wide ? get_be64(e, 34) : get_be32(e, 26);
            if (index0 > index1 || index1 > end)
                return refuse(track + " gives its index 0 at byte " + std::to_string(index0) +
                              ", its index 1 at byte " + std::to_string(index1) +
                              " and its end at byte " + std::to_string(end) + ", out of order");
            if (Status s = check_bytes(c, i, *mode, index0, index1, "its pregap"); !s.ok())
                return s;
            if (Status s = check_bytes(c, i, *mode, index1, end, "its sectors"); !s.ok()) return s;
            const auto pregap = static_cast<std::int64_t>(index1 - index0) / bytes;
            const auto sectors = static_cast<std::int64_t>(end - index1) / bytes;
            if (sectors == 0) return refuse(track + " holds no sector after its index 1");
            if (Status s = check_file_order(c, i, static_cast<std::int64_t>(index0)); !s.ok())
                return s;
            const CueTrack& t = cue.value()[i];
            const std::int64_t start = *t.index1;
            // The stored pregap lies on the disc before index 1: within the pregap from index
            // 0 where the cue gives one, and after the disc's start in any case.
            if (t.index0 && pregap > start - *t.index0)
                return refuse(track + " stores " + num(pregap) +
                              " sectors before its index 1, and " + cue_->at() +
                              " gives it a pregap of " + num(start - *t.index0));
            if (pregap > start)
                return refuse(track + " stores " + num(pregap) +
                              " sectors before its index 1, which " + cue_->at() +
                              " places at disc address " + num(start) +
                              ", before the start of the disc");
            if (Status s = check_disc_order(c, i, start - pregap); !s.ok()) return s;
            add_track(i, *mode, start, sectors,
                      {static_cast<std::int64_t>(index0), start - pregap, pregap + sectors});
        }
        return {};
    }

    // SINF: the number of tracks in the session.
    Status check_session() const {
        if (!sinf_) return {};
        const Chunk& c = *sinf_;
        if (c.data.size() != 4)
            return refuse(c.at() + " is " + num(static_cast<std::int64_t>(c.data.size())) +
                          " bytes long, not the 4 of a track count");
        const std::uint32_t tracks = get_be32(c.data, 0);
        if (tracks != map_.tracks.size())
            return refuse(c.at() + " gives the session " + std::to_string(tracks) +
                          " tracks, and " + (tao_ ? tao_ : dao_)->at() + " lists " +
                          num(static_cast<std::int64_t>(map_.tracks.size())));
        return {};
    }

    // What the image holds from each track's start on at consecutive disc addresses: its own
    // sectors, and those of the tracks after it that follow them in the image and on the disc
    // in the same layout (a DAO image's next pregap and track; never a TAO image's next track,
    // whose pregap it leaves out).
    void place_runs() {
        for (std::size_t i = 0; i < map_.tracks.size(); ++i) {
            MapTrack& t = map_.tracks[i];
            const std::int64_t bytes = sector_bytes(t.layout);
            std::int64_t held = stored_[i].address + stored_[i].sectors - t.start;
            for (std::size_t j = i + 1; j < map_.tracks.size(); ++j) {
                const Stored& s = stored_[j];
                if (map_.tracks[j].layout != t.layout || s.address != t.start + held ||
                    s.offset != t.offset + held * bytes)
                    break;
                held += s.sectors;
            }
            t.held = held;
        }
    }

    File& img_;
    std::string path_;
    std::int64_t footer_ = 0; // where the footer starts
    std::int64_t table_ = 0;  // where the chunk table starts (and the sectors end)
    std::vector<std::uint8_t> bytes_;
    std::optional<Chunk> tao_, dao_, cue_, sinf_;
    std::vector<Stored> stored_;
    std::int64_t last_bytes_ = 0;
    TrackMap map_;
};

} // namespace

bool looks_like_nrg(CBytes tail) {
    return tail.size() >= 12 && (bytes_equal(tail, 0, kNer5) || bytes_equal(tail, 4, kNero));
}

Result<TrackMap> map_nrg(File& img, const std::string& path, const SizeOf&) {
    return NrgReader(img, path).read();
}

} // namespace pbc
