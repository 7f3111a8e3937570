// The play items of the authored discs as media: the sectors read_form2 gives against the
// BIN and against what cif2bin writes, each track remuxed to MPEG-TS and read back by
// FFmpeg's own programs, the stills decoded to pictures, and the memory of a long remux.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bin2cif.h"
#include "discs.h"
#include "harness.h"
#include "image/cue.h"
#include "image/sector_codec.h"
#include "inspect/decode.h"
#include "media/media.h"
#include "plan/plan.h"

namespace {

namespace fs = std::filesystem;
using cif::Buf;
using pbc::media::ItemSpan;

const std::string kDiscs = harness::kDiscDir;
constexpr std::size_t kRaw = pbc::kRawSectorSize;
constexpr std::size_t kLong = pbc::kLongRecordSize;

const char* const kDiscNames[] = {"menus", "chapters", "hotspots", "fields", "many"};

std::unique_ptr<pbc::media::OpenDisc> open(const std::string& path) {
    auto r = pbc::media::open_disc(path);
    if (!r.ok()) throw std::runtime_error(r.failure().message);
    return std::move(r.value());
}

// The disc decoded as pbcinfo decodes it.
pbc::PbcDisc decoded(const std::string& path) {
    pbc::File img;
    if (!pbc::file_open_read(img, path)) throw std::runtime_error("can't open " + path);
    std::array<std::uint8_t, 32> head{};
    pbc::file_read(img, head.data(), head.size());
    auto disc = pbc::make_disc(pbc::probe_image(img, head, path), img, path, pbc::DiscUse::Read);
    if (!disc.ok()) throw std::runtime_error(disc.failure().message);
    harness::Capture quiet;
    pbc::State st;
    const pbc::ControlPlaces at = pbc::locate_any_control(st, *disc.value(), quiet.con);
    auto d = pbc::decode_disc(st, *disc.value(), at, {});
    disc.value().reset();
    pbc::file_close(img);
    if (!d.ok()) throw std::runtime_error(d.failure().message);
    return std::move(d.value());
}

Buf form2(pbc::DiscImage& disc, std::int64_t address, bool& ok) {
    Buf b(kLong);
    ok = disc.read_form2(address, b);
    return b;
}

Buf raw_part(const Buf& bin, std::size_t k) {
    return Buf(bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw + pbc::kRawSubheader),
               bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw + pbc::kRawSubheader + kLong));
}

// The motion items of a disc: its tracks, its entry points, its motion segment items that
// start an item.
std::vector<int> motion_items(const pbc::PbcDisc& d) {
    std::vector<int> items;
    for (const pbc::TrackStart& t : d.tracks)
        items.push_back(t.track);
    for (std::size_t e = 0; e < d.entries.size(); ++e)
        items.push_back(100 + static_cast<int>(e));
    for (std::size_t j = 0; j < d.segment_items.size(); ++j)
        if (!pbc::vcd::info::is_still(d.segment_items[j].content) &&
            (d.segment_items[j].content & pbc::vcd::info::kContinuedBit) == 0)
            items.push_back(1000 + static_cast<int>(j));
    return items;
}

// Every sector of a single-file disc whose track 1 starts the BIN: address 150 + k is the
// BIN's sector k.
void expect_bin_sectors(pbc::DiscImage& disc, const Buf& bin, const std::string& name) {
    const std::size_t n = bin.size() / kRaw;
    for (std::size_t k = 0; k < n; ++k) {
        bool ok = false;
        const Buf got = form2(disc, 150 + static_cast<std::int64_t>(k), ok);
        ASSERT_TRUE(ok) << name << " sector " << k;
        ASSERT_EQ(got, raw_part(bin, k)) << name << " sector " << k;
    }
    bool ok = true;
    form2(disc, 150 + static_cast<std::int64_t>(n), ok);
    EXPECT_FALSE(ok) << name << ": past the last sector";
    form2(disc, 149, ok);
    EXPECT_FALSE(ok) << name << ": before track 1";
    // Runs of sectors give what the sectors one by one give, within a file and across files;
    // a run that reaches past the last sector, or before track 1, fails.
    for (const std::size_t run : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
        Buf got(run * kLong);
        for (std::size_t k = 0; k + run <= n; k += run) {
            ASSERT_TRUE(disc.read_form2_run(150 + static_cast<std::int64_t>(k),
                                            static_cast<std::int64_t>(run), got))
                << name << " run of " << run << " at " << k;
            for (std::size_t i = 0; i < run; ++i)
                ASSERT_EQ(Buf(got.begin() + static_cast<std::ptrdiff_t>(i * kLong),
                              got.begin() + static_cast<std::ptrdiff_t>((i + 1) * kLong)),
                          raw_part(bin, k + i))
                    << name << " run of " << run << " at " << k << ", sector " << i;
        }
    }
    Buf two(2 * kLong);
    EXPECT_FALSE(disc.read_form2_run(150 + static_cast<std::int64_t>(n) - 1, 2, two)) << name;
    EXPECT_FALSE(disc.read_form2_run(149, 2, two)) << name;
}

TEST(Media, ReadForm2GivesTheBinsBytes) {
    REQUIRE_DISCS();
    for (const char* name : kDiscNames) {
        const std::string cue = kDiscs + "/" + name + ".cue";
        auto od = open(cue);
        expect_bin_sectors(*od->disc, harness::read_file(kDiscs + "/" + name + ".bin"), name);
    }
}

// The same disc with each track in a BIN of its own, from its INDEX 00 on: the disc
// addresses stay, the files change.
TEST(Media, ReadForm2FollowsSeveralFiles) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const Buf bin = harness::read_file(kDiscs + "/menus.bin");
    std::ifstream in(kDiscs + "/menus.cue");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    pbc::CueError err;
    const auto sheet = pbc::parse_cue(text, "", err);
    ASSERT_TRUE(sheet) << err.what;
    std::string out;
    const auto& t = sheet->tracks;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::int64_t from = i == 0 ? 0 : t[i].index0.value_or(t[i].index1);
        const std::int64_t to = i + 1 < t.size() ? t[i + 1].index0.value_or(t[i + 1].index1)
                                                 : static_cast<std::int64_t>(bin.size() / kRaw);
        // Appended piece by piece: GCC 12 warns (-Wrestrict) on "t" + std::string in Release.
        std::string file = std::to_string(i + 1);
        file.insert(0, 1, 't');
        file += ".bin";
        harness::write_file(dir.file(file),
                            Buf(bin.begin() + from * static_cast<std::int64_t>(kRaw),
                                bin.begin() + to * static_cast<std::int64_t>(kRaw)));
        out += "FILE \"" + file + "\" BINARY\n  TRACK 0" + std::to_string(i + 1) + " MODE2/2352\n";
        if (i > 0)
            out +=
                "    INDEX 00 00:00:00\n    INDEX 01 " + pbc::msf_text(t[i].index1 - from) + "\n";
        else
            out += "    INDEX 01 00:00:00\n";
    }
    harness::write_file(dir.file("split.cue"), Buf(out.begin(), out.end()));
    auto od = open(dir.file("split.cue"));
    expect_bin_sectors(*od->disc, bin, "split");
}

Buf collect(const std::function<pbc::Status(const pbc::media::Sink&)>& run) {
    Buf out;
    const pbc::Status s = run([&out](pbc::CBytes b) {
        out.insert(out.end(), b.begin(), b.end());
        return true;
    });
    if (!s.ok()) throw std::runtime_error(s.failure().message);
    return out;
}

// What cif2bin writes from a CIF image is what read_form2 reads from it: each sector the
// image holds, and none where it holds nothing (cif2bin writes an empty sector there).
TEST(Media, ReadForm2OfACifImageAgreesWithCif2bin) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    const std::vector<std::pair<std::string, cif::Image>> images = {
        {"menus", cif::bin_to_cif(kDiscs + "/menus.cue")}, {"example", cif::example_vcd()}};
    for (const auto& [name, image] : images) {
        const std::string path = dir.file(name + ".cif");
        harness::write_file(path, cif::build(image).bytes);
        ASSERT_EQ(harness::run_cif2bin_inproc({path, dir.file(name + ".cue")}).status, 0);
        const Buf bin = harness::read_file(dir.file(name + ".bin"));
        auto od = open(path);
        std::size_t held = 0, empty = 0;
        for (std::size_t k = 0; k < bin.size() / kRaw; ++k) {
            bool ok = false;
            const Buf got = form2(*od->disc, 150 + static_cast<std::int64_t>(k), ok);
            const Buf want = raw_part(bin, k);
            if (ok) {
                ASSERT_EQ(got, want) << name << " sector " << k;
                ++held;
            } else {
                // An empty Form 2 sector: no content in its subheader, nothing in its data.
                ASSERT_EQ(want[2], 0x20) << name << " sector " << k;
                ASSERT_TRUE(std::all_of(want.begin() + 8, want.end() - 4,
                                        [](std::uint8_t b) { return b == 0; }))
                    << name << " sector " << k;
                ++empty;
            }
        }
        EXPECT_GT(held, 200u) << name;
        if (name == "menus") {
            EXPECT_EQ(empty, 3u * 152) << "the gaps before tracks 2 to 4";
        } else {
            EXPECT_GT(empty, 1000u) << "the sectors it counts but does not hold";
        }
    }
}

// A CIF image plays as its BIN/CUE does: the same spans (at the addresses of the CIF layout)
// give the same TS, byte for byte, and the same still.
TEST(Media, ACifImagePlaysAsItsBinCue) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    for (const char* name : {"menus", "fields"}) {
        const std::string cue = kDiscs + "/" + name + ".cue";
        const std::string cif = dir.file(std::string(name) + ".cif");
        harness::write_file(cif, cif::build(cif::bin_to_cif(cue)).bytes);
        const pbc::PbcDisc a = decoded(cue), b = decoded(cif);
        auto da = open(cue);
        auto db = open(cif);
        std::vector<int> items = {2, 3};
        for (std::size_t j = 0; j < b.segment_items.size(); ++j)
            items.push_back(1000 + static_cast<int>(j));
        for (const int item : items) {
            const auto sa = pbc::media::item_span(a, static_cast<std::uint16_t>(item));
            const auto sb = pbc::media::item_span(b, static_cast<std::uint16_t>(item));
            ASSERT_EQ(sa.has_value(), sb.has_value()) << name << " " << item;
            if (!sa) continue;
            EXPECT_EQ(sa->sectors, sb->sectors) << name << " " << item;
            if (sa->still) {
                EXPECT_EQ(pbc::media::still_png(*da->disc, *sa).value(),
                          pbc::media::still_png(*db->disc, *sb).value())
                    << name << " " << item;
                continue;
            }
            // The stream, or why there is none (the second half of a motion segment may
            // hold no picture that starts a stream): the CIF image fails where its BIN/CUE
            // does, in the same words.
            auto ts = [](pbc::DiscImage& disc, const ItemSpan& span) -> Buf {
                try {
                    return collect(
                        [&](const auto& sink) { return pbc::media::remux_ts(disc, span, sink); });
                } catch (const std::runtime_error& e) {
                    const std::string why = std::string("failed: ") + e.what();
                    return Buf(why.begin(), why.end());
                }
            };
            EXPECT_EQ(ts(*da->disc, *sa), ts(*db->disc, *sb)) << name << " " << item;
        }
    }
}

// The segment items of fields.xml lie where vcd-info puts them: a file of SEGMENT/ at its
// extent, the second half of a two-segment item (which has no file) at its place in the area.
TEST(Media, SegmentItemsStartWhereTheDiscSays) {
    REQUIRE_DISCS();
    const pbc::PbcDisc d = decoded(kDiscs + "/fields.cue");
    ASSERT_EQ(d.segment_items.size(), 4u);
    const std::int64_t want[] = {375, 525, 675, 825}; // LSN 225, 375, 525, 675
    for (std::size_t j = 0; j < 4; ++j)
        EXPECT_EQ(d.segment_items[j].first, want[j]) << "segment " << j + 1;
}

struct Probe {
    std::map<std::string, std::string> codecs; // codec_type -> codec_name
    long video_frames = -1;
    double duration = -1;
};

// What ffprobe says of a file: its streams' codecs, the video frames it decodes, its length.
Probe ffprobe(const std::string& path, const std::string& format = "") {
    const std::string fmt = format.empty() ? "" : " -f " + format;
    const harness::Result r = harness::run_shell(
        "ffprobe -v error" + fmt +
        " -count_frames -show_entries stream=codec_type,codec_name,nb_read_frames"
        " -show_entries format=duration -of default=nw=1 " +
        harness::quote(path));
    Probe p;
    std::istringstream in(r.out);
    std::string line, type, name;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") name = value;
        if (key == "codec_type") {
            type = value;
            p.codecs[type] = name;
        }
        if (key == "nb_read_frames" && type == "video" && value != "N/A")
            p.video_frames = std::stol(value);
        if (key == "duration" && value != "N/A") p.duration = std::stod(value);
    }
    return p;
}

// The PES stream ids that start a payload in a TS's packets.
std::set<int> pes_stream_ids(const Buf& ts) {
    std::set<int> ids;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        if (ts[at] != 0x47 || (ts[at + 1] & 0x40) == 0) continue;
        std::size_t p = at + 4;
        if ((ts[at + 3] & 0x20) != 0) p += 1 + ts[at + 4];
        if ((ts[at + 3] & 0x10) == 0 || p + 4 > at + 188) continue;
        if (ts[p] == 0 && ts[p + 1] == 0 && ts[p + 2] == 1) ids.insert(ts[p + 3]);
    }
    return ids;
}

// Every motion item of every disc (its tracks, its entry points, its motion segment items):
// the TS FFmpeg reads back has MPEG-1 video and MP2 audio under the stream ids JSMpeg takes,
// as many pictures as the item's own program stream, and lasts as long, which is no longer
// than the model's length.
TEST(Media, MotionItemsRemuxToTheTsJsmpegReads) {
    REQUIRE_DISCS();
    if (std::getenv("PBCMEND_FFMPEG_LOG")) pbc::media::ffmpeg_log(true);
    harness::TempDir dir;
    for (const char* name : kDiscNames) {
        const std::string cue = kDiscs + "/" + name + ".cue";
        const pbc::PbcDisc d = decoded(cue);
        auto od = open(cue);
        ASSERT_FALSE(d.tracks.empty());
        for (const int item : motion_items(d)) {
            const auto span = pbc::media::item_span(d, static_cast<std::uint16_t>(item));
            const std::string what = std::string(name) + " item " + std::to_string(item);
            ASSERT_TRUE(span) << what;
            if (item < 100)
                for (const pbc::TrackStart& t : d.tracks)
                    if (t.track == item) {
                        EXPECT_EQ(span->address, t.address) << what;
                    }
            const Buf ps = collect(
                [&](const auto& sink) { return pbc::media::read_payload(*od->disc, *span, sink); });
            const Buf ts = collect(
                [&](const auto& sink) { return pbc::media::remux_ts(*od->disc, *span, sink); });
            harness::write_file(dir.file("t.mpg"), ps);
            harness::write_file(dir.file("t.ts"), ts);
            // For a look at them afterwards.
            if (const char* keep = std::getenv("PBCMEND_KEEP_MEDIA")) {
                harness::write_file(
                    std::string(keep) + "/" + name + "-" + std::to_string(item) + ".ts", ts);
                harness::write_file(
                    std::string(keep) + "/" + name + "-" + std::to_string(item) + ".mpg", ps);
            }
            const Probe source = ffprobe(dir.file("t.mpg"), "mpeg");
            const Probe got = ffprobe(dir.file("t.ts"), "mpegts");
            ASSERT_EQ(got.codecs.count("video") + got.codecs.count("audio"), 2u) << what;
            EXPECT_EQ(got.codecs.at("video"), "mpeg1video") << what;
            EXPECT_EQ(got.codecs.at("audio"), "mp2") << what;
            EXPECT_GT(source.video_frames, 0) << what;
            EXPECT_EQ(got.video_frames, source.video_frames) << what;
            // The pictures and the sound last as long as the program stream's; the disc
            // takes longer (the model's length) over the empty sectors around them.
            const double length = static_cast<double>(span->sectors) / 75.0;
            EXPECT_NEAR(got.duration, source.duration, 0.05) << what;
            EXPECT_LE(got.duration, length) << what;
            EXPECT_GT(got.duration, length - 1.0) << what;
            EXPECT_EQ(pes_stream_ids(ts), (std::set<int>{0xE0, 0xC0})) << what;
            // FFmpeg decodes all of it without a complaint, where it decodes the program
            // stream so (an entry point may start in the middle of an audio frame).
            auto complaints = [&](const std::string& args) {
                const harness::Result r =
                    harness::run_shell("ffmpeg -v error " + args + " -f null -");
                EXPECT_EQ(r.status, 0) << what;
                return r.out;
            };
            if (complaints("-f mpeg -i " + harness::quote(dir.file("t.mpg"))).empty()) {
                EXPECT_EQ(complaints("-i " + harness::quote(dir.file("t.ts"))), "") << what;
            }
            std::printf("%s: %lld sectors (%.2f s), TS %.2f s, %ld pictures, %zu bytes\n",
                        what.c_str(), static_cast<long long>(span->sectors), length, got.duration,
                        got.video_frames, ts.size());
        }
    }
}

// An entry point plays from its address to its track's end.
TEST(Media, EntryPointsSpanFromTheirAddress) {
    REQUIRE_DISCS();
    const pbc::PbcDisc d = decoded(kDiscs + "/chapters.cue");
    ASSERT_GT(d.entries.size(), d.tracks.size());
    for (std::size_t e = 0; e < d.entries.size(); ++e) {
        const auto span = pbc::media::item_span(d, static_cast<std::uint16_t>(100 + e));
        ASSERT_TRUE(span) << "entry " << e;
        EXPECT_EQ(span->address, d.entries[e].address) << "entry " << e;
        const auto track = pbc::media::item_span(d, static_cast<std::uint16_t>(d.entries[e].track));
        ASSERT_TRUE(track);
        EXPECT_EQ(span->address + span->sectors, track->address + track->sectors) << "entry " << e;
    }
    EXPECT_FALSE(pbc::media::item_span(d, static_cast<std::uint16_t>(100 + d.entries.size())));
    EXPECT_FALSE(pbc::media::item_span(d, 0));
}

std::pair<int, int> png_size(const Buf& png) {
    const Buf sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 24 || !std::equal(sig.begin(), sig.end(), png.begin())) return {-1, -1};
    auto be32 = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    return {be32(16), be32(20)};
}

// The stills decode to their own size (a PAL high-resolution still to its high-resolution
// picture), and FFmpeg reads the PNG back at that size.
TEST(Media, StillsDecodeToPictures) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    struct Case {
        const char* disc;
        std::uint16_t item;
        int width, height;
    };
    for (const Case& c : {Case{"fields", 1000, 704, 576}, Case{"fields", 1001, 352, 240}}) {
        const std::string cue = kDiscs + "/" + c.disc + ".cue";
        const pbc::PbcDisc d = decoded(cue);
        auto od = open(cue);
        const auto span = pbc::media::item_span(d, c.item);
        ASSERT_TRUE(span) << c.disc << " " << c.item;
        EXPECT_TRUE(span->still);
        const auto png = pbc::media::still_png(*od->disc, *span);
        ASSERT_TRUE(png.ok()) << png.failure().message;
        EXPECT_EQ(png_size(png.value()), std::make_pair(c.width, c.height)) << c.disc << c.item;
        harness::write_file(dir.file("s.png"), png.value());
        const harness::Result r =
            harness::run_shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                               harness::quote(dir.file("s.png")));
        EXPECT_EQ(r.out, std::to_string(c.width) + "," + std::to_string(c.height) + "\n");
        // Its TS carries the picture as ordinary MPEG-1 video.
        const Buf ts =
            collect([&](const auto& sink) { return pbc::media::remux_ts(*od->disc, *span, sink); });
        EXPECT_TRUE(pes_stream_ids(ts).count(0xE0)) << c.disc << " " << c.item;
    }
}

// A sink that stops the stream stops it, and is no failure.
TEST(Media, ASinkStopsTheRemux) {
    REQUIRE_DISCS();
    const std::string cue = kDiscs + "/menus.cue";
    const pbc::PbcDisc d = decoded(cue);
    auto od = open(cue);
    const auto span = pbc::media::item_span(d, 2);
    ASSERT_TRUE(span);
    std::size_t calls = 0;
    const pbc::Status s = pbc::media::remux_ts(*od->disc, *span, [&calls](pbc::CBytes) {
        ++calls;
        return false;
    });
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(calls, 1u);
}

// A program stream file laid out as Form 2 sectors from address 1000 on, again and again: a
// span of any length, its clock starting afresh with each pass.
class FileDisc final : public pbc::DiscImage {
  public:
    explicit FileDisc(const std::string& path)
        : in_(path, std::ios::binary),
          sectors_(static_cast<std::int64_t>((fs::file_size(path) + 2323) / 2324)) {}
    std::int64_t sectors() const { return sectors_; }
    pbc::Status open_track1(pbc::State&, pbc::Console&) override { return {}; }
    const pbc::RecordLayout& layout() const override { return layout_; }
    bool read_record(std::int64_t, pbc::Record&, std::int64_t&) override { return false; }
    pbc::Status check_sector(std::int64_t, const std::string&) override { return {}; }
    pbc::Result<pbc::EntryPlan> track_starts() override { return pbc::EntryPlan{}; }
    std::map<int, std::int64_t> track_lengths() override { return {}; }
    pbc::Result<pbc::SectorWrite> plan_write(std::int64_t, const pbc::Record&,
                                             const pbc::Record&) override {
        return pbc::SectorWrite{};
    }
    bool read_form2(std::int64_t address, pbc::Bytes out) override {
        std::fill(out.begin(), out.end(), 0);
        out[2] = 0x62; // Form 2, video
        in_.clear();
        in_.seekg((address - 1000) % sectors_ * 2324);
        in_.read(reinterpret_cast<char*>(out.data() + 8), 2324);
        return in_.gcount() > 0;
    }
    pbc::File& data_file() override { return file_; }
    const std::string& data_path() const override { return path_; }
    std::string failed_read() const override { return {}; }

  private:
    std::ifstream in_;
    std::int64_t sectors_ = 0;
    pbc::RecordLayout layout_;
    pbc::File file_;
    std::string path_;
};

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::string make_program_stream(const harness::TempDir& dir, int seconds) {
    const std::string ps = dir.file("clip.mpg");
    const harness::Result made = harness::run_shell(
        "ffmpeg -v error -f lavfi -i testsrc=size=352x240:rate=30000/1001 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t " +
        std::to_string(seconds) + " -c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -f vcd " +
        harness::quote(ps));
    if (made.status != 0) throw std::runtime_error(made.out);
    return ps;
}

// A track of clips each timed from zero plays them one after the other.
TEST(Media, ClipsTimedFromZeroRunOn) {
    harness::TempDir dir;
    FileDisc disc(make_program_stream(dir, 4));
    const Probe clip = ffprobe(dir.file("clip.mpg"), "mpeg");
    const Buf ts = collect([&](const auto& sink) {
        return pbc::media::remux_ts(disc, ItemSpan{2, 1000, 3 * disc.sectors(), false}, sink);
    });
    harness::write_file(dir.file("t.ts"), ts);
    const Probe got = ffprobe(dir.file("t.ts"), "mpegts");
    EXPECT_EQ(got.video_frames, 3 * clip.video_frames);
    EXPECT_NEAR(got.duration, 3 * clip.duration, 0.5) << "two gaps of a tenth of a second";
    const harness::Result r =
        harness::run_shell("ffmpeg -v error -i " + harness::quote(dir.file("t.ts")) + " -f null -");
    EXPECT_EQ(r.out, "");
}

// The remux of a long span takes no more memory than that of a short one.
TEST(Media, MemoryStaysFlatWhateverTheLength) {
    harness::TempDir dir;
    FileDisc disc(make_program_stream(dir, 60));
    double seconds = 0;
    auto remux = [&](std::int64_t n) {
        const auto start = std::chrono::steady_clock::now();
        std::int64_t bytes = 0;
        const pbc::Status s =
            pbc::media::remux_ts(disc, ItemSpan{2, 1000, n, false}, [&bytes](pbc::CBytes b) {
                bytes += static_cast<std::int64_t>(b.size());
                return true;
            });
        EXPECT_TRUE(s.ok()) << s.failure().message;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return bytes;
    };
    const std::int64_t n = disc.sectors();
    const std::int64_t short_bytes = remux(n);
    const long short_peak = peak_kib();
    const std::int64_t long_bytes = remux(40 * n);
    const long long_peak = peak_kib();
    std::printf("remux of %lld sectors: %lld bytes, peak %ld KiB; of %lld sectors: %lld bytes, "
                "peak %ld KiB, %.2f s\n",
                static_cast<long long>(n), static_cast<long long>(short_bytes), short_peak,
                static_cast<long long>(40 * n), static_cast<long long>(long_bytes), long_peak,
                seconds);
    EXPECT_GT(long_bytes, 35 * short_bytes);
    EXPECT_LT(long_peak - short_peak, 4 * 1024) << "KiB more for a span 40 times as long";
}

// The bytes of the video stream's PES packets in a TS (their headers left out), and whether
// they hold a whole picture: a sequence header, a picture, and the start code that ends it.
Buf video_elementary(const Buf& ts) {
    Buf es;
    int pid = -1;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        if (ts[at] != 0x47) continue;
        const int this_pid = ((ts[at + 1] & 0x1F) << 8) | ts[at + 2];
        const bool start = (ts[at + 1] & 0x40) != 0;
        std::size_t p = at + 4;
        if ((ts[at + 3] & 0x20) != 0) p += 1 + ts[at + 4];
        if ((ts[at + 3] & 0x10) == 0 || p + 9 > at + 188) continue;
        if (start && ts[p] == 0 && ts[p + 1] == 0 && ts[p + 2] == 1 && ts[p + 3] == 0xE0) {
            pid = this_pid;
            p += 9 + ts[p + 8];
        } else if (this_pid != pid) {
            continue;
        }
        if (p < at + 188)
            es.insert(es.end(), ts.begin() + static_cast<std::ptrdiff_t>(p),
                      ts.begin() + static_cast<std::ptrdiff_t>(at + 188));
    }
    return es;
}

bool holds_a_picture(const Buf& es) {
    const Buf sequence = {0, 0, 1, 0xB3}, picture = {0, 0, 1, 0x00}, code = {0, 0, 1};
    auto seq = std::search(es.begin(), es.end(), sequence.begin(), sequence.end());
    if (seq == es.end()) return false;
    auto pic = std::search(seq, es.end(), picture.begin(), picture.end());
    if (pic == es.end()) return false;
    // Its slices (start codes 0x01-0xAF), then any other start code: the picture is whole.
    for (auto at = std::search(pic + 4, es.end(), code.begin(), code.end()); at + 3 < es.end();
         at = std::search(at + 3, es.end(), code.begin(), code.end()))
        if (at[3] == 0x00 || at[3] > 0xAF) return true;
    return false;
}

// What ffprobe decodes of a file, in one run: its streams' codecs, its picture's size, the
// types of its pictures in order ("IPPP..."), its length, and what it complained of.
struct Decoded {
    std::map<std::string, std::string> codecs; // codec_type -> codec_name
    std::pair<int, int> size{-1, -1};
    std::string types;
    double duration = -1;
    std::string complaints;
};

Decoded decode_file(const std::string& path, const std::string& format) {
    const harness::Result r = harness::run_shell(
        "ffprobe -v error -f " + format +
        " -show_entries stream=codec_type,codec_name,width,height:frame=pict_type"
        ":format=duration -of default=nw=1 " +
        harness::quote(path));
    Decoded d;
    std::istringstream in(r.out);
    std::string line, name;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '[') {
            d.complaints += line + "\n";
            continue;
        }
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") name = value;
        if (key == "codec_type") d.codecs[value] = name;
        if (key == "width" && value != "N/A") d.size.first = std::stoi(value);
        if (key == "height" && value != "N/A") d.size.second = std::stoi(value);
        if (key == "pict_type" && value != "?") d.types += value;
        if (key == "duration" && value != "N/A") d.duration = std::stod(value);
    }
    return d;
}

// How long a stream takes to give its sink a whole first picture, in how many pieces and
// bytes; the stream is stopped there. -1 seconds: it never did.
struct FirstPicture {
    double seconds = -1;
    std::size_t pieces = 0, bytes = 0;
};
FirstPicture first_picture(const std::function<pbc::Status(const pbc::media::Sink&)>& run) {
    FirstPicture f;
    Buf got;
    const auto start = std::chrono::steady_clock::now();
    const pbc::Status s = run([&](pbc::CBytes b) {
        ++f.pieces;
        got.insert(got.end(), b.begin(), b.end());
        if (!holds_a_picture(video_elementary(got))) return true;
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return false;
    });
    EXPECT_TRUE(s.ok()) << s.failure().message;
    f.bytes = got.size();
    return f;
}

// A Super Video CD's motion items (MPEG-2, which JSMpeg cannot decode) play as MPEG-1
// previews: I and P pictures at the reduced size, as many as the program stream's from its
// first intra picture on, the MP2 sound copied, as long as the program stream, and FFmpeg
// decodes it all without a complaint. remux_ts, which only copies, refuses them.
TEST(Media, SvcdItemsPlayAsMpeg1Previews) {
    REQUIRE_DISCS();
    harness::TempDir dir;
    struct Case {
        const char* disc;
        int width, height;
    };
    for (const Case& c : {Case{"svcd", 352, 240}, Case{"svcdpal", 352, 288}}) {
        const std::string cue = kDiscs + "/" + c.disc + ".cue";
        const pbc::PbcDisc d = decoded(cue);
        ASSERT_TRUE(d.svcd) << c.disc;
        auto od = open(cue);
        for (const int item : motion_items(d)) {
            const auto span = pbc::media::item_span(d, static_cast<std::uint16_t>(item));
            const std::string what = std::string(c.disc) + " item " + std::to_string(item);
            ASSERT_TRUE(span) << what;
            EXPECT_TRUE(span->preview) << what;
            // An entry point at its track's start plays as its track does.
            if (item >= 100 && item < 1000 &&
                std::any_of(d.tracks.begin(), d.tracks.end(),
                            [&](const pbc::TrackStart& t) { return t.address == span->address; }))
                continue;
            const Buf ps = collect(
                [&](const auto& sink) { return pbc::media::read_payload(*od->disc, *span, sink); });
            const auto start = std::chrono::steady_clock::now();
            const Buf ts = collect(
                [&](const auto& sink) { return pbc::media::play_ts(*od->disc, *span, sink); });
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            harness::write_file(dir.file("t.mpg"), ps);
            harness::write_file(dir.file("t.ts"), ts);
            if (const char* keep = std::getenv("PBCMEND_KEEP_MEDIA")) {
                const std::string base =
                    std::string(keep) + "/" + c.disc + "-" + std::to_string(item);
                harness::write_file(base + ".ts", ts);
                harness::write_file(base + ".mpg", ps);
            }
            const Decoded source = decode_file(dir.file("t.mpg"), "mpeg");
            const Decoded got = decode_file(dir.file("t.ts"), "mpegts");
            EXPECT_EQ(source.codecs.at("video"), "mpeg2video") << what;
            EXPECT_EQ(got.codecs.at("video"), "mpeg1video") << what;
            EXPECT_EQ(got.codecs.at("audio"), "mp2") << what;
            EXPECT_EQ(got.size, std::make_pair(c.width, c.height)) << what;
            ASSERT_NE(source.types.find('I'), std::string::npos) << what;
            EXPECT_EQ(got.types.size(), source.types.size() - source.types.find('I')) << what;
            EXPECT_EQ(got.types.find_first_not_of("IP"), std::string::npos)
                << what << ": " << got.types;
            EXPECT_EQ(got.types.front(), 'I') << what;
            EXPECT_NEAR(got.duration, source.duration, 0.1) << what;
            EXPECT_EQ(pes_stream_ids(ts), (std::set<int>{0xE0, 0xC0})) << what;
            // No complaint where the program stream has none (an entry point may start in
            // the middle of an audio frame).
            if (source.complaints.empty()) {
                EXPECT_EQ(got.complaints, "") << what;
            }
            const pbc::Status copied =
                pbc::media::remux_ts(*od->disc, *span, [](pbc::CBytes) { return true; });
            EXPECT_FALSE(copied.ok()) << what;
            std::printf("%s: %.2f s, %zu pictures, %zu TS bytes, made in %.3f s\n", what.c_str(),
                        got.duration, got.types.size(), ts.size(), took);
        }
    }
}

// The same span gives the same preview every time, so that a range of it (what the server
// sends for a Range request) is had by making it again and stopping past the range's end;
// and its first whole picture reaches the sink well within a second of the call, on the
// longest motion item of the disc.
TEST(Media, SvcdPreviewIsTheSameBytesAndStartsAtOnce) {
    REQUIRE_DISCS();
    const std::string cue = kDiscs + "/svcd.cue";
    const pbc::PbcDisc d = decoded(cue);
    auto od = open(cue);
    std::optional<ItemSpan> longest;
    for (const int item : motion_items(d)) {
        const auto span = pbc::media::item_span(d, static_cast<std::uint16_t>(item));
        if (span && (!longest || span->sectors > longest->sectors)) longest = span;
    }
    ASSERT_TRUE(longest);
    auto play = [&](const auto& sink) { return pbc::media::play_ts(*od->disc, *longest, sink); };
    const Buf whole = collect(play);
    EXPECT_EQ(collect(play), whole);
    ASSERT_GT(whole.size(), 3u * 188 * 100);
    const std::size_t from = 188 * 100 + 7, to = whole.size() / 2 + 3;
    Buf range;
    std::size_t pos = 0;
    ASSERT_TRUE(play([&](pbc::CBytes b) {
                    const std::size_t s = std::max(pos, from), e = std::min(pos + b.size(), to);
                    if (s < e) {
                        const pbc::CBytes part = b.subspan(s - pos, e - s);
                        range.insert(range.end(), part.begin(), part.end());
                    }
                    pos += b.size();
                    return pos < to;
                }).ok());
    const pbc::CBytes want = pbc::CBytes(whole).subspan(from, to - from);
    EXPECT_EQ(range, Buf(want.begin(), want.end()));

    const FirstPicture first = first_picture(play);
    std::printf("item %d (%lld sectors): its first picture reached the sink after %.3f s, in %zu "
                "pieces, %zu bytes; the whole preview is %zu bytes\n",
                longest->item, static_cast<long long>(longest->sectors), first.seconds,
                first.pieces, first.bytes, whole.size());
    EXPECT_GE(first.seconds, 0.0) << "no whole picture";
    EXPECT_LT(first.seconds, 1.0);
}

// A Super Video CD's still is an MPEG-2 picture: it decodes to a picture of its own size.
TEST(Media, AnMpeg2StillDecodes) {
    harness::TempDir dir;
    const std::string path = dir.file("still.mpg");
    const harness::Result made = harness::run_shell(
        "ffmpeg -v error -f lavfi -i testsrc=size=480x480:rate=30000/1001 -frames:v 1 -an "
        "-c:v mpeg2video -q:v 2 -bitexact -threads 1 -f svcd " +
        harness::quote(path));
    ASSERT_EQ(made.status, 0) << made.out;
    FileDisc disc(path);
    const auto png = pbc::media::still_png(disc, ItemSpan{1000, 1000, disc.sectors(), true});
    ASSERT_TRUE(png.ok()) << png.failure().message;
    EXPECT_EQ(png_size(png.value()), std::make_pair(480, 480));
}

// A track of MPEG-2 clips with B pictures, each timed from zero: the preview runs them on,
// every picture of each pass in order and in time, FFmpeg decodes it without a complaint,
// and a span fifteen times as long takes no more memory.
TEST(Media, Mpeg2ClipsTimedFromZeroPreviewInFlatMemory) {
    harness::TempDir dir;
    const std::string path = dir.file("clip2.mpg");
    const harness::Result made = harness::run_shell(
        "ffmpeg -v error -f lavfi -i testsrc=size=480x576:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 2 -c:v mpeg2video -b:v 2000k -bf 2 -g 12 "
        "-c:a mp2 -b:a 224k -bitexact -threads 1 -f svcd " +
        harness::quote(path));
    ASSERT_EQ(made.status, 0) << made.out;
    FileDisc disc(path);
    const Decoded clip = decode_file(path, "mpeg");
    ASSERT_NE(clip.types.find('B'), std::string::npos) << clip.types;
    const Buf ts = collect([&](const auto& sink) {
        return pbc::media::preview_ts(disc, ItemSpan{2, 1000, 3 * disc.sectors(), false}, sink);
    });
    harness::write_file(dir.file("t.ts"), ts);
    const Decoded got = decode_file(dir.file("t.ts"), "mpegts");
    EXPECT_EQ(got.types.size(), 3 * clip.types.size());
    EXPECT_EQ(got.types.find_first_not_of("IP"), std::string::npos) << got.types;
    EXPECT_EQ(got.size, std::make_pair(352, 288));
    EXPECT_NEAR(got.duration, 3 * clip.duration, 0.5) << "two gaps of a tenth of a second";
    EXPECT_EQ(got.complaints, "");

    auto preview = [&](std::int64_t n) {
        std::int64_t bytes = 0;
        const pbc::Status s =
            pbc::media::preview_ts(disc, ItemSpan{2, 1000, n, false}, [&bytes](pbc::CBytes b) {
                bytes += static_cast<std::int64_t>(b.size());
                return true;
            });
        EXPECT_TRUE(s.ok()) << s.failure().message;
        return bytes;
    };
    const std::int64_t short_bytes = preview(disc.sectors());
    const long short_peak = peak_kib();
    const std::int64_t long_bytes = preview(15 * disc.sectors());
    const long long_peak = peak_kib();
    std::printf("preview of %lld sectors: %lld bytes, peak %ld KiB; fifteen times: %lld bytes, "
                "peak %ld KiB\n",
                static_cast<long long>(disc.sectors()), static_cast<long long>(short_bytes),
                short_peak, static_cast<long long>(long_bytes), long_peak);
    EXPECT_GT(long_bytes, 12 * short_bytes);
    // A span of an hour starts as soon.
    const FirstPicture first = first_picture([&](const auto& sink) {
        return pbc::media::preview_ts(disc, ItemSpan{2, 1000, 1800 * disc.sectors(), false}, sink);
    });
    std::printf("a span of %lld sectors: its first picture after %.3f s\n",
                static_cast<long long>(1800 * disc.sectors()), first.seconds);
    EXPECT_GE(first.seconds, 0.0) << "no whole picture";
    EXPECT_LT(first.seconds, 1.0);
    EXPECT_LT(long_peak - short_peak, 4 * 1024) << "KiB more for a span 15 times as long";
}

// For bench/media.sh: play item $PBCMEND_MEDIA_ITEM of the image $PBCMEND_MEDIA_IMAGE
// remuxed to nowhere, with the time it takes, the bytes it reads and its peak memory.
TEST(Media, DISABLED_RemuxOfAnImage) {
    const char* image = std::getenv("PBCMEND_MEDIA_IMAGE");
    const char* item = std::getenv("PBCMEND_MEDIA_ITEM");
    if (image == nullptr || item == nullptr) GTEST_SKIP() << "PBCMEND_MEDIA_IMAGE, _ITEM unset";
    const pbc::PbcDisc d = decoded(image);
    auto od = open(image);
    const auto span = pbc::media::item_span(d, static_cast<std::uint16_t>(std::atoi(item)));
    ASSERT_TRUE(span);
    const auto read_start = std::chrono::steady_clock::now();
    std::int64_t read_bytes = 0;
    ASSERT_TRUE(pbc::media::read_payload(*od->disc, *span, [&read_bytes](pbc::CBytes b) {
                    read_bytes += static_cast<std::int64_t>(b.size());
                    return true;
                }).ok());
    std::printf(
        "item %s: read_payload %lld bytes, %.3f s\n", item, static_cast<long long>(read_bytes),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - read_start).count());
    const auto start = std::chrono::steady_clock::now();
    std::int64_t bytes = 0;
    const pbc::Status s = pbc::media::remux_ts(*od->disc, *span, [&bytes](pbc::CBytes b) {
        bytes += static_cast<std::int64_t>(b.size());
        return true;
    });
    ASSERT_TRUE(s.ok()) << s.failure().message;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("item %s: %lld sectors, %lld payload bytes, %lld TS bytes, %.3f s, peak %ld KiB\n",
                item, static_cast<long long>(span->sectors),
                static_cast<long long>(span->sectors * 2324), static_cast<long long>(bytes),
                seconds, peak_kib());
}

} // namespace
