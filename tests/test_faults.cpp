// A failing disk at every place the run touches the image or the log: the run ends with a
// message and a non-zero status, and the image is never left half-written.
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

} // namespace
