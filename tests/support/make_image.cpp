// make_image: the CloneCD and Alcohol images of a BIN/CUE disc, and a cue sheet that mixes
// sector sizes, for the tests.
//
//   make_image ccd|mds|mds-sub|mds-split|cue-mixed IN.cue OUTBASE
//
// IN.cue names one BIN of raw 2352-byte sectors holding the whole disc from track 1's INDEX 01
// on (as vcdxbuild writes it). The sectors are copied as they are:
//   ccd        OUTBASE.ccd, OUTBASE.img (the BIN's sectors) and OUTBASE.sub (96 bytes a
//              sector: the P channel, the Q channel's position with its CRC, the rest zero)
//   mds        OUTBASE.mds and OUTBASE.mdf (the BIN's sectors)
//   mds-sub    the same with 96 bytes of interleaved subchannel after each sector
//   mds-split  track 1 in OUTBASE.mdf, track 2 over OUTBASE.md1 and OUTBASE.md2, each later
//              track in a data file of its own, "OUTBASE (track NN).mdf"
//   cue-mixed  OUTBASE.cue: track 1 as MODE2/2336 in OUTBASE.2336.bin (each sector from its
//              subheader on), the later tracks as MODE2/2352 (AUDIO) in OUTBASE.2352.bin, from
//              track 2's pregap on
// Each descriptor is laid out as the formats' published descriptions give it: the lead-in
// points A0, A1 and A2, track 1 at LBA 0 after a pregap of 150 sectors, every later track's
// pregap in its extra block and its sectors stored right before the track's start offset.
#include <cstdio>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "image/image.h"
#include "image/sector_codec.h"
#include "image/track_map.h"
#include "platform/file.h"

namespace {

using Buf = std::vector<std::uint8_t>;
constexpr std::int64_t kRaw = 2352;

struct Track {
    int number = 0;
    bool data = true;
    std::int64_t index0 = 0, index1 = 0; // LBAs (sector k of the BIN is LBA k)
    std::int64_t end = 0;                // LBA after its last sector (the next one's INDEX 0)
};

bool write_file(const std::string& path, const Buf& b) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

std::uint8_t bcd(std::int64_t v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}

// The P and Q channels of LBA k: P on through a pregap, Q's position (mode 1) with its CRC.
void channels(const std::vector<Track>& tracks, std::int64_t k, std::uint8_t p[12],
              std::uint8_t q[12]) {
    std::size_t i = 0;
    while (i + 1 < tracks.size() && k >= tracks[i + 1].index0)
        ++i;
    const Track& t = tracks[i];
    const bool pregap = k < t.index1;
    for (int j = 0; j < 12; ++j)
        p[j] = pregap ? 0xFF : 0x00;
    // The relative time counts down through a pregap to zero at its end, and up from zero at
    // INDEX 01.
    const std::int64_t rel = pregap ? t.index1 - k - 1 : k - t.index1;
    const std::int64_t abs = k + 150;
    q[0] = static_cast<std::uint8_t>((t.data ? 0x40 : 0x00) | 0x01);
    q[1] = bcd(t.number);
    q[2] = pregap ? 0 : 1;
    q[3] = bcd(rel / 4500);
    q[4] = bcd(rel / 75 % 60);
    q[5] = bcd(rel % 75);
    q[6] = 0;
    q[7] = bcd(abs / 4500);
    q[8] = bcd(abs / 75 % 60);
    q[9] = bcd(abs % 75);
    std::uint16_t crc = 0;
    for (int j = 0; j < 10; ++j) {
        crc = static_cast<std::uint16_t>(crc ^ q[j] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    crc = static_cast<std::uint16_t>(~crc);
    q[10] = static_cast<std::uint8_t>(crc >> 8);
    q[11] = static_cast<std::uint8_t>(crc & 0xFF);
}

// CloneCD's .sub: each sector's P channel, then Q, then R to W (here zero).
Buf linear_sub(const std::vector<Track>& tracks, std::int64_t k) {
    Buf s(96, 0);
    channels(tracks, k, s.data(), s.data() + 12);
    return s;
}

// The subchannel as a drive reads it raw: byte n holds bit n of each channel, P in bit 7.
Buf interleaved_sub(const std::vector<Track>& tracks, std::int64_t k) {
    std::uint8_t p[12], q[12];
    channels(tracks, k, p, q);
    Buf s(96, 0);
    for (int n = 0; n < 96; ++n) {
        const int bit = 7 - n % 8;
        s[static_cast<std::size_t>(n)] =
            static_cast<std::uint8_t>(((p[n / 8] >> bit) & 1) << 7 | ((q[n / 8] >> bit) & 1) << 6);
    }
    return s;
}

std::string hex_point(int point) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", point);
    return buf;
}

bool write_ccd(const std::string& out, const Buf& bin, const std::vector<Track>& tracks) {
    const std::int64_t sectors = static_cast<std::int64_t>(bin.size()) / kRaw;
    std::string ccd =
        "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=" + std::to_string(tracks.size() + 3) +
        "\r\nSessions=1\r\nDataTracksScrambled=0\r\nCDTextLength=0\r\n"
        "[Session 1]\r\nPreGapMode=2\r\nPreGapSubC=0\r\n";
    int entry = 0;
    auto add_entry = [&](int point, bool data, std::int64_t pmin, std::int64_t psec,
                         std::int64_t pframe) {
        const std::int64_t plba = (pmin * 60 + psec) * 75 + pframe - 150;
        ccd += "[Entry " + std::to_string(entry++) + "]\r\nSession=1\r\nPoint=" + hex_point(point) +
               "\r\nADR=0x01\r\nControl=" + (data ? "0x04" : "0x00") +
               "\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\n" +
               "PMin=" + std::to_string(pmin) + "\r\nPSec=" + std::to_string(psec) +
               "\r\nPFrame=" + std::to_string(pframe) + "\r\nPLBA=" + std::to_string(plba) + "\r\n";
    };
    const std::int64_t leadout = sectors + 150;
    add_entry(0xA0, tracks.front().data, tracks.front().number, 0x20, 0);
    add_entry(0xA1, tracks.back().data, tracks.back().number, 0, 0);
    add_entry(0xA2, tracks.back().data, leadout / 4500, leadout / 75 % 60, leadout % 75);
    for (const Track& t : tracks) {
        const std::int64_t a = t.index1 + 150;
        add_entry(t.number, t.data, a / 4500, a / 75 % 60, a % 75);
    }
    for (const Track& t : tracks) {
        ccd += "[TRACK " + std::to_string(t.number) + "]\r\nMODE=" + (t.data ? "2" : "0") + "\r\n";
        if (t.index0 < t.index1) ccd += "INDEX 0=" + std::to_string(t.index0) + "\r\n";
        ccd += "INDEX 1=" + std::to_string(t.index1) + "\r\n";
    }
    Buf sub;
    sub.reserve(static_cast<std::size_t>(sectors) * 96);
    for (std::int64_t k = 0; k < sectors; ++k) {
        const Buf s = linear_sub(tracks, k);
        sub.insert(sub.end(), s.begin(), s.end());
    }
    return write_file(out + ".ccd", Buf(ccd.begin(), ccd.end())) && write_file(out + ".img", bin) &&
           write_file(out + ".sub", sub);
}

struct Out {
    Buf b;
    void at_least(std::size_t n) {
        if (b.size() < n) b.resize(n, 0);
    }
    void u8(std::size_t at, unsigned v) {
        at_least(at + 1);
        b[at] = static_cast<std::uint8_t>(v);
    }
    void u16(std::size_t at, unsigned v) {
        at_least(at + 2);
        pbc::put_le16(b, at, static_cast<std::uint16_t>(v));
    }
    void u32(std::size_t at, std::int64_t v) {
        at_least(at + 4);
        pbc::put_le32(b, at, static_cast<std::uint32_t>(v));
    }
    void u64(std::size_t at, std::int64_t v) {
        u32(at, v & 0xFFFFFFFF);
        u32(at + 4, v >> 32);
    }
};

bool write_mds(const std::string& out, const std::string& mode, const Buf& bin,
               const std::vector<Track>& tracks) {
    const bool sub = mode == "mds-sub";
    const bool split = mode == "mds-split";
    const std::int64_t sectors = static_cast<std::int64_t>(bin.size()) / kRaw;
    const std::size_t stride = sub ? 2448 : 2352;
    const std::string base_name = out.substr(pbc::path_name_start(out));
    const std::size_t n = tracks.size();
    // The data files and what each holds.
    std::vector<std::vector<std::pair<std::string, bool>>> names(n);
    std::vector<std::string> data_paths;
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> file_runs;
    std::vector<std::int64_t> start_offset(n, 0);
    // A track runs from its INDEX 01 to the next track's pregap; the pregap of each track
    // after the first is stored right before it.
    auto length = [&](std::size_t i) { return tracks[i].end - tracks[i].index1; };
    auto pregap = [&](std::size_t i) { return i == 0 ? 0 : tracks[i].index1 - tracks[i].index0; };
    const auto bytes = static_cast<std::int64_t>(stride);
    if (!split) {
        data_paths.push_back(out + ".mdf");
        file_runs.push_back({{0, sectors}});
        for (std::size_t i = 0; i < n; ++i) {
            names[i] = {{"*.mdf", true}};
            start_offset[i] = tracks[i].index1 * bytes;
        }
    } else {
        // Track 1 in OUTBASE.mdf; track 2 (with its pregap) over OUTBASE.md1 and OUTBASE.md2,
        // split in its middle; each later track in a file of its own, named in 8-bit
        // characters.
        data_paths = {out + ".mdf"};
        file_runs = {{{0, tracks[0].end}}};
        names[0] = {{"*.mdf", true}};
        for (std::size_t i = 1; i < n; ++i) {
            start_offset[i] = pregap(i) * bytes;
            if (i == 1) {
                const std::int64_t half = tracks[1].index1 + length(1) / 2;
                data_paths.push_back(out + ".md1");
                data_paths.push_back(out + ".md2");
                file_runs.push_back({{tracks[1].index0, half}});
                file_runs.push_back({{half, tracks[1].end}});
                names[1] = {{"*.md1", true}, {"*.md2", true}};
                continue;
            }
            char own[64];
            std::snprintf(own, sizeof own, " (track %02d).mdf", tracks[i].number);
            names[i] = {{base_name + own, false}};
            data_paths.push_back(out + own);
            file_runs.push_back({{tracks[i].index0, tracks[i].end}});
        }
    }
    for (std::size_t f = 0; f < data_paths.size(); ++f) {
        Buf data;
        for (auto [from, to] : file_runs[f])
            for (std::int64_t k = from; k < to; ++k) {
                const auto at = bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw);
                data.insert(data.end(), at, at + kRaw);
                if (sub) {
                    const Buf s = interleaved_sub(tracks, k);
                    data.insert(data.end(), s.begin(), s.end());
                }
            }
        if (!write_file(data_paths[f], data)) return false;
    }

    Out d;
    const std::size_t session = 88, blocks = session + 24, count = n + 3;
    const std::size_t extras = blocks + count * 80;
    std::size_t footers = extras + n * 8;
    // Header.
    const char* sig = "MEDIA DESCRIPTOR";
    for (std::size_t i = 0; i < 16; ++i)
        d.u8(i, static_cast<unsigned char>(sig[i]));
    d.u8(16, 1);
    d.u8(17, 3);
    d.u16(18, 0); // CD-ROM
    d.u16(20, 1); // one session
    d.u16(22, 2);
    d.u32(80, static_cast<std::int64_t>(session));
    // The session.
    d.u32(session, -150);
    d.u32(session + 4, sectors);
    d.u16(session + 8, 1);
    d.u8(session + 10, static_cast<unsigned>(count));
    d.u8(session + 11, 3);
    d.u16(session + 12, static_cast<unsigned>(tracks.front().number));
    d.u16(session + 14, static_cast<unsigned>(tracks.back().number));
    d.u32(session + 20, static_cast<std::int64_t>(blocks));
    // The lead-in points: first track and disc type (0x20: CD-ROM XA), last track, lead-out.
    auto lead_in = [&](std::size_t k, unsigned point, std::int64_t pmin, std::int64_t psec,
                       std::int64_t pframe) {
        const std::size_t t = blocks + k * 80;
        d.u8(t + 2, 0x14);
        d.u8(t + 4, point);
        d.u8(t + 9, static_cast<unsigned>(pmin));
        d.u8(t + 10, static_cast<unsigned>(psec));
        d.u8(t + 11, static_cast<unsigned>(pframe));
    };
    const std::int64_t leadout = sectors + 150;
    lead_in(0, 0xA0, tracks.front().number, 0x20, 0);
    lead_in(1, 0xA1, tracks.back().number, 0, 0);
    lead_in(2, 0xA2, leadout / 4500, leadout / 75 % 60, leadout % 75);
    std::size_t names_at = footers;
    for (std::size_t i = 0; i < n; ++i)
        names_at += names[i].size() * 16;
    for (std::size_t i = 0; i < n; ++i) {
        const Track& tr = tracks[i];
        const std::size_t t = blocks + (3 + i) * 80;
        const std::int64_t a = tr.index1 + 150;
        d.u8(t, tr.data ? 0xAB : 0xA9);
        d.u8(t + 1, sub ? 8 : 0);
        d.u8(t + 2, tr.data ? 0x14 : 0x10);
        d.u8(t + 4, static_cast<unsigned>(tr.number));
        d.u8(t + 9, static_cast<unsigned>(a / 4500));
        d.u8(t + 10, static_cast<unsigned>(a / 75 % 60));
        d.u8(t + 11, static_cast<unsigned>(a % 75));
        d.u32(t + 12, static_cast<std::int64_t>(extras + i * 8));
        d.u16(t + 16, static_cast<unsigned>(stride));
        d.u8(t + 18, 2);
        d.u32(t + 36, tr.index1);
        d.u64(t + 40, start_offset[i]);
        d.u32(t + 48, static_cast<std::int64_t>(names[i].size()));
        d.u32(t + 52, static_cast<std::int64_t>(footers));
        d.u32(extras + i * 8, i == 0 ? 150 : pregap(i));
        d.u32(extras + i * 8 + 4, length(i));
        for (const auto& [name, wide] : names[i]) {
            d.u32(footers, static_cast<std::int64_t>(names_at));
            d.u32(footers + 4, wide ? 1 : 0);
            footers += 16;
            for (char ch : name) {
                const auto c = static_cast<unsigned char>(ch);
                if (wide) {
                    d.u16(names_at, c);
                    names_at += 2;
                } else {
                    d.u8(names_at++, c);
                }
            }
            if (wide) {
                d.u16(names_at, 0);
                names_at += 2;
            } else {
                d.u8(names_at++, 0);
            }
        }
    }
    return write_file(out + ".mds", d.b);
}

// A cue sheet of two FILEs: track 1's sectors without sync and header, then the later tracks
// raw. Each FILE starts where the one before it ends, so every track keeps its disc address.
bool write_mixed_cue(const std::string& out, const Buf& bin, const std::vector<Track>& tracks) {
    const std::string base_name = out.substr(pbc::path_name_start(out));
    const std::int64_t sectors = static_cast<std::int64_t>(bin.size()) / kRaw;
    const std::int64_t rest = tracks.size() > 1 ? tracks[1].index0 : sectors;
    Buf first, second;
    for (std::int64_t k = 0; k < sectors; ++k) {
        const auto at = bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw);
        if (k < rest)
            first.insert(first.end(), at + 16, at + kRaw);
        else
            second.insert(second.end(), at, at + kRaw);
    }
    std::string cue = "FILE \"" + base_name + ".2336.bin\" BINARY\n";
    for (const Track& t : tracks) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", t.number);
        if (t.number == tracks.front().number) {
            cue += std::string("  TRACK ") + number + " MODE2/2336\n    INDEX 01 00:00:00\n";
            continue;
        }
        if (t.number == tracks[1].number) cue += "FILE \"" + base_name + ".2352.bin\" BINARY\n";
        cue += std::string("  TRACK ") + number + (t.data ? " MODE2/2352\n" : " AUDIO\n");
        if (t.index0 < t.index1) cue += "    INDEX 00 " + pbc::msf_text(t.index0 - rest) + "\n";
        cue += "    INDEX 01 " + pbc::msf_text(t.index1 - rest) + "\n";
    }
    return write_file(out + ".2336.bin", first) &&
           (tracks.size() < 2 || write_file(out + ".2352.bin", second)) &&
           write_file(out + ".cue", Buf(cue.begin(), cue.end()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: make_image ccd|mds|mds-sub|mds-split|cue-mixed IN.cue OUTBASE\n");
        return 2;
    }
    const std::string mode = argv[1], cue = argv[2], out = argv[3];
    if (mode != "ccd" && mode != "mds" && mode != "mds-sub" && mode != "mds-split" &&
        mode != "cue-mixed") {
        std::fprintf(stderr, "make_image: unknown image kind %s\n", mode.c_str());
        return 2;
    }
    pbc::File f;
    if (!pbc::file_open_read(f, cue)) {
        std::fprintf(stderr, "make_image: cannot open %s\n", cue.c_str());
        return 1;
    }
    pbc::Result<pbc::TrackMap> read =
        pbc::read_track_map(pbc::ImageKind::Cue, f, cue, pbc::size_on_disk);
    pbc::file_close(f);
    if (!read.ok()) {
        std::fprintf(stderr, "make_image: %s\n", read.failure().message.c_str());
        return 1;
    }
    const pbc::TrackMap& map = read.value();
    if (map.files.size() != 1 || map.tracks.empty()) {
        std::fprintf(stderr, "make_image: the cue sheet must name one BIN\n");
        return 1;
    }
    std::vector<Track> tracks;
    for (const pbc::MapTrack& t : map.tracks) {
        if (t.layout != pbc::SectorLayout::Raw || t.start != 150 + t.offset / kRaw) {
            std::fprintf(stderr,
                         "make_image: track %d is not a raw track of the BIN placed "
                         "as the BIN holds it\n",
                         t.number);
            return 1;
        }
        Track m;
        m.number = t.number;
        m.data = t.type != pbc::TrackType::Audio;
        m.index1 = t.start - 150;
        m.index0 = m.index1;
        m.end = m.index1 + t.length;
        tracks.push_back(m);
    }
    // A track's pregap runs from the end of the track before it to its INDEX 01.
    for (std::size_t i = 1; i < tracks.size(); ++i)
        tracks[i].index0 = tracks[i - 1].end;
    Buf bin;
    {
        std::FILE* in = std::fopen(map.files.front().path.c_str(), "rb");
        if (in == nullptr) return 1;
        std::uint8_t chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            bin.insert(bin.end(), chunk, chunk + got);
        std::fclose(in);
    }
    const bool ok = mode == "ccd"         ? write_ccd(out, bin, tracks)
                    : mode == "cue-mixed" ? write_mixed_cue(out, bin, tracks)
                                          : write_mds(out, mode, bin, tracks);
    if (!ok) {
        std::fprintf(stderr, "make_image: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
