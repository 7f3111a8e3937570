// Nero images: the same disc as its BIN/CUE in every variant of the format (written a track at
// a time or at once, footer version 1 or 2, sectors of 2336, 2352 or 2352 + 96 bytes), the same
// listing and the same mended sectors, the subchannel never written, and hostile chunk tables
// refused in the format's terms before anything is written.
//
// The tests on images that vcdxbuild authors are built into the disc tests (the part under
// PBCMEND_DISC_DIR), which run after the discs fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "harness.h"
#include "image/sector_codec.h"
#include "image/track_map.h"
#include "nrg_writer.h"
#include "platform/file.h"

#ifdef PBCMEND_DISC_DIR
#include "discs.h"
#endif

namespace {

using cif::Buf;

std::string text_of(const Buf& b) {
    return {b.begin(), b.end()};
}

// Every path of `paths` in `s` replaced by "IMAGE".
std::string unnamed(std::string s, const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
        for (std::size_t at; (at = s.find(p)) != std::string::npos;)
            s.replace(at, p.size(), "IMAGE");
    return s;
}

pbc::Result<pbc::TrackMap> map_of(pbc::ImageKind kind, const std::string& path) {
    pbc::File f;
    if (!pbc::file_open_read(f, path)) return pbc::Failure{255, "cannot open " + path};
    pbc::Result<pbc::TrackMap> map = pbc::read_track_map(kind, f, path, pbc::size_on_disk);
    pbc::file_close(f);
    return map;
}

// The mend, the listing and the undo on one image, compared with those on the BIN/CUE.
struct Compared {
    std::string json, warnings, mend_out;
    int info_status = -1, mend_status = -1;
};

Compared listing_and_mend(const std::string& image, const std::vector<std::string>& names,
                          const std::string& log) {
    Compared c;
    const harness::Result info = harness::run_pbcinfo_inproc({"--json", image});
    c.info_status = info.status;
    c.json = info.out;
    c.warnings = unnamed(info.err, names);
    const harness::Result mend = harness::run_inproc({image}, log);
    c.mend_status = mend.status;
    c.mend_out = unnamed(mend.out, names);
    return c;
}

#ifndef _WIN32
// cd-info's track list of an image: number, start, LSN and type of each track and the
// lead-out.
std::string cd_info_tracks(const std::string& option, const std::string& path) {
    const harness::Result r = harness::run_shell("cd-info --no-header --no-device-info " + option +
                                                 " " + harness::quote(path));
    std::istringstream in(r.out);
    std::string out;
    bool listed = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("CD-ROM Track List") != std::string::npos) {
            listed = true;
            std::getline(in, line); // the column heads
            continue;
        }
        if (!listed) continue;
        std::istringstream fields(line);
        std::string number, msf, lsn, type;
        if (!(fields >> number >> msf >> lsn >> type) || number.back() != ':') break;
        out += number + " " + msf + " " + lsn + " " + type + "\n";
    }
    return out;
}

#endif

#ifndef PBCMEND_DISC_DIR

// A small disc as BIN/CUE (cif2bin of a CIF image): track 1 of 250 sectors, then two MPEG
// tracks, each behind its pregap in the BIN.
struct BinDisc {
    BinDisc() {
        cif::Vcd v;
        v.psd = cif::example_psd();
        v.track1_sectors = 250;
        v.mpeg_tracks = {20, 30};
        v.iso = cif::IsoDir{};
        harness::write_file(dir.file("disc.cif"), cif::build(cif::vcd_image(v)).bytes);
        const harness::Result r = harness::run_cif2bin_inproc({dir.file("disc.cif"), cue});
        EXPECT_EQ(r.status, 0) << r.out;
        bin_bytes = harness::read_file(bin);
        cue_bytes = harness::read_file(cue);
        tracks = nrg::tracks_of_cue(text_of(cue_bytes));
    }
    // Puts the BIN/CUE back as it was made.
    void restore() const {
        harness::write_file(bin, bin_bytes);
        pbc::path_remove(bin + ".undo");
    }
    harness::TempDir dir;
    std::string cue = dir.file("disc.cue"), bin = dir.file("disc.bin");
    std::string log = dir.file("UPDATE.LOG");
    Buf bin_bytes, cue_bytes;
    std::vector<nrg::BinTrack> tracks;
};

struct Variant {
    std::string name;
    nrg::Options options;
};

std::vector<Variant> variants() {
    std::vector<Variant> out;
    for (nrg::Kind kind : {nrg::Kind::Tao, nrg::Kind::Dao})
        for (int version : {1, 2})
            for (int sector : {2336, 2352, 2448})
                out.push_back({std::string(kind == nrg::Kind::Tao ? "TAO" : "DAO") + " v" +
                                   std::to_string(version) + " " + std::to_string(sector),
                               {kind, version, sector}});
    return out;
}

// Every variant maps to the cue sheet's tracks: the same starts and lengths, track 1 at the
// start of its sectors in the image and stored as the variant stores sectors.
TEST(Nrg, TheMapOfEveryVariantIsTheCueSheets) {
    BinDisc d;
    pbc::Result<pbc::TrackMap> cue = map_of(pbc::ImageKind::Cue, d.cue);
    ASSERT_TRUE(cue.ok()) << cue.failure().message;
    for (const Variant& v : variants()) {
        const std::string path = d.dir.file("disc.nrg");
        harness::write_file(path, nrg::write_nrg(d.bin_bytes, d.tracks, v.options));
        pbc::Result<pbc::TrackMap> map = map_of(pbc::ImageKind::Nrg, path);
        ASSERT_TRUE(map.ok()) << v.name << ": " << map.failure().message;
        const pbc::TrackMap& m = map.value();
        ASSERT_EQ(m.tracks.size(), cue.value().tracks.size()) << v.name;
        for (std::size_t i = 0; i < m.tracks.size(); ++i) {
            const pbc::MapTrack& a = m.tracks[i];
            const pbc::MapTrack& b = cue.value().tracks[i];
            EXPECT_EQ(a.number, b.number) << v.name;
            EXPECT_EQ(a.start, b.start) << v.name << " track " << a.number;
            EXPECT_EQ(a.length, b.length) << v.name << " track " << a.number;
            EXPECT_EQ(pbc::sector_bytes(a.layout), v.options.sector) << v.name;
        }
        EXPECT_EQ(m.tracks[0].offset, nrg::track1_offset(v.options)) << v.name;
        // Track 1's sectors run on into the next track's pregap only where the image stores
        // it (at once, never a track at a time).
        EXPECT_EQ(m.tracks[0].held, v.options.kind == nrg::Kind::Dao ? cue.value().tracks[0].held
                                                                     : m.tracks[0].length)
            << v.name;
        ASSERT_EQ(m.files.size(), 1u);
        EXPECT_TRUE(m.files[0].is_image);
        EXPECT_EQ(m.files[0].path, path);
        EXPECT_EQ(m.sizes[0], static_cast<std::int64_t>(harness::read_file(path).size()));
    }
}

// pbcinfo lists each variant as it lists the BIN/CUE; pbcmend leaves the sectors that the
// mended BIN holds, in the variant's layout, and nothing else changed (the subchannel and the
// chunk table included: the image is the one the writer makes of the mended BIN); --undo
// gives back the original bytes.
TEST(Nrg, EveryVariantListsMendsAndUndoesAsTheBinCue) {
    BinDisc d;
    const Compared on_cue = listing_and_mend(d.cue, {d.cue, d.bin}, d.log);
    ASSERT_EQ(on_cue.mend_status, 0) << on_cue.mend_out;
    const Buf mended_bin = harness::read_file(d.bin);
    ASSERT_NE(mended_bin, d.bin_bytes);
    for (const Variant& v : variants()) {
        const std::string path = d.dir.file("disc.nrg");
        const Buf image = nrg::write_nrg(d.bin_bytes, d.tracks, v.options);
        harness::write_file(path, image);
        pbc::path_remove(path + ".undo");
        const Compared on_nrg = listing_and_mend(path, {path}, d.log);
        EXPECT_EQ(on_nrg.info_status, on_cue.info_status) << v.name;
        EXPECT_EQ(on_nrg.json, on_cue.json) << v.name;
        EXPECT_EQ(on_nrg.warnings, on_cue.warnings) << v.name;
        ASSERT_EQ(on_nrg.mend_status, 0) << v.name << ": " << on_nrg.mend_out;
        EXPECT_EQ(on_nrg.mend_out, on_cue.mend_out) << v.name;
        EXPECT_EQ(harness::read_file(path), nrg::write_nrg(mended_bin, d.tracks, v.options))
            << v.name;
        const harness::Result undo = harness::run_inproc({"--undo", path}, d.log);
        EXPECT_EQ(undo.status, 0) << v.name << ": " << undo.out;
        EXPECT_EQ(harness::read_file(path), image) << v.name;
        EXPECT_FALSE(harness::exists(path + ".undo")) << v.name;
    }
}

// A mend rewrites whole sectors of 2352 bytes and never the 96 bytes of subchannel behind
// each, in the sectors it rewrites as in the others.
TEST(Nrg, AMendNeverWritesTheSubchannel) {
    BinDisc d;
    for (nrg::Kind kind : {nrg::Kind::Tao, nrg::Kind::Dao}) {
        const nrg::Options o{kind, 2, 2448};
        const std::string path = d.dir.file("sub.nrg");
        const Buf image = nrg::write_nrg(d.bin_bytes, d.tracks, o);
        harness::write_file(path, image);
        pbc::path_remove(path + ".undo");
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"-1", path}, {"-d", path}}) {
            ASSERT_EQ(harness::run_inproc(args, d.log).status, 0);
            const Buf after = harness::read_file(path);
            ASSERT_EQ(after.size(), image.size());
            int rewritten = 0;
            const auto first = static_cast<std::size_t>(nrg::track1_offset(o));
            for (std::size_t at = first; at + 2448 <= image.size(); at += 2448) {
                if (!std::equal(image.begin() + static_cast<std::ptrdiff_t>(at),
                                image.begin() + static_cast<std::ptrdiff_t>(at + 2352),
                                after.begin() + static_cast<std::ptrdiff_t>(at)))
                    ++rewritten;
                EXPECT_TRUE(std::equal(image.begin() + static_cast<std::ptrdiff_t>(at + 2352),
                                       image.begin() + static_cast<std::ptrdiff_t>(at + 2448),
                                       after.begin() + static_cast<std::ptrdiff_t>(at + 2352)))
                    << "the subchannel of the sector at byte " << at;
            }
            EXPECT_GT(rewritten, 0);
            ASSERT_EQ(harness::run_inproc({"--undo", path}, d.log).status, 0);
            ASSERT_EQ(harness::read_file(path), image);
        }
    }
}

// Where the chunks of an image lie, for the messages of the hostile cases.
struct Where {
    std::int64_t table = 0, footer = 0, size = 0;
    std::vector<nrg::BinTrack> tracks; // of the BIN the image is made of
    std::map<std::string, std::vector<std::int64_t>> chunks;
    // "the ETNF chunk at byte N" (the k-th chunk of that name).
    std::string at(const std::string& id, std::size_t k = 0) const {
        return "the " + id + " chunk at byte " + std::to_string(chunks.at(id).at(k));
    }
};

using nrg::Parts;

// The data of the first chunk named `id`.
Buf& chunk(Parts& p, const std::string& id) {
    for (nrg::Chunk& c : p.chunks)
        if (c.id == id) return c.data;
    throw std::runtime_error("no " + id + " chunk");
}

void erase_chunk(Parts& p, const std::string& id) {
    for (auto it = p.chunks.begin(); it != p.chunks.end(); ++it)
        if (it->id == id) {
            p.chunks.erase(it);
            return;
        }
}

// Track `n`'s entry (from 1) in a TAO or DAO chunk: its first byte in the chunk's data.
std::size_t etnf(int n) {
    return static_cast<std::size_t>(n - 1) * 20;
}
std::size_t daox(int n) {
    return 22 + static_cast<std::size_t>(n - 1) * 42;
}

std::uint32_t be32(const Buf& b, std::size_t at) {
    return pbc::get_be32(b, at);
}

TEST(Nrg, HostileImagesAreRefusedBeforeAnyWrite) {
    const nrg::Options tao{nrg::Kind::Tao, 1, 2336};
    const nrg::Options dao{nrg::Kind::Dao, 2, 2352};
    const nrg::Options dao1{nrg::Kind::Dao, 1, 2352};
    struct Case {
        const char* what;
        nrg::Options base;
        std::function<void(Parts&)> parts;
        std::function<void(Buf&, const Where&)> file;
        std::function<std::string(const Where&)> message; // after "PATH: "
    };
    const auto none = [](Parts&) {};
    const auto same = [](Buf&, const Where&) {};
    const std::vector<Case> cases = {
        {"a footer cut short", tao, none, [](Buf& f, const Where&) { f.erase(f.end() - 3, f.end()); },
         [](const Where&) {
             return std::string("has no Nero footer: its last 12 bytes hold neither NER5 and a "
                                "64-bit offset nor NERO and a 32-bit one");
         }},
        {"a file too short for a footer", tao, none,
         [](Buf& f, const Where&) {
             f = {'N', 'E', 'R', 'O'};
         },
         [](const Where&) { return std::string("is 4 bytes long, too short for a Nero footer"); }},
        {"a footer offset beyond the footer", tao, none,
         [](Buf& f, const Where&) {
             cif::set_be32(f, f.size() - 4, static_cast<std::uint32_t>(f.size() - 7));
         },
         [](const Where& w) {
             return "the NERO footer at byte " + std::to_string(w.footer) +
                    " places the chunk table at byte " + std::to_string(w.footer + 1) +
                    ", beyond the footer itself";
         }},
        {"a 64-bit footer offset beyond the file", dao, none,
         [](Buf& f, const Where&) { std::fill(f.end() - 8, f.end(), 0xFF); },
         [](const Where& w) {
             return "the NER5 footer at byte " + std::to_string(w.footer) +
                    " places the chunk table at byte 18446744073709551615, beyond the footer "
                    "itself";
         }},
        {"a chunk table of more than 1 MiB",
         {nrg::Kind::Dao, 2, 2448},
         none,
         [](Buf& f, const Where&) { std::fill(f.end() - 8, f.end(), 0); },
         [](const Where& w) {
             EXPECT_GT(w.footer, 1 << 20);
             return "the NER5 footer at byte " + std::to_string(w.footer) +
                    " places the chunk table at byte 0, " + std::to_string(w.footer) +
                    " bytes before it: more than the 1 MiB any Nero image's takes";
         }},
        {"a chunk head cut by the footer", tao, none,
         [](Buf& f, const Where&) {
             cif::set_be32(f, f.size() - 4, static_cast<std::uint32_t>(f.size() - 12));
         },
         [](const Where& w) {
             return "the chunk head at byte " + std::to_string(w.footer - 4) +
                    " is cut by the footer at byte " + std::to_string(w.footer);
         }},
        {"a chunk that runs past the footer", tao, none,
         [](Buf& f, const Where& w) {
             cif::set_be32(f, static_cast<std::size_t>(w.chunks.at("ETNF")[0] + 4), 0x7FFFFFFF);
         },
         [](const Where& w) {
             return w.at("ETNF") + " is 2147483647 bytes long and runs past the footer at byte " +
                    std::to_string(w.footer);
         }},
        {"a chunk of no printable name that runs past the footer", tao, none,
         [](Buf& f, const Where& w) {
             const auto at = static_cast<std::size_t>(w.chunks.at("ETNF")[0]);
             cif::set_bytes(f, at, {0x01, 0x02, 0x03, 0xC4, 0x7F, 0xFF, 0xFF, 0xFF});
         },
         [](const Where& w) {
             return "the chunk 0x010203C4 at byte " + std::to_string(w.chunks.at("ETNF")[0]) +
                    " is 2147483647 bytes long and runs past the footer at byte " +
                    std::to_string(w.footer);
         }},
        {"no END! chunk", tao, [](Parts& p) { p.chunks.back().id = "ENDS"; }, same,
         [](const Where& w) {
             return "the chunk table from byte " + std::to_string(w.table) +
                    " reaches the footer at byte " + std::to_string(w.footer) +
                    " without an END! chunk";
         }},
        {"no track chunk", tao, [](Parts& p) { erase_chunk(p, "ETNF"); }, same,
         [](const Where& w) {
             return "the chunk table from byte " + std::to_string(w.table) +
                    " has no ETNF, ETN2, DAOI or DAOX chunk: it lists no track";
         }},
        {"an unknown sector mode", tao, [](Parts& p) { chunk(p, "ETNF")[etnf(2) + 11] = 0x42; },
         same,
         [](const Where& w) {
             return "track 2 of " + w.at("ETNF") + " has sector mode 0x42, which is none of Nero's";
         }},
        {"a mode in the upper bytes", tao, [](Parts& p) { chunk(p, "ETNF")[etnf(1) + 8] = 0x01; },
         same,
         [](const Where& w) {
             return "track 1 of " + w.at("ETNF") +
                    " has sector mode 0x1000003, which is none of Nero's";
         }},
        {"no track in the chunk", tao, [](Parts& p) { chunk(p, "ETNF").clear(); }, same,
         [](const Where& w) { return w.at("ETNF") + " lists no track"; }},
        {"100 tracks", tao,
         [](Parts& p) {
             Buf& e = chunk(p, "ETNF");
             const Buf first(e.begin(), e.begin() + 20);
             e.clear();
             for (int i = 0; i < 100; ++i)
                 e.insert(e.end(), first.begin(), first.end());
         },
         same,
         [](const Where& w) {
             return w.at("ETNF") + " lists 100 tracks, more than the 99 a disc can hold";
         }},
        {"entries that do not fit", tao, [](Parts& p) { chunk(p, "ETNF").push_back(0); }, same,
         [](const Where& w) {
             return w.at("ETNF") + " is 61 bytes long, not a whole number of 20-byte track entries";
         }},
        {"a track of part sectors", tao,
         [](Parts& p) {
             Buf& e = chunk(p, "ETNF");
             cif::set_be32(e, etnf(1) + 4, be32(e, etnf(1) + 4) - 1);
         },
         same,
         [](const Where& w) {
             return "track 1 of " + w.at("ETNF") +
                    " gives its sectors 583999 bytes, not a whole number of its 2336-byte "
                    "sectors";
         }},
        {"a track beyond the sectors", tao,
         [](Parts& p) {
             Buf& e = chunk(p, "ETNF");
             cif::set_be32(e, etnf(3) + 4, be32(e, etnf(3) + 4) + 2336);
         },
         same,
         [](const Where& w) {
             return "track 3 of " + w.at("ETNF") + " runs to byte " +
                    std::to_string(w.table + 2336) +
                    ", beyond the sectors, which end where the chunk table starts at byte " +
                    std::to_string(w.table);
         }},
        {"a track that starts beyond the sectors", tao,
         [](Parts& p) { cif::set_be32(chunk(p, "ETNF"), etnf(2), 0xFFFFFFF0); }, same,
         [](const Where& w) {
             return "track 2 of " + w.at("ETNF") +
                    " starts at byte 4294967280, beyond the sectors, which end where the "
                    "chunk table starts at byte " +
                    std::to_string(w.table);
         }},
        {"tracks that overlap in the image", tao,
         [](Parts& p) { cif::set_be32(chunk(p, "ETNF"), etnf(2), 2336); }, same,
         [](const Where& w) {
             return "track 2 of " + w.at("ETNF") +
                    " starts at byte 2336, inside track 1, which ends at byte 584000";
         }},
        {"tracks that overlap on the disc", tao,
         [](Parts& p) {
             // Track 3 ten sectors after track 2's start, on a disc that gives it 150 more.
             Buf& e = chunk(p, "ETNF");
             cif::set_be32(e, etnf(3) + 12, be32(e, etnf(2) + 12) + 10 - 150);
         },
         same,
         [](const Where& w) {
             const std::int64_t track2 = w.tracks[1].index1 + 150;
             return "track 3 of " + w.at("ETNF") + " starts at disc address " +
                    pbc::msf_text(track2 + 10) + ", inside track 2, which runs to " +
                    pbc::msf_text(w.tracks[2].index0 + 150);
         }},
        {"an empty track", tao, [](Parts& p) { cif::set_be32(chunk(p, "ETNF"), etnf(3) + 4, 0); },
         same, [](const Where& w) { return "track 3 of " + w.at("ETNF") + " holds no sector"; }},
        {"a second session", tao,
         [](Parts& p) { p.chunks.insert(p.chunks.begin() + 1, p.chunks.front()); }, same,
         [](const Where& w) {
             return w.at("ETNF", 1) + " follows " + w.at("ETNF") +
                    ": the image holds a second session, and a Video CD has one";
         }},
        {"a session of other tracks", tao, [](Parts& p) { cif::set_be32(chunk(p, "SINF"), 0, 5); },
         same,
         [](const Where& w) {
             return w.at("SINF") + " gives the session 5 tracks, and " + w.at("ETNF") + " lists 3";
         }},
        {"a SINF chunk of other than a count", tao, [](Parts& p) { chunk(p, "SINF").push_back(0); },
         same,
         [](const Where& w) {
             return w.at("SINF") + " is 5 bytes long, not the 4 of a track count";
         }},
        {"a cue sheet beside tracks written one at a time", tao,
         [](Parts& p) {
             p.chunks.insert(p.chunks.begin(), nrg::Chunk{"CUES", Buf(8, 0)});
         },
         same,
         [](const Where& w) {
             return w.at("CUES") +
                    " gives disc addresses to a disc written a track at a time, which " +
                    w.at("ETNF") + " places itself";
         }},
        // Track 1 that the disc refuses: in Mode 1, or as 2048-byte sectors.
        {"track 1 in Mode 1", tao,
         [](Parts& p) {
             Buf& e = chunk(p, "ETNF");
             e[etnf(1) + 11] = 0x00;
             cif::set_be32(e, etnf(1) + 4, 2048 * 250);
         },
         same,
         [](const Where&) {
             return std::string("track 1 is not a Mode 2 track: a Video CD's track 1 is");
         }},
        {"track 1 in 2048-byte sectors", tao,
         [](Parts& p) {
             Buf& e = chunk(p, "ETNF");
             e[etnf(1) + 11] = 0x02;
             cif::set_be32(e, etnf(1) + 4, 2048 * 250);
         },
         same,
         [](const Where&) {
             return std::string("track 1 is stored as 2048-byte sectors, which keep the data of "
                                "Form 1 sectors only");
         }},
        // Written at once.
        {"DAO tracks without a cue", dao, [](Parts& p) { erase_chunk(p, "CUEX"); }, same,
         [](const Where& w) {
             return w.at("DAOX") +
                    " has no CUES or CUEX chunk beside it to give the disc addresses of its "
                    "tracks";
         }},
        {"tracks written both ways", dao,
         [](Parts& p) {
             p.chunks.insert(p.chunks.begin(), nrg::Chunk{"ETN2", Buf(32, 0)});
         },
         same,
         [](const Where& w) {
             return w.at("ETN2") + " lists tracks written one at a time, and " + w.at("DAOX") +
                    " the same disc written at once";
         }},
        {"a DAOX chunk shorter than its head", dao, [](Parts& p) { chunk(p, "DAOX").resize(10); },
         same,
         [](const Where& w) {
             return w.at("DAOX") + " is 10 bytes long, too short for its 22-byte head";
         }},
        {"DAOX entries that do not fit", dao, [](Parts& p) { chunk(p, "DAOX").push_back(0); }, same,
         [](const Where& w) {
             return w.at("DAOX") + " is 149 bytes long, not its head and a whole number of "
                                   "42-byte track entries";
         }},
        {"a DAOX head naming other tracks", dao, [](Parts& p) { chunk(p, "DAOX")[21] = 5; }, same,
         [](const Where& w) {
             return w.at("DAOX") + " names tracks 1 to 5 but holds 3 track entries";
         }},
        {"a sector size other than the mode's", dao,
         [](Parts& p) { cif::set_be16(chunk(p, "DAOX"), daox(1) + 12, 2336); }, same,
         [](const Where& w) {
             return "track 1 of " + w.at("DAOX") +
                    " gives sectors of mode 0x06 2336 bytes, where that mode's take 2352";
         }},
        {"an unknown DAO mode", dao, [](Parts& p) { chunk(p, "DAOX")[daox(2) + 14] = 0x20; }, same,
         [](const Where& w) {
             return "track 2 of " + w.at("DAOX") + " has sector mode 0x20, which is none of Nero's";
         }},
        {"index 1 before index 0", dao,
         [](Parts& p) {
             Buf& e = chunk(p, "DAOX");
             cif::set_be32(e, daox(2) + 22, be32(e, daox(2) + 30) + 2352);
         },
         same,
         [](const Where& w) {
             return "track 2 of " + w.at("DAOX") + " gives its index 0 at byte ";
         }},
        {"a DAO track beyond the sectors", dao,
         [](Parts& p) {
             Buf& e = chunk(p, "DAOX");
             cif::set_be32(e, daox(3) + 38, be32(e, daox(3) + 38) + 2352);
         },
         same,
         [](const Where& w) {
             return "track 3 of " + w.at("DAOX") + " runs to byte " +
                    std::to_string(w.table + 2352) +
                    ", beyond the sectors, which end where the chunk table starts at byte " +
                    std::to_string(w.table);
         }},
        {"a cue without index 1 of a track", dao,
         [](Parts& p) { chunk(p, "CUEX")[6 * 8 + 2] = 0x02; }, same,
         [](const Where& w) { return w.at("CUEX") + " gives no index 1 for track 3"; }},
        {"a cue of fewer tracks", dao,
         [](Parts& p) {
             Buf& c = chunk(p, "CUEX");
             c.erase(c.begin() + 5 * 8, c.begin() + 7 * 8);
         },
         same,
         [](const Where& w) {
             return w.at("CUEX") + " gives disc addresses to 2 tracks, and " + w.at("DAOX") +
                    " lists 3";
         }},
        {"a cue that goes back", dao,
         [](Parts& p) { cif::set_be32(chunk(p, "CUEX"), 4 * 8 + 4, 10); }, same,
         [](const Where& w) {
             return "entry 5 of " + w.at("CUEX") +
                    " gives a disc address before the entry ahead of it";
         }},
        {"a cue that skips a track", dao, [](Parts& p) { chunk(p, "CUEX")[3 * 8 + 1] = 0x03; },
         same,
         [](const Where& w) {
             return "entry 4 of " + w.at("CUEX") + " names track 3 where track 2 comes next";
         }},
        {"a cue track number that is not BCD", dao,
         [](Parts& p) { chunk(p, "CUEX")[3 * 8 + 1] = 0x0B; }, same,
         [](const Where& w) {
             return "entry 4 of " + w.at("CUEX") +
                    " names track 0x0B index 0x00, not two BCD numbers";
         }},
        {"a stored pregap longer than the cue's", dao,
         [](Parts& p) {
             Buf& c = chunk(p, "CUEX");
             cif::set_be32(c, 3 * 8 + 4, be32(c, 4 * 8 + 4));
         },
         same,
         [](const Where& w) {
             return "track 2 of " + w.at("DAOX") + " stores " +
                    std::to_string(w.tracks[1].index1 - w.tracks[1].index0) +
                    " sectors before its index 1, and " + w.at("CUEX") + " gives it a pregap of 0";
         }},
        {"a stored pregap before the start of the disc", dao,
         [](Parts& p) {
             // Track 1 without its index 0, its index 1 at the disc's first sector.
             Buf& c = chunk(p, "CUEX");
             c.erase(c.begin() + 8, c.begin() + 16);
             cif::set_be32(c, 8 + 4, static_cast<std::uint32_t>(-150));
         },
         same,
         [](const Where& w) {
             return "track 1 of " + w.at("DAOX") +
                    " stores 150 sectors before its index 1, which " + w.at("CUEX") +
                    " places at disc address 0, before the start of the disc";
         }},
        {"a CUES time that is not BCD", dao1, [](Parts& p) { chunk(p, "CUES")[4 * 8 + 6] = 0x60; },
         same,
         [](const Where& w) {
             return "entry 5 of " + w.at("CUES") + " gives the time 0x00:0x60:0x";
         }},
    };
    BinDisc d;
    const std::string path = d.dir.file("disc.nrg");
    for (const Case& c : cases) {
        Parts parts = nrg::make_parts(d.bin_bytes, d.tracks, c.base);
        c.parts(parts);
        Buf file = nrg::assemble(parts);
        Where w;
        w.tracks = d.tracks;
        w.table = static_cast<std::int64_t>(parts.sectors.size());
        const std::vector<std::int64_t> at = nrg::chunk_positions(parts);
        for (std::size_t i = 0; i < parts.chunks.size(); ++i)
            w.chunks[parts.chunks[i].id].push_back(at[i]);
        w.size = static_cast<std::int64_t>(file.size());
        w.footer = w.size - (parts.version == 2 ? 12 : 8);
        c.file(file, w);
        harness::write_file(path, file);
        pbc::path_remove(path + ".undo");
        const std::string expected = path + ": " + c.message(w);
        const harness::Result r = harness::run_inproc({"-d", path}, d.log);
        EXPECT_EQ(r.status, 246) << c.what << ": " << r.out;
        const std::string said = r.out.substr(std::min(r.out.size(), harness::banner().size()));
        EXPECT_EQ(said.rfind(expected, 0), 0u)
            << c.what << "\n  said: " << said << "\n  expected: " << expected;
        EXPECT_EQ(harness::read_file(path), file) << c.what;
        EXPECT_FALSE(harness::exists(path + ".undo")) << c.what;
        const harness::Result info = harness::run_pbcinfo_inproc({path});
        EXPECT_EQ(info.status, 246) << c.what;
        EXPECT_EQ(info.err.rfind("pbcinfo: " + expected, 0), 0u) << c.what << ": " << info.err;
    }
}

#ifndef _WIN32
// libcdio reads a DAO image of version 2 (CUEX) with the cue sheet's tracks, whatever its
// sectors. (It reads the MSF times of a version 1 CUES chunk as numbers, and knows a TAO
// image's modes 0x06 and 0x11 by other sizes or not at all, so that it lists no other
// variant right.)
TEST(Nrg, CdInfoListsTheTracksOfADaoImageAsTheCueSheet) {
    if (harness::run_shell("command -v cd-info >/dev/null").status != 0) {
        const char* required = std::getenv("PBCMEND_REQUIRE_DISCS");
        if (required != nullptr && std::string(required) == "1")
            FAIL() << "cd-info is missing (Debian: libcdio-utils)";
        GTEST_SKIP() << "cd-info is not installed (Debian: libcdio-utils)";
    }
    BinDisc d;
    const std::string tracks = cd_info_tracks("--cue-file", d.cue);
    ASSERT_NE(tracks.find("170: "), std::string::npos) << tracks;
    for (int sector : {2336, 2352, 2448}) {
        const std::string path = d.dir.file("disc.nrg");
        harness::write_file(path,
                            nrg::write_nrg(d.bin_bytes, d.tracks, {nrg::Kind::Dao, 2, sector}));
        EXPECT_EQ(cd_info_tracks("--nrg-file", path), tracks) << sector;
    }
}
#endif

#else

// What cd-info prints of an image, but for the line that names it.
std::string cd_info_text(const std::string& path) {
    const harness::Result r = harness::run_shell(
        "cd-info --no-header --no-device-info --nrg-file " + harness::quote(path));
    std::string out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("CD location", 0) != 0) out += line + "\n";
    return out;
}

// What vcd-info prints of an image, but for the line that names it.
std::string vcd_info(const std::string& option, const std::string& path) {
    const harness::Result r =
        harness::run_shell("vcd-info --no-banner " + option + " " + harness::quote(path));
    std::string out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Source:", 0) != 0) out += line + "\n";
    return out;
}
// vcdxbuild's Nero images of the authored discs (written a track at a time, 2336-byte
// sectors), and the writer's image of the same layout from the BIN of a disc that vcdxbuild
// cannot write so (its Nero writer stops on a track with an entry point after its start).
TEST(NrgDiscs, ThePeersImagesListMendAndUndoAsTheBinCue) {
    REQUIRE_DISCS();
    namespace fs = std::filesystem;
    const bool cd_info = harness::run_shell("command -v cd-info >/dev/null").status == 0;
    const char* required = std::getenv("PBCMEND_REQUIRE_DISCS");
    if (!cd_info && required != nullptr && std::string(required) == "1")
        ADD_FAILURE() << "cd-info is missing (Debian: libcdio-utils)";
    const nrg::Options tao{nrg::Kind::Tao, 1, 2336};
    for (const auto& [name, authored] :
         std::vector<std::pair<std::string, bool>>{{"menus", true},
                                                   {"fields", true},
                                                   {"many", true},
                                                   {"hotspots", false},
                                                   {"chapters", false}}) {
        harness::TempDir dir;
        for (const char* ext : {".cue", ".bin"})
            fs::copy_file(harness::kDiscDir + "/" + name + ext, dir.file(name + ext));
        const std::string cue = dir.file(name + ".cue"), bin = dir.file(name + ".bin");
        const std::string path = dir.file(name + ".nrg"), log = dir.file("UPDATE.LOG");
        const Buf bin_bytes = harness::read_file(bin);
        const std::vector<nrg::BinTrack> tracks =
            nrg::tracks_of_cue(text_of(harness::read_file(cue)));
        const Buf written = nrg::write_nrg(bin_bytes, tracks, tao);
        Buf image = written;
        if (authored) {
            ASSERT_TRUE(harness::exists(harness::kDiscDir + "/" + name + ".nrg")) << name;
            image = harness::read_file(harness::kDiscDir + "/" + name + ".nrg");
            // The writer lays the sectors out as vcdxbuild does.
            const std::int64_t table = pbc::get_be32(image, image.size() - 4);
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + table, written.begin(),
                                   written.begin() + pbc::get_be32(written, written.size() - 4)))
                << name;
        }
        harness::write_file(path, image);
        pbc::Result<pbc::TrackMap> cue_map = map_of(pbc::ImageKind::Cue, cue);
        ASSERT_TRUE(cue_map.ok());
        const std::int64_t track1 = cue_map.value().tracks[0].length;
        std::string tracks_before, cd_info_before;
        if (cd_info) {
            tracks_before = cd_info_tracks("--nrg-file", path);
            EXPECT_EQ(tracks_before, cd_info_tracks("--cue-file", cue)) << name;
            cd_info_before = cd_info_text(path);
        }

        const Compared on_cue = listing_and_mend(cue, {cue, bin}, log);
        const Compared on_nrg = listing_and_mend(path, {path}, log);
        EXPECT_EQ(on_nrg.info_status, on_cue.info_status) << name;
        EXPECT_EQ(on_nrg.json, on_cue.json) << name;
        EXPECT_EQ(on_nrg.warnings, on_cue.warnings) << name;
        EXPECT_EQ(on_nrg.mend_status, on_cue.mend_status) << name;
        EXPECT_EQ(on_nrg.mend_out, on_cue.mend_out) << name;
        if (on_cue.mend_status != 0) { // many: its new PSD does not fit
            EXPECT_EQ(harness::read_file(path), image) << name;
            continue;
        }
        // Track 1's sectors are the mended BIN's without their sync and header; nothing else
        // changed.
        const Buf mended = harness::read_file(bin);
        Buf expected = image;
        for (std::int64_t k = 0; k < track1; ++k)
            std::copy(mended.begin() + k * 2352 + 16, mended.begin() + (k + 1) * 2352,
                      expected.begin() + k * 2336);
        EXPECT_NE(expected, image) << name;
        EXPECT_EQ(harness::read_file(path), expected) << name;
        // vcd-info reads the mended image as it reads the mended BIN/CUE, and cd-info as it
        // read the image before.
        EXPECT_EQ(vcd_info("--nrg-file", path), vcd_info("--cue-file", cue)) << name;
        if (cd_info) {
            EXPECT_EQ(cd_info_tracks("--nrg-file", path), tracks_before) << name;
            EXPECT_EQ(cd_info_text(path), cd_info_before) << name;
        }
        const harness::Result undo = harness::run_inproc({"--undo", path}, log);
        EXPECT_EQ(undo.status, 0) << name << ": " << undo.out;
        EXPECT_EQ(harness::read_file(path), image) << name;
    }
}

#endif

} // namespace
