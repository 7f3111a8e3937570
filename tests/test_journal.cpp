// The undo journal: its format, the way back with --undo, later runs on a journaled image,
// the lock, and read-back verification.
#include <gtest/gtest.h>

#include <functional>

#include "cif_builder.h"
#include "harness.h"
#include "journal/journal.h"
#include "platform/file.h"

namespace {

using cif::Buf;

// A disc with a directory and extended PBC (eight records written), as a CIF image or as
// BIN/CUE; `image` is what the user names, `data` the file that is written.
struct Disc {
    explicit Disc(bool cue) {
        cif::Vcd v;
        v.psd = cif::example_psd();
        v.track1_sectors = 250;
        v.mpeg_tracks = {20, 30};
        v.iso = cif::IsoDir{};
        harness::write_file(dir.file("d.cif"), cif::build(cif::vcd_image(v)).bytes);
        image = data = dir.file("d.cif");
        if (cue) {
            EXPECT_EQ(harness::run_cif2bin_inproc({image, dir.file("d.cue")}).status, 0);
            image = dir.file("d.cue");
            data = dir.file("d.bin");
        }
        original = harness::read_file(data);
    }
    harness::Result mend(std::vector<std::string> args = {}) const {
        args.push_back(image);
        return harness::run_inproc(args, dir.file("UPDATE.LOG"));
    }
    harness::Result undo() const {
        return harness::run_inproc({"--undo", image}, dir.file("UPDATE.LOG"));
    }
    std::string journal() const { return data + ".undo"; }
    harness::TempDir dir;
    std::string image, data;
    Buf original;
};

TEST(Journal, FormatRoundTripsAndRefusesEveryDamage) {
    pbc::Journal j;
    j.image_length = 10000;
    j.fingerprint = 0xA1B2C3D4u;
    j.entries = {{100, Buf(16, 1), Buf(16, 2), {}}, {5000, Buf(8, 3), Buf(8, 4), Buf(8, 5)}};
    const Buf bytes = pbc::journal_bytes(j);
    std::string why;
    const auto back = pbc::parse_journal(bytes, why);
    ASSERT_TRUE(back) << why;
    EXPECT_FALSE(back->complete);
    EXPECT_EQ(back->image_length, 10000);
    EXPECT_EQ(back->fingerprint, 0xA1B2C3D4u);
    ASSERT_EQ(back->entries.size(), 2u);
    EXPECT_EQ(back->entries[0].before_run(), Buf(16, 1));
    EXPECT_EQ(back->entries[1].pos, 5000);
    EXPECT_EQ(back->entries[1].original, Buf(8, 3));
    EXPECT_EQ(back->entries[1].before_run(), Buf(8, 5));
    EXPECT_EQ(back->entries[1].updated, Buf(8, 4));
    // Only the state word may change without the checksum noticing.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        Buf bad = bytes;
        bad[i] ^= 0x01;
        const bool state = i >= pbc::kJournalStateOffset && i < pbc::kJournalStateOffset + 4;
        EXPECT_EQ(pbc::parse_journal(bad, why).has_value(), state) << i;
    }
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(pbc::parse_journal(pbc::CBytes(bytes).first(n), why)) << n;
    // The CRC is the standard one.
    EXPECT_EQ(pbc::crc32(cif::hex("31 32 33 34 35 36 37 38 39")), 0xCBF43926u);
}

TEST(Journal, JournalsOfTheFirstFormatAreStillRead) {
    // A complete journal of format 1, as earlier versions wrote it: one sector of 4 bytes at
    // byte 6 of a 16-byte image, original 01 02 03 04, new bytes AA BB CC DD.
    Buf b = cif::hex("50 42 43 4D 55 4E 44 4F  01 00 00 00  01 00 00 00"
                     "10 00 00 00 00 00 00 00  00 00 00 00  01 00 00 00"
                     "06 00 00 00 00 00 00 00  04 00 00 00"
                     "01 02 03 04  AA BB CC DD");
    pbc::put_le32(b, 24, pbc::crc32(cif::hex("01 02 03 04")));
    Buf body = b;
    pbc::put_le32(body, pbc::kJournalStateOffset, 0);
    b.resize(b.size() + 4);
    pbc::put_le32(b, b.size() - 4, pbc::crc32(body));
    std::string why;
    const auto j = pbc::parse_journal(b, why);
    ASSERT_TRUE(j) << why;
    EXPECT_TRUE(j->complete);
    EXPECT_FALSE(j->fingerprint);
    ASSERT_EQ(j->entries.size(), 1u);
    EXPECT_EQ(j->entries[0].pos, 6);
    EXPECT_EQ(j->entries[0].before_run(), cif::hex("01 02 03 04"));
    EXPECT_EQ(j->entries[0].updated, cif::hex("AA BB CC DD"));
}

TEST(Journal, UndoRestoresTheImageInBothFormats) {
    for (bool cue : {false, true}) {
        Disc d(cue);
        ASSERT_EQ(d.mend({"-d"}).status, 0);
        const Buf mended = harness::read_file(d.data);
        ASSERT_NE(mended, d.original);
        ASSERT_TRUE(harness::exists(d.journal())) << cue;
        std::string why;
        const auto j = pbc::parse_journal(harness::read_file(d.journal()), why);
        ASSERT_TRUE(j) << why;
        EXPECT_TRUE(j->complete);
        EXPECT_EQ(j->entries.size(), 8u);

        const harness::Result r = d.undo();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(harness::read_file(d.data), d.original) << cue;
        EXPECT_FALSE(harness::exists(d.journal()));
        EXPECT_EQ(r.out.rfind("Restored ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\n" + d.image + " restored\n"), std::string::npos) << r.out;
        // Nothing left to undo.
        EXPECT_EQ(d.undo().out, "There is no " + d.journal() + " to undo " + d.image + " with\n");
    }
}

TEST(Journal, LaterRunsKeepTheOldestOriginals) {
    Disc d(false);
    ASSERT_EQ(d.mend().status, 0);
    const Buf journal = harness::read_file(d.journal());
    const Buf mended = harness::read_file(d.data);
    // A second mend changes nothing, the journal included.
    ASSERT_EQ(d.mend().status, 0);
    EXPECT_EQ(harness::read_file(d.data), mended);
    EXPECT_EQ(harness::read_file(d.journal()), journal);
    // One that changes the menus again keeps the bytes from before the first.
    ASSERT_EQ(d.mend({"-1"}).status, 0);
    EXPECT_NE(harness::read_file(d.data), mended);
    ASSERT_EQ(d.undo().status, 0);
    EXPECT_EQ(harness::read_file(d.data), d.original);
}

TEST(Journal, RefusalsLeaveEverythingAsItWas) {
    struct Case {
        const char* what;
        std::function<void(const Disc&)> change; // after a complete mend
        std::string run, undo;                   // the messages; "" for a success
    };
    const std::vector<Case> cases = {
        {"an unfinished run",
         [](const Disc& d) {
             Buf j = harness::read_file(d.journal());
             j[pbc::kJournalStateOffset] = 0;
             harness::write_file(d.journal(), j);
         },
         "An earlier run on IMAGE did not finish: run pbcmend --undo IMAGE", ""},
        {"an unfinished run that wrote half",
         [](const Disc& d) {
             std::string why;
             Buf j = harness::read_file(d.journal());
             j[pbc::kJournalStateOffset] = 0;
             harness::write_file(d.journal(), j);
             // Only the first three records had been written.
             const auto parsed = pbc::parse_journal(j, why);
             Buf img = harness::read_file(d.data);
             for (std::size_t k = 3; k < parsed->entries.size(); ++k)
                 std::copy(parsed->entries[k].original.begin(), parsed->entries[k].original.end(),
                           img.begin() + parsed->entries[k].pos);
             harness::write_file(d.data, img);
         },
         "An earlier run on IMAGE did not finish: run pbcmend --undo IMAGE", ""},
        {"an image changed by other means",
         [](const Disc& d) {
             std::string why;
             const auto parsed = pbc::parse_journal(harness::read_file(d.journal()), why);
             Buf img = harness::read_file(d.data);
             img[parsed->entries[2].pos + 100] ^= 0xFF;
             harness::write_file(d.data, img);
         },
         "IMAGE has changed since the run that JOURNAL records (at byte AT2): restore it with "
         "pbcmend --undo IMAGE, or remove JOURNAL to keep it as it is",
         "The sector at byte AT2 of DATA holds neither what JOURNAL records nor the original; "
         "nothing was written"},
        {"a damaged journal",
         [](const Disc& d) {
             Buf j = harness::read_file(d.journal());
             j[40] ^= 1;
             harness::write_file(d.journal(), j);
         },
         "JOURNAL cannot be used (its checksum does not match: the journal is damaged): move it "
         "away to mend IMAGE; nothing was written",
         "JOURNAL cannot be used (its checksum does not match: the journal is damaged); nothing "
         "was written"},
        {"the journal of another image of the same length",
         [](const Disc& d) {
             // Another disc: the last byte of its last track differs, which no run writes.
             Buf img = harness::read_file(d.data);
             img.back() ^= 0xFF;
             harness::write_file(d.data, img);
         },
         "DATA holds other bytes than JOURNAL records where no run writes: the journal belongs "
         "to another image; move JOURNAL away to mend IMAGE; nothing was written",
         "DATA holds other bytes than JOURNAL records where no run writes: the journal belongs "
         "to another image; it cannot undo IMAGE; nothing was written"},
    };
    for (const Case& c : cases) {
        Disc d(false);
        ASSERT_EQ(d.mend().status, 0);
        std::string why;
        const auto parsed = pbc::parse_journal(harness::read_file(d.journal()), why);
        ASSERT_TRUE(parsed);
        c.change(d);
        auto expand = [&](std::string s) {
            for (auto [key, value] : {std::pair<std::string, std::string>{"IMAGE", d.image},
                                      {"JOURNAL", d.journal()},
                                      {"DATA", d.data},
                                      {"AT2", std::to_string(parsed->entries[2].pos)}})
                for (std::size_t at; (at = s.find(key)) != std::string::npos;)
                    s.replace(at, key.size(), value);
            return s;
        };
        const Buf image = harness::read_file(d.data), journal = harness::read_file(d.journal());
        const harness::Result run = d.mend();
        EXPECT_EQ(run.status, 246) << c.what;
        EXPECT_EQ(run.out, harness::banner() + expand(c.run) + "\n") << c.what;
        EXPECT_EQ(harness::read_file(d.data), image) << c.what;
        EXPECT_EQ(harness::read_file(d.journal()), journal) << c.what;
        const harness::Result undo = d.undo();
        if (c.undo.empty()) {
            EXPECT_EQ(undo.status, 0) << c.what << undo.out;
            EXPECT_EQ(harness::read_file(d.data), d.original) << c.what;
        } else {
            EXPECT_EQ(undo.status, 246) << c.what;
            EXPECT_EQ(undo.out, expand(c.undo) + "\n") << c.what;
            EXPECT_EQ(harness::read_file(d.data), image) << c.what;
        }
    }
}

bool fail_op(void* ctx, pbc::FileOp op, int call) {
    const auto* want = static_cast<std::pair<pbc::FileOp, int>*>(ctx);
    return op == want->first && call == want->second;
}

TEST(Journal, WhatTheJournalCostsWhenItCannotBeKept) {
    // A journal that cannot be created: the image is not touched.
    {
        Disc d(true);
        std::pair<pbc::FileOp, int> want{pbc::FileOp::Create, 0};
        pbc::FileFaults faults{fail_op, &want, -1};
        pbc::file_set_faults(&faults);
        const harness::Result r = d.mend();
        pbc::file_set_faults(nullptr);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, harness::banner() + "Can't write file: " + d.journal() +
                             "\n(pbcmend --no-undo mends without an undo journal)\n");
        EXPECT_EQ(harness::read_file(d.data), d.original);
        EXPECT_FALSE(harness::exists(d.journal()));
        // --no-undo mends without it, but does not pass over one that is there.
        EXPECT_EQ(d.mend({"--no-undo"}).status, 0);
        EXPECT_FALSE(harness::exists(d.journal()));
        harness::write_file(d.journal(), Buf(4, 0));
        const Buf mended = harness::read_file(d.data);
        const harness::Result again = d.mend({"--no-undo", "-1"});
        EXPECT_EQ(again.status, 246);
        EXPECT_EQ(again.out,
                  harness::banner() + d.journal() +
                      " exists: mend without --no-undo to keep it, or remove it first\n");
        EXPECT_EQ(harness::read_file(d.data), mended);
    }
    // A failed image write puts the records back and takes the journal away again; on a
    // journaled image it puts the earlier journal back.
    for (bool journaled : {false, true}) {
        Disc d(false);
        if (journaled) {
            ASSERT_EQ(d.mend().status, 0);
        }
        const Buf image = harness::read_file(d.data);
        const Buf journal = journaled ? harness::read_file(d.journal()) : Buf{};
        // The journal file takes the first write; the third is an image record.
        std::pair<pbc::FileOp, int> want{pbc::FileOp::Write, 2};
        pbc::FileFaults faults{fail_op, &want, -1};
        pbc::file_set_faults(&faults);
        const harness::Result r =
            d.mend(journaled ? std::vector<std::string>{"-1"} : std::vector<std::string>{});
        pbc::file_set_faults(nullptr);
        EXPECT_EQ(r.status, 255) << journaled;
        EXPECT_EQ(harness::read_file(d.data), image) << journaled;
        EXPECT_EQ(harness::exists(d.journal()), journaled);
        if (journaled) {
            EXPECT_EQ(harness::read_file(d.journal()), journal);
        }
    }
}

TEST(Journal, OneRunAtATime) {
    Disc d(true);
    pbc::File other;
    ASSERT_TRUE(pbc::file_open_rw(other, d.data));
    ASSERT_EQ(pbc::file_lock(other), pbc::LockResult::Locked);
    const harness::Result r = d.mend();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, harness::banner() + d.data + " is in use by another run\n");
    EXPECT_EQ(harness::read_file(d.data), d.original);
    pbc::file_close(other);
    EXPECT_EQ(d.mend().status, 0);
}

bool corrupt_write(void* ctx, int write) {
    return write == *static_cast<int*>(ctx);
}

TEST(Journal, VerificationCatchesASilentCorruption) {
    Disc d(false);
    // Write 0 is the journal, write 1 the first record.
    int which = 1;
    pbc::FileFaults faults{nullptr, &which, -1, corrupt_write};
    pbc::file_set_faults(&faults);
    const harness::Result r = d.mend();
    pbc::file_set_faults(nullptr);
    EXPECT_EQ(r.status, 255);
    std::string why;
    const auto j = pbc::parse_journal(harness::read_file(d.journal()), why);
    ASSERT_TRUE(j) << why;
    EXPECT_EQ(r.out, harness::banner() + "Verify failed at byte " +
                         std::to_string(j->entries[0].pos) + " of " + d.data + "\n");
    // The journal is complete and says that a record did not verify; --undo restores the
    // image all the same.
    EXPECT_TRUE(j->complete);
    EXPECT_TRUE(j->unverified);
    const harness::Result undo = d.undo();
    EXPECT_EQ(undo.status, 0) << undo.out;
    EXPECT_EQ(harness::read_file(d.data), d.original);
}

} // namespace
