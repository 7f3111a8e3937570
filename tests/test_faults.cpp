// A failing disk at every place the run touches the image or the log: the run ends with a
// message and a non-zero status, and the image is never left half-written. And the order in
// which runs make their steps durable, file by file.
#include <gtest/gtest.h>

#include "cif_builder.h"
#include "harness.h"
#include "platform/file.h"

namespace {

using cif::Buf;

struct Plan {
    pbc::FileOp op;
    int fail_call = -1; // -1: count only
    int counted = 0;
};

bool hook(void* ctx, pbc::FileOp op, int call) {
    auto* p = static_cast<Plan*>(ctx);
    if (op != p->op) return false;
    p->counted = call + 1;
    return call == p->fail_call;
}

struct Outcome {
    harness::Result r;
    Buf image, log;
};

Buf sample() {
    return cif::build(cif::example_vcd()).bytes;
}

// The example disc with an ISO 9660 directory and extended PBC: eight records written.
Buf sample_with_directory() {
    cif::Vcd v;
    v.psd = cif::example_psd();
    v.iso = cif::IsoDir{};
    return cif::build(cif::vcd_image(v)).bytes;
}

struct Sample {
    Buf image;
    int records; // rewritten by a completed run
};

std::vector<Sample> samples() {
    return {{sample(), 4}, {sample_with_directory(), 8}};
}

Outcome run_with(Plan& plan, std::int64_t short_count, const harness::TempDir& dir,
                 const Buf& image = sample()) {
    harness::write_file(dir.file("t.cif"), image);
    pbc::FileFaults faults{hook, &plan, short_count};
    pbc::file_set_faults(&faults);
    Outcome o;
    // Without the journal, whose own file operations its tests cover.
    o.r = harness::run_inproc({"--no-undo", "-d", dir.file("t.cif")}, dir.file("UPDATE.LOG"));
    pbc::file_set_faults(nullptr);
    o.image = harness::read_file(dir.file("t.cif"));
    if (harness::exists(dir.file("UPDATE.LOG"))) o.log = harness::read_file(dir.file("UPDATE.LOG"));
    return o;
}

int count_calls(pbc::FileOp op, const Buf& image = sample()) {
    harness::TempDir dir;
    Plan plan{op};
    Outcome o = run_with(plan, -1, dir, image);
    EXPECT_EQ(o.r.status, 0);
    return plan.counted;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Faults, EveryReadThatComesUpShort) {
    for (const Sample& s : samples()) {
        const int reads = count_calls(pbc::FileOp::Read, s.image);
        ASSERT_GT(reads, 150); // the search alone reads 151 trial records
        for (int n = 0; n < reads; ++n) {
            for (std::int64_t short_count : {-1, 0, 7}) {
                harness::TempDir dir;
                Plan plan{pbc::FileOp::Read, n};
                Outcome o = run_with(plan, short_count, dir, s.image);
                EXPECT_EQ(o.r.status, 255) << "read " << n << " short " << short_count;
                EXPECT_TRUE(ends_with(o.r.out, "Can't read file: " + dir.file("t.cif") + "\n"))
                    << "read " << n << ": " << o.r.out;
                // The last reads verify the records once they are written.
                const bool verifying = n >= reads - s.records;
                EXPECT_EQ(o.image == s.image, !verifying) << "read " << n;
                EXPECT_EQ(o.log.empty(), !verifying) << "read " << n;
            }
        }
    }
}

TEST(Faults, EverySeekThatFails) {
    for (const Sample& s : samples()) {
        const int seeks = count_calls(pbc::FileOp::Seek, s.image);
        ASSERT_GT(seeks, 150);
        for (int n = 0; n < seeks; ++n) {
            harness::TempDir dir;
            Plan plan{pbc::FileOp::Seek, n};
            Outcome o = run_with(plan, -1, dir, s.image);
            EXPECT_EQ(o.r.status, 255) << "seek " << n;
            // The last seeks verify the written records, the ones before them place the new
            // records, and the ones before those read the image.
            const bool verifying = n >= seeks - s.records;
            const bool writing = !verifying && n >= seeks - 2 * s.records;
            const std::string msg = writing ? "Can't write file: " : "Can't read file: ";
            EXPECT_TRUE(ends_with(o.r.out, msg + dir.file("t.cif") + "\n"))
                << "seek " << n << o.r.out;
            EXPECT_EQ(o.image == s.image, !verifying) << "seek " << n;
            EXPECT_EQ(o.log.empty(), !verifying) << "seek " << n;
        }
    }
}

TEST(Faults, LogWritesThatFail) {
    const int writes = count_calls(pbc::FileOp::Write);
    ASSERT_EQ(writes, 4 + 4 * 129 + 4); // the log's lines, then the four records
    const Buf original = sample();
    for (int n : {0, 1, 129, 130, 300, 519}) {
        harness::TempDir dir;
        Plan plan{pbc::FileOp::Write, n};
        Outcome o = run_with(plan, -1, dir);
        EXPECT_EQ(o.r.status, 255) << n;
        EXPECT_EQ(o.r.out, harness::banner() + "Disk space full\n") << n;
        EXPECT_EQ(o.image, original) << n;
        EXPECT_TRUE(o.log.empty()) << n;
    }
    // A log that cannot be made durable counts as a failed write too.
    harness::TempDir dir;
    Plan plan{pbc::FileOp::Sync, 0};
    Outcome o = run_with(plan, -1, dir);
    EXPECT_EQ(o.r.status, 255);
    EXPECT_EQ(o.r.out, harness::banner() + "Disk space full\n");
    EXPECT_EQ(o.image, original);
}

TEST(Faults, FailedCloseIsReported) {
    // Close 0 is the image, close 1 the log; both come after the records were made durable.
    for (int n : {0, 1}) {
        harness::TempDir dir;
        Plan plan{pbc::FileOp::Close, n};
        Outcome o = run_with(plan, -1, dir);
        EXPECT_EQ(o.r.status, 255) << n;
        EXPECT_TRUE(ends_with(o.r.out, n == 0 ? "Can't write file: " + dir.file("t.cif") + "\n"
                                              : std::string("Disk space full\n")))
            << o.r.out;
    }
}

bool fail_every(void* ctx, pbc::FileOp op, int) {
    return op == *static_cast<pbc::FileOp*>(ctx);
}

// Where no lock can be taken (a file system without them), a run that would write refuses the
// image as one it cannot open, and a reader reads as it would with the lock: no writer can
// take one there either.
TEST(Faults, LocksThatCannotBeTaken) {
    harness::TempDir dir;
    const std::string img = dir.file("t.cif");
    harness::write_file(img, sample());
    const harness::Result listing = harness::run_pbcinfo_inproc({img});
    const harness::Result dry = harness::run_inproc({"--dry-run", img}, dir.file("UPDATE.LOG"));
    ASSERT_EQ(dry.status, 0);
    pbc::FileOp lock = pbc::FileOp::Lock;
    pbc::FileFaults faults{fail_every, &lock, -1};
    pbc::file_set_faults(&faults);
    const harness::Result info = harness::run_pbcinfo_inproc({img});
    const harness::Result dry_unlocked =
        harness::run_inproc({"--dry-run", img}, dir.file("UPDATE.LOG"));
    const harness::Result mend = harness::run_inproc({img}, dir.file("UPDATE.LOG"));
    pbc::file_set_faults(nullptr);
    EXPECT_EQ(info.status, listing.status);
    EXPECT_EQ(info.out, listing.out);
    EXPECT_EQ(dry_unlocked.status, dry.status);
    EXPECT_EQ(dry_unlocked.out, dry.out);
    EXPECT_EQ(mend.status, 255);
    EXPECT_EQ(mend.out, harness::banner() + "Can't open file: " + img + "\n");
    EXPECT_EQ(harness::read_file(img), sample());
    EXPECT_FALSE(harness::exists(img + ".undo"));
}

// The role of the file at `path` in a run whose written file (the CIF image, or track 1's
// BIN) is `data`: its name tells it. A temporary file or a second name is the name it stands
// for with ".part" or ".old"; a file of no run's role is its name.
std::string role(const std::string& path, const std::string& data) {
    std::string name = path.substr(pbc::path_name_start(path));
    for (const std::string tag : {".part-", ".old-"}) {
        const std::size_t at = name.rfind(tag);
        if (at != std::string::npos) name.resize(at + tag.size() - 1);
    }
    if (name == "UPDATE.LOG") return "log";
    const std::string image = data.substr(pbc::path_name_start(data));
    if (image.empty() || name.rfind(image, 0) != 0) return name;
    const std::string rest = name.substr(image.size());
    return rest.empty()           ? "image"
           : rest == ".undo"      ? "journal"
           : rest == ".undo.part" ? "journal.part"
                                  : name;
}

// The steps of `trace` that change what a crash leaves (writes, syncs, renames, folder syncs,
// truncations, removals, second names), each with the role of its file: "write image",
// "sync folder of journal". Calls of one step on one file in a row are one step.
std::vector<std::string> durable_steps(const std::vector<pbc::FileStep>& trace,
                                       const std::string& data) {
    const std::pair<pbc::FileOp, const char*> kinds[] = {
        {pbc::FileOp::Write, "write "},         {pbc::FileOp::Sync, "sync "},
        {pbc::FileOp::Rename, "rename to "},    {pbc::FileOp::SyncFolder, "sync folder of "},
        {pbc::FileOp::Truncate, "truncate "},   {pbc::FileOp::Remove, "remove "},
        {pbc::FileOp::Link, "second name for "}};
    std::vector<std::string> steps;
    for (const pbc::FileStep& s : trace)
        for (const auto& [op, verb] : kinds) {
            if (s.op != op) continue;
            const std::string step = verb + role(s.path, data);
            if (steps.empty() || steps.back() != step) steps.push_back(step);
        }
    return steps;
}

// Fails a call of `op` on the file of `role`, the `skip`-th of them (from 0); the trace says
// which file each call is for.
struct RoleFault {
    pbc::FileOp op;
    std::string role;
    int skip = 0;
    const std::vector<pbc::FileStep>* trace = nullptr;
    std::string data;
};

bool fail_on_role(void* ctx, pbc::FileOp op, int) {
    auto* f = static_cast<RoleFault*>(ctx);
    if (op != f->op || role(f->trace->back().path, f->data) != f->role) return false;
    return f->skip-- == 0;
}

// A disc with a directory and extended PBC, and the seven tracks its lists play, as a CIF
// image or as BIN/CUE: `image` is what the user names, `data` the file that runs write.
struct Disc {
    explicit Disc(bool cue) {
        const harness::SmallDisc made =
            harness::make_small_disc(dir, cue, std::vector<std::int32_t>(7, 20));
        image = made.image;
        data = made.data;
    }
    harness::TempDir dir;
    std::string image, data;
};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The order docs/promises.md promises: the journal is written under its temporary name, synced,
// renamed into place and its folder synced, and only then is the image written; the image is
// synced after its last write, and only then is the journal marked complete and the mark
// synced. The log of -d is written and synced before all of it. --undo writes the original
// bytes back and syncs them before it removes the journal, then syncs its folder; a failed
// write puts the records back and syncs them before the journal goes (or the one that was
// there comes back, as durably as it was first written).
TEST(Durability, TheStepsOfARunComeInTheirOrder) {
    const std::vector<std::string> journal_kept = {"write journal.part", "sync journal.part",
                                                   "rename to journal", "sync folder of journal"};
    const std::vector<std::string> image_written = {"write image", "sync image"};
    const std::vector<std::string> marked = {"write journal", "sync journal"};
    const std::vector<std::string> journal_gone = {"remove journal", "sync folder of journal"};
    const std::vector<std::string> logged = {"write log", "sync log"};
    const std::vector<std::string> mend = joined({journal_kept, image_written, marked});
    struct Case {
        const char* what;
        bool cue;
        bool mended_first;                // a plain mend before the run that is traced
        std::vector<std::string> options; // before the image; "NAV" names a description
        bool third_image_write_fails;
        int status;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"a mend", false, false, {}, false, 0, mend},
        {"a mend through a cue sheet", true, false, {}, false, 0, mend},
        {"a mend with -d", false, false, {"-d"}, false, 0, joined({logged, mend})},
        {"a second run (-1)", false, true, {"-1"}, false, 0, mend},
        {"a second run through a cue sheet", true, true, {"-1"}, false, 0, mend},
        {"a mend of a mended image", false, true, {}, false, 0, {}},
        {"an apply", false, false, {"--apply", "NAV"}, false, 0, mend},
        {"an apply through a cue sheet",
         true,
         false,
         {"--apply", "NAV", "-d"},
         false,
         0,
         joined({logged, mend})},
        {"a mend without journal", false, false, {"--no-undo"}, false, 0, image_written},
        {"a dry run", false, false, {"--dry-run", "-d"}, false, 0, logged},
        {"--undo", false, true, {"--undo"}, false, 0, joined({image_written, journal_gone})},
        {"--undo through a cue sheet",
         true,
         true,
         {"--undo"},
         false,
         0,
         joined({image_written, journal_gone})},
        {"a failed write",
         false,
         false,
         {},
         true,
         255,
         joined({journal_kept, image_written, journal_gone})},
        {"a failed write of a second run",
         true,
         true,
         {"-1"},
         true,
         255,
         joined({journal_kept, image_written, journal_kept})},
    };
    for (const Case& c : cases) {
        Disc d(c.cue);
        if (c.mended_first) {
            ASSERT_EQ(harness::run_inproc({d.image}, d.dir.file("UPDATE.LOG")).status, 0) << c.what;
        }
        std::vector<std::string> args;
        for (const std::string& o : c.options)
            args.push_back(o == "NAV" ? d.dir.file("nav.json") : o);
        args.push_back(d.image);
        const harness::Result after = harness::run_pbcinfo_inproc({"--after", "--json", d.image});
        harness::write_file(d.dir.file("nav.json"), Buf(after.out.begin(), after.out.end()));

        std::vector<pbc::FileStep> trace;
        RoleFault fault{pbc::FileOp::Write, "image", c.third_image_write_fails ? 2 : -1, &trace,
                        d.data};
        pbc::FileFaults faults{fail_on_role, &fault, -1, nullptr, &trace};
        pbc::file_set_faults(&faults);
        const harness::Result r = harness::run_inproc(args, d.dir.file("UPDATE.LOG"));
        pbc::file_set_faults(nullptr);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_EQ(durable_steps(trace, d.data), c.steps) << c.what;
    }
}

// A journal that cannot be made durable, at any of its steps, stops the run before the image
// is written.
TEST(Durability, NoImageWriteBeforeTheJournalIsDurable) {
    for (bool cue : {false, true}) {
        for (pbc::FileOp op : {pbc::FileOp::Write, pbc::FileOp::Sync, pbc::FileOp::Rename,
                               pbc::FileOp::SyncFolder}) {
            Disc d(cue);
            const Buf before = harness::read_file(d.data);
            std::vector<pbc::FileStep> trace;
            RoleFault fault{op,
                            op == pbc::FileOp::Write || op == pbc::FileOp::Sync ? "journal.part"
                                                                                : "journal",
                            0, &trace, d.data};
            pbc::FileFaults faults{fail_on_role, &fault, -1, nullptr, &trace};
            pbc::file_set_faults(&faults);
            const harness::Result r = harness::run_inproc({d.image}, d.dir.file("UPDATE.LOG"));
            pbc::file_set_faults(nullptr);
            const int which = static_cast<int>(op);
            EXPECT_EQ(fault.skip, -1) << which; // the step was made, and failed
            EXPECT_EQ(r.status, 255) << which;
            EXPECT_TRUE(ends_with(r.out, "Can't write file: " + d.data +
                                             ".undo\n(pbcmend --no-undo mends without an undo "
                                             "journal)\n"))
                << which << r.out;
            EXPECT_EQ(harness::read_file(d.data), before) << which;
            for (const std::string& step : durable_steps(trace, d.data))
                EXPECT_EQ(step.find("image"), std::string::npos) << which << ": " << step;
        }
    }
}

// cif2bin's outputs: both written and synced under their temporary names before either is
// renamed into place, and the folder synced after the last rename; with --force the old BIN
// keeps a second name until the new cue sheet is in place.
TEST(Durability, Cif2BinRenamesOnlyWhatIsSynced) {
    const std::vector<std::string> written = {"write out.bin.part", "write out.cue.part",
                                              "sync out.bin.part", "sync out.cue.part"};
    for (bool force : {false, true}) {
        Disc d(false);
        if (force) {
            ASSERT_EQ(harness::run_cif2bin_inproc({d.image, d.dir.file("out.cue")}).status, 0);
        }
        std::vector<std::string> args;
        if (force) args.push_back("--force");
        args.push_back(d.image);
        args.push_back(d.dir.file("out.cue"));
        std::vector<pbc::FileStep> trace;
        pbc::FileFaults faults{nullptr, nullptr, -1, nullptr, &trace};
        pbc::file_set_faults(&faults);
        const harness::Result r = harness::run_cif2bin_inproc(args);
        pbc::file_set_faults(nullptr);
        EXPECT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> steps =
            force ? joined({written,
                            {"second name for out.bin", "rename to out.bin", "rename to out.cue",
                             "remove out.bin.old", "sync folder of out.cue"}})
                  : joined({written,
                            {"rename to out.bin", "rename to out.cue", "sync folder of out.cue"}});
        EXPECT_EQ(durable_steps(trace, ""), steps) << force;
    }
}

} // namespace
