// Converting CIF images to BIN/CUE: where the tracks land, what each sector holds, the
// command line, and no output left behind by a failed run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cif_builder.h"
#include "convert/cif2bin.h"
#include "harness.h"
#include "image/image.h"
#include "image/sector_codec.h"
#include "journal/journal.h"
#include "platform/file.h"

namespace {

using cif::Buf;
constexpr std::size_t kRaw = pbc::kRawSectorSize;

// Track 1 of 250 sectors (200 held) and MPEG tracks of 20 and 30 sectors (one held each).
// The same with an audio track that holds two and a half 2332-byte records, which count as two
// sectors.
cif::Image small_disc() {
    cif::Vcd v;
    v.psd = cif::example_psd();
    v.track1_sectors = 250;
    v.mpeg_tracks = {20, 30};
    return cif::vcd_image(v);
}

cif::Image mixed_disc() {
    cif::Image img = small_disc();
    cif::Track audio;
    audio.tag = "adio";
    cif::Item item;
    item.sectors = 2;
    item.mode = 1;
    item.records[0] = Buf(2332, 0xA1);
    item.records[1] = Buf(2332, 0xA2);
    item.extra = 1166;
    audio.items.push_back(item);
    img.tracks.push_back(audio);
    return img;
}

Buf sector(const Buf& bin, std::size_t k) {
    return {bin.begin() + static_cast<std::ptrdiff_t>(k * kRaw),
            bin.begin() + static_cast<std::ptrdiff_t>((k + 1) * kRaw)};
}

Buf empty_form2(std::int64_t address) {
    Buf s(kRaw, 0);
    pbc::put_sync_header(s, address);
    s[18] = s[22] = 0x20;
    pbc::seal_form2(s);
    return s;
}

std::string text(const Buf& b) {
    return {b.begin(), b.end()};
}

TEST(Cif2Bin, WhereTheTracksLandAndWhatTheSectorsHold) {
    harness::TempDir dir;
    harness::write_file(dir.file("d.cif"), cif::build(mixed_disc()).bytes);
    const harness::Result r =
        harness::run_cif2bin_inproc({dir.file("d.cif"), dir.file("d.cue")}, true);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(text(harness::read_file(dir.file("d.cue"))), "FILE \"d.bin\" BINARY\n"
                                                           "  TRACK 01 MODE2/2352\n"
                                                           "    INDEX 01 00:00:00\n"
                                                           "  TRACK 02 MODE2/2352\n"
                                                           "    INDEX 00 00:03:25\n"
                                                           "    INDEX 01 00:05:27\n"
                                                           "  TRACK 03 MODE2/2352\n"
                                                           "    INDEX 00 00:05:47\n"
                                                           "    INDEX 01 00:07:49\n"
                                                           "  TRACK 04 AUDIO\n"
                                                           "    INDEX 00 00:08:04\n"
                                                           "    INDEX 01 00:10:06\n");
    const std::string summary = "Wrote " + dir.file("d.cue") + " and " + dir.file("d.bin") +
                                ": 4 tracks, 758 sectors\n" + "98 sectors that " +
                                dir.file("d.cif") +
                                " counts but does not hold were written as empty sectors\n";
    EXPECT_EQ(r.out.substr(0, summary.size()), summary);
    EXPECT_NE(r.out.find("\rcif2bin: 100%\n", summary.size()), std::string::npos) << r.out;

    const Buf bin = harness::read_file(dir.file("d.bin"));
    ASSERT_EQ(bin.size(), 758 * kRaw);
    // A Form 1 record: its 2056 bytes behind sync and header, sealed.
    const Buf pvd = sector(bin, 16);
    EXPECT_TRUE(pbc::has_sync_header(pvd, 166));
    EXPECT_TRUE(std::equal(pvd.begin() + 16, pvd.begin() + 2072, cif::pvd_record().begin()));
    Buf resealed = pvd;
    std::fill(resealed.begin() + 2072, resealed.end(), 0);
    pbc::seal_form1(resealed);
    EXPECT_EQ(resealed, pvd);
    // Counted but not held, and the gap before track 2: empty Form 2 sectors.
    EXPECT_EQ(sector(bin, 200), empty_form2(350));
    EXPECT_EQ(sector(bin, 250), empty_form2(400));
    EXPECT_EQ(sector(bin, 401), empty_form2(551));
    // A Form 2 record: its 2332 bytes and the EDC behind them.
    const Buf mpeg = sector(bin, 402);
    Buf form2(kRaw, 0);
    pbc::put_sync_header(form2, 552);
    std::fill(form2.begin() + 16, form2.begin() + 2348, 0x47);
    pbc::seal_form2(form2);
    EXPECT_EQ(mpeg, form2);
    // Audio: its gap is silence, then the bytes as stored, cut to the sectors counted.
    EXPECT_EQ(sector(bin, 604), Buf(kRaw, 0));
    Buf stored(2332 * 2 + 1166, 0);
    std::fill(stored.begin(), stored.begin() + 2332, 0xA1);
    std::fill(stored.begin() + 2332, stored.begin() + 4664, 0xA2);
    Buf audio(bin.begin() + 756 * kRaw, bin.end());
    Buf expect = stored;
    expect.resize(2 * kRaw);
    EXPECT_EQ(audio, expect);
}

// The ENTRIES.VCD rebuild and the cue sheet place the tracks alike: an audio track among the
// MPEG ones, and sectors that the image counts but does not hold, count the same in both.
TEST(Cif2Bin, TheCueSheetAndTheRebuiltEntriesAgreeOnTheTrackStarts) {
    // Track 1 (250 sectors, 50 of them not held), MPEG track 2 (20), audio track 3 (2 held,
    // 75 not), MPEG track 4 (3 held, 75 not), MPEG track 5 (30).
    cif::Image img = small_disc();
    cif::Item counted;
    counted.kind = cif::Item::Unstored;
    counted.sectors = 75;
    cif::Track audio = mixed_disc().tracks.back();
    audio.items.push_back(counted);
    cif::Track mpeg = img.tracks.back();
    cif::Item held;
    held.sectors = 3;
    held.mode = 1;
    mpeg.items = {held, counted};
    img.tracks.insert(img.tracks.begin() + 2, {audio, mpeg});

    harness::TempDir dir;
    harness::write_file(dir.file("d.cif"), cif::build(img).bytes);
    pbc::File f;
    ASSERT_TRUE(pbc::file_open_read(f, dir.file("d.cif")));
    pbc::State st;
    const std::vector<pbc::CifTrack> tracks = pbc::cif_disc_layout(st, f);
    const pbc::EntryPlan plan = pbc::cif_track_starts(st, f).value();
    pbc::file_close(f);

    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_TRUE(tracks[2].audio);
    EXPECT_EQ(tracks[3].start, tracks[2].start + 2 + 75 + pbc::kTrackGap);
    // ENTRIES.VCD has an entry for each MPEG track after track 1: the first three tracks
    // after it in the table.
    ASSERT_EQ(plan.count, 3u);
    ASSERT_EQ(plan.starts.size(), plan.count);
    const std::string cue = pbc::cue_text(tracks, "d.bin");
    for (std::size_t k = 0; k < plan.count; ++k) {
        EXPECT_EQ(plan.starts[k].track, static_cast<int>(k + 2));
        EXPECT_EQ(plan.starts[k].address, tracks[k + 1].start) << k;
        const std::string index1 =
            "    INDEX 01 " + pbc::msf_text(plan.starts[k].address - pbc::vcd::kPregapSectors) +
            "\n";
        EXPECT_NE(cue.find(index1), std::string::npos) << k << "\n" << cue;
    }
}

// The track table at its limits, each on both sides: a track record with no items is passed
// over, one item of no sectors is a track of none, an item whose span runs backwards ends the
// table; 99 tracks and a disc that ends at 100:00:00 are read, one track or one sector more
// is refused.
TEST(Cif2Bin, TheTrackTableAtItsLimits) {
    // The tracks of `img` as the conversion lays them out; nothing when it refuses them.
    const auto layout = [](const cif::Image& img) -> std::optional<std::vector<pbc::CifTrack>> {
        harness::TempDir dir;
        harness::write_file(dir.file("d.cif"), cif::build(img).bytes);
        pbc::File f;
        if (!pbc::file_open_read(f, dir.file("d.cif"))) return std::nullopt;
        pbc::State st;
        std::optional<std::vector<pbc::CifTrack>> tracks;
        try {
            tracks = pbc::cif_disc_layout(st, f);
        } catch (const pbc::RunEnd&) {
        }
        pbc::file_close(f);
        return tracks;
    };
    const auto unstored = [](std::int32_t sectors) {
        cif::Item i;
        i.kind = cif::Item::Unstored;
        i.sectors = sectors;
        return i;
    };
    const cif::Image base = small_disc();
    const auto plain = layout(base);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 3u);
    const std::int64_t disc_end = plain->back().start + plain->back().sectors;
    struct Case {
        const char* what;
        std::function<void(cif::Image&)> change;
        std::optional<std::size_t> tracks; // nothing: refused
    };
    const std::vector<Case> cases = {
        {"a track record without items",
         [](cif::Image& img) { img.tracks.insert(img.tracks.begin() + 2, cif::Track{}); }, 3},
        {"a track of one item of no sectors",
         [&](cif::Image& img) {
             cif::Track t;
             t.items = {unstored(0)};
             img.tracks.insert(img.tracks.begin() + 2, t);
         },
         4},
        {"an item that runs backwards",
         [&](cif::Image& img) { img.tracks.back().items.push_back(unstored(-1)); }, std::nullopt},
        {"99 tracks",
         [](cif::Image& img) {
             while (img.tracks.size() < 99)
                 img.tracks.push_back(img.tracks.back());
         },
         99},
        {"100 tracks",
         [](cif::Image& img) {
             while (img.tracks.size() < 100)
                 img.tracks.push_back(img.tracks.back());
         },
         std::nullopt},
        {"a disc that ends at 100:00:00",
         [&](cif::Image& img) {
             img.tracks.back().items.push_back(
                 unstored(static_cast<std::int32_t>(pbc::kAddressLimit - disc_end)));
         },
         3},
        {"a disc a sector longer",
         [&](cif::Image& img) {
             img.tracks.back().items.push_back(
                 unstored(static_cast<std::int32_t>(pbc::kAddressLimit - disc_end + 1)));
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        cif::Image img = base;
        c.change(img);
        const auto tracks = layout(img);
        EXPECT_EQ(tracks.has_value(), c.tracks.has_value()) << c.what;
        if (tracks && c.tracks) {
            EXPECT_EQ(tracks->size(), *c.tracks) << c.what;
        }
    }
}

TEST(Cif2Bin, CommandLine) {
    struct Case {
        std::vector<std::string> args; // "@name": the file of that name in the folder
        int status;
        std::string output;  // the start of what is printed, "@" standing for the folder
        std::string written; // the BIN name written beside the last argument, if any
    };
    const std::string usage = "Usage: cif2bin [--force] IMAGE.cif OUT.cue\n";
    const std::vector<Case> cases = {
        {{}, 2, "cif2bin: needs an input image and an output cue sheet\n" + usage, ""},
        {{"@in"}, 2, "cif2bin: needs an input image and an output cue sheet\n", ""},
        {{"@in", "@out.cue", "@x.cue"}, 2, "cif2bin: needs an input", ""},
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "cif2bin 1.0\n", ""},
        {{"-f", "@in", "@out.cue"}, 2, "cif2bin: unknown option -f\n" + usage, ""},
        {{"@in", "@out.bin"}, 2, "cif2bin: the output name must end in .cue: @out.bin\n", ""},
        {{"@in", "@out.cue"}, 0, "Wrote @out.cue and @out.bin: 3 tracks", "out.bin"},
        {{"@in", "@OUT.CUE"}, 0, "Wrote @OUT.CUE and @OUT.BIN: 3 tracks", "OUT.BIN"},
        {{"--", "@in", "@out.cue"}, 0, "Wrote @out.cue", "out.bin"},
        {{"@in", "@old.cue"}, 2, "cif2bin: @old.cue exists; pass --force to replace it\n", ""},
        {{"--force", "@in", "@old.cue"}, 0, "Wrote @old.cue", "old.bin"},
        {{"--force", "@in", "@dir.cue"},
         2,
         "cif2bin: @dir.cue exists and is not a regular file; choose another output name\n" + usage,
         ""},
        {{"--force", "@in.bin", "@in.cue"},
         2,
         "cif2bin: @in.bin is the input image; choose another output name\n",
         ""},
        {{"@missing", "@out.cue"}, 255, "cif2bin: Can't open file: @missing\n", ""},
        {{"@notcif", "@out.cue"},
         246,
         "cif2bin: @notcif: Not a CD-Creator VCD 2.0 disk img file\n",
         ""},
        // The journal of a run on it that did not finish: the disc may be half written.
        {{"@torn", "@out.cue"},
         246,
         "cif2bin: An earlier run on @torn did not finish: run pbcmend --undo @torn\n",
         ""},
    };
    const Buf image = cif::build(small_disc()).bytes;
    pbc::Journal unfinished;
    unfinished.image_length = static_cast<std::int64_t>(image.size());
    unfinished.entries = {{0, Buf(16, 1), Buf(image.begin(), image.begin() + 16), {}}};
    for (const Case& c : cases) {
        harness::TempDir dir;
        harness::write_file(dir.file("in"), image);
        harness::write_file(dir.file("torn"), image);
        harness::write_file(dir.file("torn.undo"), pbc::journal_bytes(unfinished));
        harness::write_file(dir.file("in.bin"), image);
        harness::write_file(dir.file("notcif"), Buf(4096, 0x11));
        harness::write_file(dir.file("old.cue"), cif::hex("41"));
        harness::write_file(dir.file("old.bin"), cif::hex("42"));
        std::filesystem::create_directory(harness::utf8_path(dir.file("dir.cue")));
        auto in_dir = [&](std::string s) {
            for (std::size_t at = 0; (at = s.find('@', at)) != std::string::npos;)
                s.replace(at, 1, dir.path + "/");
            return s;
        };
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(in_dir(a));
        const harness::Result r = harness::run_cif2bin_inproc(args);
        const std::string expect = in_dir(c.output);
        const std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
        EXPECT_EQ(r.out.substr(0, expect.size()), expect) << what;
        if (c.status != 0) {
            EXPECT_FALSE(harness::exists(dir.file("out.cue"))) << what;
            EXPECT_FALSE(harness::exists(dir.file("out.bin"))) << what;
            EXPECT_EQ(harness::read_file(dir.file("old.cue")), cif::hex("41")) << what;
            EXPECT_EQ(harness::read_file(dir.file("in.bin")), image) << what;
        }
        if (!c.written.empty()) {
            const std::string cue = text(harness::read_file(args.back()));
            EXPECT_EQ(cue.rfind("FILE \"" + c.written + "\" BINARY\n", 0), 0u) << what;
            EXPECT_EQ(harness::read_file(dir.file(c.written)).size(), 604 * kRaw) << what;
        }
        // Nothing is left under a temporary or a backup name.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << what;
            EXPECT_EQ(entry.path().string().find(".old-"), std::string::npos) << what;
        }
    }
}

using harness::FailAt;

TEST(Cif2Bin, AFailedRunLeavesNoOutput) {
    const Buf image = cif::build(small_disc()).bytes;
    for (const FailAt& at : {FailAt{pbc::FileOp::Create, 0}, FailAt{pbc::FileOp::Create, 1},
                             FailAt{pbc::FileOp::Write, 0}, FailAt{pbc::FileOp::Write, 3},
                             FailAt{pbc::FileOp::Sync, 1}, FailAt{pbc::FileOp::Read, 5}}) {
        for (bool force : {false, true}) {
            harness::TempDir dir;
            harness::write_file(dir.file("in.cif"), image);
            if (force) {
                harness::write_file(dir.file("out.cue"), cif::hex("41"));
                harness::write_file(dir.file("out.bin"), cif::hex("42"));
            }
            FailAt plan = at;
            pbc::FileFaults faults{harness::fail_at, &plan, -1};
            pbc::file_set_faults(&faults);
            std::vector<std::string> args = {dir.file("in.cif"), dir.file("out.cue")};
            if (force) args.insert(args.begin(), "--force");
            const harness::Result r = harness::run_cif2bin_inproc(args);
            pbc::file_set_faults(nullptr);
            const std::string what = std::to_string(static_cast<int>(at.op)) + "/" +
                                     std::to_string(at.call) + (force ? " --force" : "");
            EXPECT_EQ(r.status, 255) << what << "\n" << r.out;
            EXPECT_EQ(r.out.rfind("cif2bin: Can't ", 0), 0u) << what << "\n" << r.out;
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path))
                left.push_back(entry.path().filename().string());
            std::sort(left.begin(), left.end());
            const std::vector<std::string> before =
                force ? std::vector<std::string>{"in.cif", "out.bin", "out.cue"}
                      : std::vector<std::string>{"in.cif"};
            EXPECT_EQ(left, before) << what;
            if (force) {
                EXPECT_EQ(harness::read_file(dir.file("out.cue")), cif::hex("41")) << what;
                EXPECT_EQ(harness::read_file(dir.file("out.bin")), cif::hex("42")) << what;
            }
        }
    }
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(harness::utf8_path(dir)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool fail_renames_and_links(void* ctx, pbc::FileOp op, int call) {
    const auto* at = static_cast<std::vector<FailAt>*>(ctx);
    return std::any_of(at->begin(), at->end(),
                       [&](const FailAt& f) { return f.op == op && f.call == call; });
}

// The renames that put the outputs in place: the BIN's is the first, the cue sheet's the
// second. Failing either leaves both old outputs (or their absence) exactly as they were,
// whether the old BIN was kept under a hard link or, on a file system without them, moved.
TEST(Cif2Bin, ForceReplacesBothOutputsOrNeither) {
    struct Case {
        const char* what;
        bool old_bin, old_cue;
        bool no_links;      // hard links fail: the old BIN is moved aside instead
        int failing_rename; // -1: none
        std::string message;
    };
    const std::vector<Case> cases = {
        {"cue rename fails", true, true, false, 1, "Can't write file: @out.cue"},
        {"cue rename fails, no hard links", true, true, true, 1, "Can't write file: @out.cue"},
        {"BIN rename fails", true, true, false, 0, "Can't write file: @out.bin"},
        {"BIN rename fails, no hard links", true, true, true, 0, "Can't write file: @out.bin"},
        {"cue rename fails, old BIN only", true, false, false, 1, "Can't write file: @out.cue"},
        {"cue rename fails, old cue only", false, true, false, 1, "Can't write file: @out.cue"},
        {"cue rename fails, no old files", false, false, false, 1, "Can't write file: @out.cue"},
        {"no hard links, no failure", true, true, true, -1, ""},
        {"no failure", true, true, false, -1, ""},
    };
    const Buf image = cif::build(small_disc()).bytes;
    for (const Case& c : cases) {
        harness::TempDir dir;
        harness::write_file(dir.file("in.cif"), image);
        if (c.old_bin) harness::write_file(dir.file("out.bin"), cif::hex("42 42"));
        if (c.old_cue) harness::write_file(dir.file("out.cue"), cif::hex("41"));
        const std::vector<std::string> before = names_in(dir.path);
        std::vector<FailAt> plan;
        if (c.no_links) plan.push_back({pbc::FileOp::Link, 0});
        if (c.failing_rename >= 0) plan.push_back({pbc::FileOp::Rename, c.failing_rename});
        pbc::FileFaults faults{fail_renames_and_links, &plan, -1};
        pbc::file_set_faults(&faults);
        const harness::Result r =
            harness::run_cif2bin_inproc({"--force", dir.file("in.cif"), dir.file("out.cue")});
        pbc::file_set_faults(nullptr);
        if (c.failing_rename < 0) {
            EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
            EXPECT_EQ(names_in(dir.path),
                      (std::vector<std::string>{"in.cif", "out.bin", "out.cue"}))
                << c.what;
            EXPECT_EQ(harness::read_file(dir.file("out.bin")).size(), 604 * kRaw) << c.what;
            EXPECT_EQ(text(harness::read_file(dir.file("out.cue"))).rfind("FILE \"out.bin\"", 0),
                      0u)
                << c.what;
            continue;
        }
        std::string message = c.message;
        message.replace(message.find('@'), 1, dir.path + "/");
        EXPECT_EQ(r.status, 255) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out, "cif2bin: " + message + "\n") << c.what;
        // No temporary file, no backup: the folder holds what it held.
        EXPECT_EQ(names_in(dir.path), before) << c.what;
        if (c.old_bin) {
            EXPECT_EQ(harness::read_file(dir.file("out.bin")), cif::hex("42 42")) << c.what;
        }
        if (c.old_cue) {
            EXPECT_EQ(harness::read_file(dir.file("out.cue")), cif::hex("41")) << c.what;
        }
    }
}

// Without --force an output that appears while the run converts (another run, another
// program) is not replaced: the run ends as if it had been there at the start, and leaves
// that file and nothing of its own.
struct Appear {
    std::string path;
    bool done = false;
};

bool appear_at_first_sync(void* ctx, pbc::FileOp op, int) {
    auto* a = static_cast<Appear*>(ctx);
    if (op == pbc::FileOp::Sync && !a->done) {
        harness::write_file(a->path, cif::hex("41 42 43"));
        a->done = true;
    }
    return false;
}

TEST(Cif2Bin, AnOutputThatAppearsDuringTheRunIsNotReplaced) {
    const Buf image = cif::build(small_disc()).bytes;
    for (const char* name : {"out.bin", "out.cue"}) {
        harness::TempDir dir;
        harness::write_file(dir.file("in.cif"), image);
        Appear appear{dir.file(name)};
        pbc::FileFaults faults{appear_at_first_sync, &appear, -1};
        pbc::file_set_faults(&faults);
        const harness::Result r =
            harness::run_cif2bin_inproc({dir.file("in.cif"), dir.file("out.cue")});
        pbc::file_set_faults(nullptr);
        ASSERT_TRUE(appear.done) << name;
        EXPECT_EQ(r.status, 2) << name << r.out;
        EXPECT_EQ(r.out, "cif2bin: " + dir.file(name) +
                             " exists (it appeared while cif2bin ran); pass --force to replace "
                             "it\n")
            << name;
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"in.cif", name})) << name;
        EXPECT_EQ(harness::read_file(dir.file(name)), cif::hex("41 42 43")) << name;
    }
}

// Counts the calls of each kind and fails none. Reads and writes come from two threads, so
// each call touches only its own count.
struct CallCount {
    int reads = 0, writes = 0, syncs = 0;
};

bool count_calls(void* ctx, pbc::FileOp op, int) {
    auto* n = static_cast<CallCount*>(ctx);
    if (op == pbc::FileOp::Read) ++n->reads;
    if (op == pbc::FileOp::Write) ++n->writes;
    if (op == pbc::FileOp::Sync) ++n->syncs;
    return false;
}

// A BIN of about 200 MB, more than the write-behind keeps in flight: its sectors are made on
// one thread and written on another. Each one lands where it belongs, with its header and
// its EDC (and parity), and a read, a write or a wait for the disk that fails mid-run ends
// the run as it would with nothing running at once: that failure, and no output.
TEST(Cif2Bin, ALargeImageMadeAndWrittenAtOnce) {
    harness::TempDir dir;
    const std::string image = dir.file("big.cif");
    ASSERT_EQ(harness::run_program(harness::sample_path(), {image, "--size", "60000000"}, dir.path)
                  .status,
              0);

    CallCount calls;
    pbc::FileFaults counting{count_calls, &calls, -1};
    pbc::file_set_faults(&counting);
    const harness::Result ok = harness::run_cif2bin_inproc({image, dir.file("out.cue")});
    pbc::file_set_faults(nullptr);
    ASSERT_EQ(ok.status, 0) << ok.out;
    {
        std::ifstream bin(harness::utf8_path(dir.file("out.bin")), std::ios::binary);
        Buf s(kRaw);
        std::int64_t k = 0;
        std::int64_t bad = 0;
        while (bin.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(kRaw))) {
            // Which form a sector is follows from the record it was made from, not from
            // its submode (the sample's MPEG records are filled with 0x47): either seal will do.
            Buf form1 = s, form2 = s;
            std::fill(form1.begin() + 2072, form1.end(), 0);
            pbc::seal_form1(form1);
            std::fill(form2.begin() + 2348, form2.end(), 0);
            pbc::seal_form2(form2);
            bad += !pbc::has_sync_header(s, 150 + k) || (form1 != s && form2 != s);
            ++k;
        }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(k * static_cast<std::int64_t>(kRaw),
                  static_cast<std::int64_t>(
                      std::filesystem::file_size(harness::utf8_path(dir.file("out.bin")))));
        EXPECT_GT(k, 80000);
    }
    std::filesystem::remove(harness::utf8_path(dir.file("out.bin")));
    std::filesystem::remove(harness::utf8_path(dir.file("out.cue")));
#ifdef __linux__
    // Write-behind waited for the disk along the way: more syncs than the two final ones.
    EXPECT_GT(calls.syncs, 2);
#endif

    struct Case {
        FailAt at;
        bool force;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{pbc::FileOp::Read, calls.reads / 2}, false, "Can't read file: @big.cif"},
        {{pbc::FileOp::Write, calls.writes / 2}, false, "Can't write file: @out.bin"},
        {{pbc::FileOp::Write, calls.writes / 2}, true, "Can't write file: @out.bin"},
        {{pbc::FileOp::Sync, 0}, true, "Can't write file: @out.bin"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> before = {"big.cif"};
        if (c.force) {
            harness::write_file(dir.file("out.cue"), cif::hex("41"));
            harness::write_file(dir.file("out.bin"), cif::hex("42"));
            before = {"big.cif", "out.bin", "out.cue"};
        }
        FailAt plan = c.at;
        pbc::FileFaults faults{harness::fail_at, &plan, -1};
        pbc::file_set_faults(&faults);
        std::vector<std::string> args = {image, dir.file("out.cue")};
        if (c.force) args.insert(args.begin(), "--force");
        const harness::Result r = harness::run_cif2bin_inproc(args);
        pbc::file_set_faults(nullptr);
        const std::string what = std::to_string(static_cast<int>(c.at.op)) + "/" +
                                 std::to_string(c.at.call) + (c.force ? " --force" : "");
        std::string message = c.message;
        message.replace(message.find('@'), 1, dir.path + "/");
        EXPECT_EQ(r.status, 255) << what << "\n" << r.out;
        EXPECT_EQ(r.out, "cif2bin: " + message + "\n") << what;
        EXPECT_EQ(names_in(dir.path), before) << what;
        if (c.force) {
            EXPECT_EQ(harness::read_file(dir.file("out.cue")), cif::hex("41")) << what;
            EXPECT_EQ(harness::read_file(dir.file("out.bin")), cif::hex("42")) << what;
            std::filesystem::remove(harness::utf8_path(dir.file("out.bin")));
            std::filesystem::remove(harness::utf8_path(dir.file("out.cue")));
        }
    }
}

#ifndef _WIN32
// A name that --force could not replace is refused before any output is made, with or
// without --force, and through a symbolic link too; a FIFO is not opened (which would wait
// for a writer).
TEST(Cif2Bin, AnOutputThatIsNotARegularFileIsRefusedFirst) {
    struct Case {
        const char* setup; // shell commands in the folder
        bool force;
        const char* refused;
    };
    const std::vector<Case> cases = {
        {"mkdir out.cue && printf B >out.bin", true, "out.cue"},
        {"mkdir out.cue && printf B >out.bin", false, "out.cue"},
        {"mkdir out.bin && printf C >out.cue", true, "out.bin"},
        {"mkfifo out.cue && printf B >out.bin", true, "out.cue"},
        {"mkdir sub && ln -s sub out.cue && printf B >out.bin", true, "out.cue"},
        {"ln -s /dev/null out.bin && printf C >out.cue", true, "out.bin"},
    };
    const Buf image = cif::build(small_disc()).bytes;
    for (const Case& c : cases) {
        harness::TempDir dir;
        harness::write_file(dir.file("in.cif"), image);
        const std::string cd = "cd " + harness::quote(dir.path) + " && ";
        ASSERT_EQ(harness::run_shell(cd + c.setup).status, 0) << c.setup;
        const std::vector<std::string> before = names_in(dir.path);
        const harness::Result r =
            harness::run_shell(cd + "timeout 10 " + harness::quote(harness::cif2bin_path()) +
                               (c.force ? " --force" : "") + " in.cif out.cue");
        const std::string what = std::string(c.setup) + (c.force ? " --force" : "");
        EXPECT_EQ(r.status, 2) << what << "\n" << r.out;
        const std::string expect = "cif2bin: " + std::string(c.refused) +
                                   " exists and is not a regular file; choose another output "
                                   "name\nUsage: cif2bin";
        EXPECT_EQ(r.out.substr(0, expect.size()), expect) << what;
        EXPECT_EQ(names_in(dir.path), before) << what;
        for (const char* name : {"out.bin", "out.cue"}) {
            const auto kind = std::filesystem::symlink_status(harness::utf8_path(dir.file(name)));
            if (!std::filesystem::is_regular_file(kind)) continue;
            EXPECT_EQ(text(harness::read_file(dir.file(name))),
                      std::string(name) == "out.bin" ? "B" : "C")
                << what;
        }
    }
}

// Standard output that fails once both outputs are complete: they are kept, and the run
// says so and fails. Output that fails with nothing written is only a failure.
TEST(Cif2Bin, StandardOutputThatCannotBeWritten) {
    const Buf image = cif::build(small_disc()).bytes;
    harness::TempDir reference;
    harness::write_file(reference.file("in.cif"), image);
    ASSERT_EQ(
        harness::run_cif2bin_inproc({reference.file("in.cif"), reference.file("out.cue")}).status,
        0);
    struct Case {
        const char* args;
        std::string message;
        bool written;
    };
    const std::vector<Case> cases = {
        {"in.cif out.cue",
         "cif2bin: cannot write to standard output; out.cue and out.bin were written and are "
         "kept\n",
         true},
        {"--help", "cif2bin: cannot write to standard output\n", false},
    };
    for (const Case& c : cases) {
        harness::TempDir dir;
        harness::write_file(dir.file("in.cif"), image);
        const harness::Result r = harness::run_shell("cd " + harness::quote(dir.path) + " && (" +
                                                     harness::quote(harness::cif2bin_path()) + " " +
                                                     c.args + " >/dev/full)");
        EXPECT_EQ(r.status, 255) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out, c.message) << c.args;
        const std::vector<std::string> left =
            c.written ? std::vector<std::string>{"in.cif", "out.bin", "out.cue"}
                      : std::vector<std::string>{"in.cif"};
        EXPECT_EQ(names_in(dir.path), left) << c.args;
        if (!c.written) continue;
        for (const char* name : {"out.bin", "out.cue"})
            EXPECT_EQ(harness::read_file(dir.file(name)), harness::read_file(reference.file(name)))
                << name;
    }
}

// The built program in `cwd`, started by a shell that first runs `prefix` (a limit, a trap),
// with the termination signals at their defaults and none blocked, whatever this process
// has. Standard error goes to `err`; standard output to /dev/null, or to the writing end of
// a pipe whose reading end is already closed.
pid_t start_cif2bin(const std::string& cwd, const std::string& prefix, const std::string& args,
                    const std::string& err, bool closed_pipe) {
    const std::string script = "cd " + harness::quote(cwd) + " && " + prefix + "exec " +
                               harness::quote(harness::cif2bin_path()) + " " + args;
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (closed_pipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGPIPE, SIGXFSZ})
        sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string sh = "sh", dash_c = "-c", body = script;
    char* argv[] = {sh.data(), dash_c.data(), body.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", &files, &attr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // No reader is left: the program's first write to the pipe fails.
    for (int fd : pipe_fds)
        if (fd >= 0) ::close(fd);
    return pid;
}

// Waits up to `seconds` for `pid` to end (or, with WUNTRACED in `how`, to stop); a process
// that does neither in time is killed, and false returned.
bool wait_for(pid_t pid, int& raw, double seconds, int how = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const pid_t r = ::waitpid(pid, &raw, WNOHANG | how);
        if (r == pid) return true;
        if (r < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    return false;
}

std::size_t temp_files_in(const std::string& dir) {
    std::size_t n = 0;
    for (const std::string& name : names_in(dir))
        n += name.find(".part-") != std::string::npos || name.find(".old-") != std::string::npos;
    return n;
}

// Runs that a file-size limit, a signal or a closed standard output meets: each leaves no
// temporary file; one that the limit or a signal ends leaves no output either, and a signal
// ends it as that signal ends a process. A hang-up that the caller ignores (as nohup does)
// stays ignored, and the run completes.
TEST(Cif2Bin, LimitsSignalsAndClosedOutput) {
    harness::TempDir images;
    const std::string big = images.file("big.cif");
    const std::string small = images.file("small.cif");
    ASSERT_EQ(harness::run_program(harness::sample_path(), {big, "--size", "60000000"}, images.path)
                  .status,
              0);
    ASSERT_EQ(harness::run_program(harness::sample_path(), {small}, images.path).status, 0);
    struct Case {
        const char* what;
        std::string prefix; // shell commands before the program starts
        const std::string* image;
        int signal;       // sent mid-run; 0: none
        bool closed_pipe; // standard output a pipe with no reader
        int killed_by;    // the signal that ends the run; 0: it exits
        int status;       // its status when it exits
        std::string err;  // the start of its standard error
        bool written;
    };
    const std::string kept = "cif2bin: cannot write to standard output; out.cue and out.bin "
                             "were written and are kept\n";
    const std::vector<Case> cases = {
        {"ulimit -f", "ulimit -f 1000; ", &small, 0, false, 0, 255,
         "cif2bin: Can't write file: out.bin\n", false},
        {"SIGTERM", "", &big, SIGTERM, false, SIGTERM, 0, "", false},
        {"SIGHUP", "", &big, SIGHUP, false, SIGHUP, 0, "", false},
        {"SIGUSR1", "", &big, SIGUSR1, false, SIGUSR1, 0, "", false},
        {"SIGHUP ignored", "trap '' HUP; ", &big, SIGHUP, false, 0, 0, "", true},
        {"closed pipe", "", &small, 0, true, 0, 255, kept, true},
    };
    for (const Case& c : cases) {
        harness::TempDir dir;
        const std::string err = images.file("err");
        const pid_t pid = start_cif2bin(dir.path, c.prefix, harness::quote(*c.image) + " out.cue",
                                        err, c.closed_pipe);
        ASSERT_GT(pid, 0) << c.what;
        int raw = 0;
        if (c.signal != 0) {
            // Mid-run: both temporary files made, the BIN being written. The program is
            // stopped while the signal is sent, so that it cannot finish first.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (temp_files_in(dir.path) < 2 && std::chrono::steady_clock::now() < until &&
                   ::waitpid(pid, &raw, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::kill(pid, SIGSTOP);
            ASSERT_TRUE(wait_for(pid, raw, 10, WUNTRACED)) << c.what;
            ASSERT_TRUE(WIFSTOPPED(raw)) << c.what << ": ended before the signal";
            ASSERT_EQ(temp_files_in(dir.path), 2u) << c.what;
            ::kill(pid, c.signal);
            ::kill(pid, SIGCONT);
        }
        ASSERT_TRUE(wait_for(pid, raw, 20)) << c.what << ": did not end";
        if (c.killed_by != 0) {
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.killed_by)
                << c.what << ": " << (WIFSIGNALED(raw) ? "killed by signal " : "status ")
                << (WIFSIGNALED(raw) ? WTERMSIG(raw) : WEXITSTATUS(raw));
        } else {
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == c.status)
                << c.what << ": " << (WIFSIGNALED(raw) ? "killed by signal " : "status ")
                << (WIFSIGNALED(raw) ? WTERMSIG(raw) : WEXITSTATUS(raw));
        }
        const std::string said = text(harness::read_file(err));
        EXPECT_EQ(said.substr(0, c.err.size()), c.err) << c.what << "\n" << said;
        EXPECT_EQ(temp_files_in(dir.path), 0u) << c.what;
        const std::vector<std::string> outputs = {"out.bin", "out.cue"};
        EXPECT_EQ(names_in(dir.path), c.written ? outputs : std::vector<std::string>{}) << c.what;
    }
}
#endif

} // namespace
