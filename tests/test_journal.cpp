// The undo journal: its format, the way back with --undo, later runs on a journaled image,
// the lock, and read-back verification.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "cif_builder.h"
#include "harness.h"
#include "journal/journal.h"
#include "nav/nav.h"
#include "platform/file.h"

namespace {

using cif::Buf;

// A disc with a directory and extended PBC (eight records written), as a CIF image or as
// BIN/CUE; `image` is what the user names, `data` the file that is written.
struct Disc {
    explicit Disc(bool cue, std::vector<int> tracks = {20, 30}) {
        cif::Vcd v;
        v.psd = cif::example_psd();
        v.track1_sectors = 250;
        v.mpeg_tracks = std::move(tracks);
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

// `s` with IMAGE, JOURNAL and DATA put in for the names of `d`'s files, AT2 for the
// position of the third record that its journal `j` holds, and LENGTH for the image length
// it records (LENGTH+1 for a byte more).
std::string expanded(std::string s, const Disc& d, const pbc::Journal& j) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"IMAGE", d.image},
                              {"JOURNAL", d.journal()},
                              {"DATA", d.data},
                              {"AT2", std::to_string(j.entries.at(2).pos)},
                              {"LENGTH+1", std::to_string(j.image_length + 1)},
                              {"LENGTH", std::to_string(j.image_length)}})
        for (std::size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, key.size(), value);
    return s;
}

// Changes of a mended disc `d` that its journal no longer matches: the run left unfinished;
// unfinished after its first three records; a record of the image changed by other means.
void unfinish(const Disc& d) {
    Buf j = harness::read_file(d.journal());
    j[pbc::kJournalStateOffset] = 0;
    harness::write_file(d.journal(), j);
}

void unfinish_after_three_records(const Disc& d) {
    unfinish(d);
    std::string why;
    const auto parsed = pbc::parse_journal(harness::read_file(d.journal()), why);
    Buf img = harness::read_file(d.data);
    for (std::size_t k = 3; k < parsed->entries.size(); ++k)
        std::copy(parsed->entries[k].original.begin(), parsed->entries[k].original.end(),
                  img.begin() + parsed->entries[k].pos);
    harness::write_file(d.data, img);
}

void change_third_record(const Disc& d) {
    std::string why;
    const auto parsed = pbc::parse_journal(harness::read_file(d.journal()), why);
    Buf img = harness::read_file(d.data);
    img[parsed->entries[2].pos + 100] ^= 0xFF;
    harness::write_file(d.data, img);
}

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
    // A file too short for the first format's header and its checksum is no journal at all.
    EXPECT_FALSE(pbc::parse_journal(pbc::CBytes(bytes).first(35), why));
    EXPECT_EQ(why, "not an undo journal");
    EXPECT_FALSE(pbc::parse_journal(pbc::CBytes(bytes).first(36), why));
    EXPECT_EQ(why, "its checksum does not match: the journal is damaged");
}

// The bounds of a journal's entries, each on both sides: at most 256 entries of 1 to 4096
// bytes, each inside the image's length; and the CRC of the originals must match.
TEST(Journal, EntriesWithinTheirBounds) {
    const auto entries = [](std::size_t count, std::size_t bytes, std::int64_t pos) {
        std::vector<pbc::JournalEntry> e;
        for (std::size_t k = 0; k < count; ++k)
            e.push_back(
                {pos + static_cast<std::int64_t>(k * bytes), Buf(bytes, 1), Buf(bytes, 2), {}});
        return e;
    };
    struct Case {
        const char* what;
        std::vector<pbc::JournalEntry> entries;
        std::int64_t image_length;
        bool read;
    };
    const std::vector<Case> cases = {
        {"256 entries", entries(256, 4, 0), 1024, true},
        {"257 entries", entries(257, 4, 0), 1028, false},
        {"an entry of 4096 bytes", entries(1, 4096, 0), 4096, true},
        {"an entry of 4097 bytes", entries(1, 4097, 0), 4097, false},
        {"an entry of 1 byte", entries(1, 1, 0), 1, true},
        {"an entry of no bytes", entries(1, 0, 0), 1, false},
        {"an entry that ends at the image's end", entries(1, 16, 84), 100, true},
        {"an entry that runs a byte past it", entries(1, 16, 85), 100, false},
        {"an entry that starts past it", entries(1, 1, 101), 100, false},
    };
    for (const Case& c : cases) {
        pbc::Journal j;
        j.image_length = c.image_length;
        j.complete = true;
        j.entries = c.entries;
        std::string why;
        const auto back = pbc::parse_journal(pbc::journal_bytes(j), why);
        EXPECT_EQ(back.has_value(), c.read) << c.what << ": " << why;
        if (!c.read) {
            EXPECT_EQ(why, "its entries do not add up") << c.what;
        }
    }
    // The originals' CRC at byte 24, wrong where the checksum of the whole is right.
    pbc::Journal j;
    j.image_length = 100;
    j.entries = entries(2, 8, 0);
    Buf b = pbc::journal_bytes(j);
    b[24] ^= 1;
    Buf body(b.begin(), b.end() - 4);
    pbc::put_le32(body, pbc::kJournalStateOffset, 0);
    pbc::put_le32(b, b.size() - 4, pbc::crc32(body));
    std::string why;
    EXPECT_FALSE(pbc::parse_journal(b, why));
    EXPECT_EQ(why, "its entries do not add up");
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
    const Buf twice = harness::read_file(d.data);
    const Buf second_journal = harness::read_file(d.journal());
    ASSERT_EQ(d.undo().status, 0);
    EXPECT_EQ(harness::read_file(d.data), d.original);

    // Stopped before it rewrote a sector that the first run had written: that sector holds
    // what the second run found, which --undo takes as it takes the original or the new.
    harness::write_file(d.data, twice);
    Buf j = second_journal;
    j[pbc::kJournalStateOffset] = 0;
    harness::write_file(d.journal(), j);
    std::string why;
    const auto parsed = pbc::parse_journal(j, why);
    ASSERT_TRUE(parsed) << why;
    Buf img = twice;
    std::size_t found = 0;
    for (const pbc::JournalEntry& e : parsed->entries)
        if (e.before_run() != e.original && e.before_run() != e.updated) {
            std::copy(e.before_run().begin(), e.before_run().end(),
                      img.begin() + static_cast<std::ptrdiff_t>(e.pos));
            ++found;
        }
    ASSERT_GT(found, 0u);
    harness::write_file(d.data, img);
    const harness::Result undo = d.undo();
    EXPECT_EQ(undo.status, 0) << undo.out;
    EXPECT_EQ(harness::read_file(d.data), d.original);
}

TEST(Journal, RefusalsLeaveEverythingAsItWas) {
    struct Case {
        const char* what;
        std::function<void(const Disc&)> change; // after a complete mend
        std::string run, undo;                   // the messages; "" for a success
    };
    const std::vector<Case> cases = {
        {"an unfinished run", unfinish,
         "An earlier run on IMAGE did not finish: run pbcmend --undo IMAGE", ""},
        {"an unfinished run that wrote half", unfinish_after_three_records,
         "An earlier run on IMAGE did not finish: run pbcmend --undo IMAGE", ""},
        {"an image changed by other means", change_third_record,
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
        {"an image a byte longer than its journal records",
         [](const Disc& d) {
             Buf img = harness::read_file(d.data);
             img.push_back(0);
             harness::write_file(d.data, img);
         },
         "DATA is LENGTH+1 bytes long, but JOURNAL records LENGTH; move JOURNAL away to mend "
         "IMAGE; nothing was written",
         "DATA is LENGTH+1 bytes long, but JOURNAL records LENGTH; nothing was written"},
    };
    for (const Case& c : cases) {
        Disc d(false);
        ASSERT_EQ(d.mend().status, 0);
        std::string why;
        const auto parsed = pbc::parse_journal(harness::read_file(d.journal()), why);
        ASSERT_TRUE(parsed);
        c.change(d);
        const auto expand = [&](const std::string& s) { return expanded(s, d, *parsed); };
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

// A journal that records a sector the run writes with another size (half of it here, and
// its fingerprint made for that) cannot take the run's bytes: the mend is refused.
TEST(Journal, ASectorRecordedWithAnotherSizeIsRefused) {
    Disc d(false);
    ASSERT_EQ(d.mend().status, 0);
    std::string why;
    auto j = pbc::parse_journal(harness::read_file(d.journal()), why);
    ASSERT_TRUE(j) << why;
    for (pbc::JournalEntry& e : j->entries) {
        const std::size_t half = e.original.size() / 2;
        e.original.resize(half);
        e.updated.resize(half);
        e.prior.resize(std::min(e.prior.size(), half));
    }
    const Buf img = harness::read_file(d.data);
    const auto windows = pbc::fingerprint_windows(j->image_length);
    Buf seen;
    for (const pbc::ByteRange& w : windows)
        seen.insert(seen.end(), img.begin() + w.pos, img.begin() + w.pos + w.size);
    j->fingerprint = pbc::fingerprint_of(windows, seen, j->entries);
    const Buf journal = pbc::journal_bytes(*j);
    harness::write_file(d.journal(), journal);
    const harness::Result r = d.mend({"-1"});
    EXPECT_EQ(r.status, 246) << r.out;
    EXPECT_NE(r.out.find(" with another size: move it away to mend " + d.image + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(harness::read_file(d.data), img);
    EXPECT_EQ(harness::read_file(d.journal()), journal);
}

// Every file in `dir`, by name, with its bytes.
// Makes the file at `path` one that cannot be opened for writing: without write permission,
// and where that does not keep this user out (root), immutable. False where nothing does.
bool make_unwritable(const std::string& path) {
    namespace fs = std::filesystem;
    fs::permissions(harness::utf8_path(path),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto writable = [&] {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        if (f != nullptr) std::fclose(f);
        return f != nullptr;
    };
#ifndef _WIN32
    if (writable()) harness::run_shell("chattr +i " + harness::quote(path) + " 2>/dev/null");
#endif
    return !writable();
}

// Undoes make_unwritable.
void make_writable(const std::string& path) {
#ifndef _WIN32
    harness::run_shell("chattr -i " + harness::quote(path) + " 2>/dev/null");
#endif
    std::filesystem::permissions(harness::utf8_path(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

std::map<std::string, Buf> snapshot(const harness::TempDir& dir) {
    std::map<std::string, Buf> files;
    for (const auto& e : std::filesystem::directory_iterator(harness::utf8_path(dir.path)))
        files[e.path().filename().string()] = harness::read_file(e.path().string());
    return files;
}

// A journal that the mender refuses (and the message it refuses with) is refused by a dry run
// the same way, of a mend and of an apply, changing or not; pbcinfo warns of it, and with
// --after refuses an unfinished run as the mender does. None of them changes a file or
// makes one.
TEST(Journal, DryRunsAndListingsMakeTheRunsChecks) {
    struct Case {
        const char* what;
        std::function<void(const Disc&)> change; // after a complete mend
        std::string refusal;                     // of the mender
        std::string warning;                     // of pbcinfo; "" for none
        bool after_refused;                      // pbcinfo --after refuses as the mender
        std::vector<std::string> options = {};   // of every run of the mender
        int status = 246;                        // of the mender's refusal
        bool unwritable = false;                 // DATA cannot be opened for writing
    };
    const std::string unfinished =
        "An earlier run on IMAGE did not finish: run pbcmend --undo IMAGE";
    const std::string changed =
        "IMAGE has changed since the run that JOURNAL records (at byte AT2): restore it with "
        "pbcmend --undo IMAGE, or remove JOURNAL to keep it as it is";
    const std::string foreign =
        "DATA holds other bytes than JOURNAL records where no run writes: the journal belongs "
        "to another image; move JOURNAL away to mend IMAGE";
    const std::string damaged = "JOURNAL cannot be used (its checksum does not match: the journal "
                                "is damaged): move it away to mend IMAGE";
    const std::vector<Case> cases = {
        {"an unfinished run", unfinish, unfinished,
         "an earlier run on IMAGE did not finish: run pbcmend --undo IMAGE", true},
        {"an unfinished run that wrote half", unfinish_after_three_records, unfinished,
         "an earlier run on IMAGE did not finish: run pbcmend --undo IMAGE", true},
        {"an image changed since its journal", change_third_record, changed, changed, false},
        {"the journal of another image",
         [](const Disc& d) {
             Buf img = harness::read_file(d.data);
             img.back() ^= 0xFF;
             harness::write_file(d.data, img);
         },
         foreign + "; nothing was written", foreign, false},
        {"a damaged journal",
         [](const Disc& d) {
             Buf j = harness::read_file(d.journal());
             j[40] ^= 1;
             harness::write_file(d.journal(), j);
         },
         damaged + "; nothing was written", damaged, false},
        {"a journal that --no-undo would leave behind",
         [](const Disc&) {},
         "JOURNAL exists: mend without --no-undo to keep it, or remove it first",
         "",
         false,
         {"--no-undo"}},
        // Read only: pbcinfo lists it, but no run can write it.
        {"an image that cannot be written",
         [](const Disc&) {},
         "Can't open file: DATA",
         "",
         false,
         {},
         255,
         true},
    };
    for (const Case& c : cases) {
        for (bool cue : {false, true}) {
            const std::string what = std::string(c.what) + (cue ? " (BIN/CUE)" : " (CIF)");
            // The tracks that the example's lists play, so that an apply can be made.
            Disc d(cue, {20, 30, 20, 20, 20, 20, 20});
            ASSERT_EQ(d.mend().status, 0);
            std::string why;
            const auto parsed = pbc::parse_journal(harness::read_file(d.journal()), why);
            ASSERT_TRUE(parsed);
            c.change(d);
            struct Restore {
                std::string path;
                ~Restore() {
                    if (!path.empty()) make_writable(path);
                }
            } restore;
            if (c.unwritable) {
                restore.path = d.data;
                if (!make_unwritable(d.data)) {
                    std::printf("skipped %s: no way to make a file read-only here\n", what.c_str());
                    continue;
                }
            }
            const auto expand = [&](const std::string& s) { return expanded(s, d, *parsed); };
            // Descriptions of what the image holds now (nothing to change) and of a change.
            const std::string same = harness::run_pbcinfo_inproc({"--json", d.image}).out;
            pbc::nav::ReadResult read = pbc::nav::read_description(same);
            ASSERT_TRUE(read.errors.empty()) << what;
            read.nav.lists.at(2).wait = 5;
            const std::string edit = pbc::nav::to_json(read.nav);
            harness::write_file(d.dir.file("same.json"), Buf(same.begin(), same.end()));
            harness::write_file(d.dir.file("edit.json"), Buf(edit.begin(), edit.end()));
            const auto before = snapshot(d.dir);

            const auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
                head.insert(head.end(), c.options.begin(), c.options.end());
                head.insert(head.end(), tail.begin(), tail.end());
                return head;
            };
            const harness::Result run = d.mend(c.options);
            EXPECT_EQ(run.status, c.status) << what;
            EXPECT_EQ(run.out, harness::banner() + expand(c.refusal) + "\n") << what;
            for (const auto& dry : {with({"--dry-run"}, {}), with({"--dry-run"}, {"-d"})}) {
                const harness::Result r = d.mend(dry);
                EXPECT_EQ(r.status, run.status) << what << " " << dry.back();
                EXPECT_EQ(r.out, run.out) << what << " " << dry.back();
            }
            for (const char* nav : {"edit.json", "same.json"}) {
                const harness::Result real = d.mend(with({"--apply", d.dir.file(nav)}, {}));
                const harness::Result dry =
                    d.mend(with({"--apply", d.dir.file(nav), "--dry-run"}, {"-d"}));
                EXPECT_EQ(dry.status, real.status) << what << " " << nav;
                EXPECT_EQ(dry.out, real.out) << what << " " << nav;
                // --no-undo with nothing to write leaves the journal as true as it was.
                const bool refused = c.options.empty() || std::string(nav) == "edit.json";
                EXPECT_EQ(real.status, refused ? c.status : 0) << what << " " << nav << real.out;
                if (refused) {
                    EXPECT_EQ(real.out, expand(c.refusal) + "\n") << what << " " << nav;
                }
            }

            const harness::Result list = harness::run_pbcinfo_inproc({d.image});
            if (c.warning.empty()) {
                EXPECT_EQ(list.out.find(d.journal()), std::string::npos) << what;
            } else {
                // The first warning.
                const std::string w = "warning: " + expand(c.warning) + "\n";
                EXPECT_EQ(list.status, 1) << what;
                EXPECT_EQ(list.out.substr(list.out.find("\nwarning: ") + 1, w.size()), w) << what;
            }
            for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                     {"--json", d.image}, {"--play", d.image}, {"--dot", d.image}}) {
                const harness::Result r = harness::run_pbcinfo_inproc(args);
                if (c.warning.empty()) continue;
                EXPECT_EQ(r.status, 1) << what << " " << args[0];
                EXPECT_EQ(r.err.rfind("pbcinfo: warning: " + expand(c.warning) + "\n", 0), 0u)
                    << what << " " << args[0] << r.err;
            }
            for (const std::vector<std::string>& args :
                 std::vector<std::vector<std::string>>{{"--after", d.image},
                                                       {"--play", "--after", d.image},
                                                       {"--json", "--after", d.image}}) {
                const harness::Result r = harness::run_pbcinfo_inproc(args);
                if (c.after_refused) {
                    EXPECT_EQ(r.status, 246) << what << " " << args[0];
                    EXPECT_EQ(r.out, "") << what << " " << args[0];
                    EXPECT_EQ(r.err, "pbcinfo: " + expand(c.refusal) + "\n") << what;
                } else if (!c.warning.empty()) {
                    // The mend that the mender makes once the journal is moved away.
                    EXPECT_EQ(r.status, 1) << what << " " << args[0];
                    const std::string w = "warning: " + expand(c.warning) + "\n";
                    if (args[0] == "--after") {
                        EXPECT_EQ(r.out.substr(r.out.find("\nwarning: ") + 1, w.size()), w);
                    } else {
                        EXPECT_EQ(r.err.rfind("pbcinfo: " + w, 0), 0u) << what << r.err;
                    }
                }
            }
            // cif2bin refuses where --after does, an unfinished run, as the mender; it converts
            // the whole disc in every other case, noting what pbcinfo warns of.
            if (!cue) {
                harness::TempDir out;
                const harness::Result r = harness::run_cif2bin_inproc({d.image, out.file("o.cue")});
                if (c.after_refused) {
                    EXPECT_EQ(r.status, 246) << what;
                    EXPECT_EQ(r.out, "cif2bin: " + expand(c.refusal) + "\n") << what;
                    EXPECT_TRUE(std::filesystem::is_empty(harness::utf8_path(out.path))) << what;
                } else {
                    EXPECT_EQ(r.status, 0) << what << r.out;
                    EXPECT_EQ(r.out.find("cif2bin: note: "),
                              c.warning.empty()
                                  ? std::string::npos
                                  : r.out.find("\ncif2bin: note: " + expand(c.warning) + "\n") + 1)
                        << what << r.out;
                }
            }
            // Nothing was changed or made; UPDATE.LOG, which -d empties, was left empty (a CIF
            // image that cannot be opened is refused before -d makes it).
            auto after = snapshot(d.dir);
            ASSERT_EQ(after.count("UPDATE.LOG"), c.unwritable && !cue ? 0u : 1u) << what;
            EXPECT_EQ(after["UPDATE.LOG"], Buf{}) << what;
            after.erase("UPDATE.LOG");
            EXPECT_TRUE(after == before) << what;
        }
    }
}

// A cue sheet is only read: one that cannot be written keeps neither a dry run nor the run
// from writing its BIN.
TEST(Journal, AReadOnlyCueSheetIsOnlyRead) {
    Disc d(true);
    if (!make_unwritable(d.image)) {
        make_writable(d.image);
        GTEST_SKIP() << "no way to make a file read-only here";
    }
    const harness::Result dry = d.mend({"--dry-run"});
    const harness::Result real = d.mend();
    make_writable(d.image);
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_NE(dry.out.find("\nDry run: " + d.image + " not changed\n"), std::string::npos);
    EXPECT_EQ(real.status, 0) << real.out;
    EXPECT_NE(harness::read_file(d.data), d.original);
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

// A journal path that cannot be opened (a folder, a link to nothing) stops the mender and
// its dry run alike (255); pbcinfo lists the disc and warns of it.
TEST(Journal, AJournalThatCannotBeOpenedIsAListingsWarning) {
    for (bool cue : {false, true})
        for (bool folder : {true, false}) {
            const std::string what = std::string(folder ? "a folder" : "a link to nothing") +
                                     (cue ? " (BIN/CUE)" : " (CIF)");
#ifdef _WIN32
            if (!folder) continue; // symbolic links need a privilege there
#endif
            Disc d(cue);
            if (folder)
                std::filesystem::create_directory(harness::utf8_path(d.journal()));
            else
                std::filesystem::create_symlink("nowhere", harness::utf8_path(d.journal()));
            const std::string cant = "Can't open file: " + d.journal();
            for (const std::vector<std::string>& args :
                 std::vector<std::vector<std::string>>{{}, {"--dry-run"}}) {
                const harness::Result r = d.mend(args);
                EXPECT_EQ(r.status, 255) << what;
                EXPECT_EQ(r.out, harness::banner() + cant + "\n") << what;
            }
            EXPECT_EQ(harness::read_file(d.data), d.original) << what;
            for (const std::vector<std::string>& args :
                 std::vector<std::vector<std::string>>{{d.image}, {"--after", d.image}}) {
                const harness::Result r = harness::run_pbcinfo_inproc(args);
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_NE(r.out.find("warning: " + cant + ", which pbcmend needs to mend " +
                                     d.image + "\n"),
                          std::string::npos)
                    << what << r.out << r.err;
            }
        }
}

// Readers (pbcinfo, a dry run) take a shared lock while they read, and are refused while a
// writer holds the image or the BIN it writes; a writer waits for a reader a little while,
// then is refused; readers go together.
TEST(Journal, ReadersAndWritersShareTheLocks) {
    enum Holder { Writer, Reader };
    enum Run { Mend, DryRun, DryApply, Info, InfoAfter, Undo, Convert };
    struct Case {
        const char* what;
        bool cue;
        Holder holder;
        const char* held; // the file held: "image", "data" or "journal"
        int release_ms;   // when the holder lets go; -1: after the run
        Run run;
        int status;          // of the run
        std::string message; // what it says, HELD for the file held; "" for a success
        bool waits;          // the run takes about a second before it is refused
    };
    const std::string reader_told = "HELD is in use by another run: try again when it ends";
    const std::string writer_told = "HELD is in use by another run";
    const std::vector<Case> cases = {
        {"pbcinfo while a mend writes a CIF image", false, Writer, "image", -1, Info, 255,
         reader_told, false},
        {"pbcinfo while a mend writes a BIN", true, Writer, "data", -1, Info, 255, reader_told,
         false},
        {"pbcinfo while a mend holds the cue sheet", true, Writer, "image", -1, Info, 255,
         reader_told, false},
        {"pbcinfo --after while a mend writes", true, Writer, "data", -1, InfoAfter, 255,
         reader_told, false},
        {"a dry run while a mend writes", true, Writer, "data", -1, DryRun, 255, reader_told,
         false},
        {"a dry run of a CIF image while a mend writes", false, Writer, "image", -1, DryRun, 255,
         reader_told, false},
        {"a dry apply while a mend writes", true, Writer, "data", -1, DryApply, 255, reader_told,
         false},
        {"a mend while another writes", true, Writer, "data", -1, Mend, 255, writer_told, false},
        {"a mend while pbcinfo reads briefly", true, Reader, "data", 200, Mend, 0, "", false},
        {"a mend of a CIF image while pbcinfo reads briefly", false, Reader, "image", 200, Mend, 0,
         "", false},
        {"a mend while a reader holds on", true, Reader, "data", -1, Mend, 255, writer_told, true},
        {"a mend while a reader holds the journal", true, Reader, "journal", -1, Mend, 255,
         writer_told, true},
        {"--undo while a reader holds on", false, Reader, "image", -1, Undo, 255, writer_told,
         true},
        {"pbcinfo while another reads", true, Reader, "data", -1, Info, 1, "", false},
        {"a dry run while pbcinfo reads", true, Reader, "image", -1, DryRun, 0, "", false},
        {"cif2bin while a mend writes", false, Writer, "image", -1, Convert, 255, reader_told,
         false},
        {"cif2bin while pbcinfo reads", false, Reader, "image", -1, Convert, 0, "", false},
    };
    for (const Case& c : cases) {
        Disc d(c.cue);
        ASSERT_EQ(d.mend().status, 0) << c.what;
        // A run that changes the menus again, and a description that changes nothing.
        const std::string same = harness::run_pbcinfo_inproc({"--json", d.image}).out;
        harness::write_file(d.dir.file("same.json"), Buf(same.begin(), same.end()));
        const std::string held = std::string(c.held) == "image"  ? d.image
                                 : std::string(c.held) == "data" ? d.data
                                                                 : d.journal();
        const Buf image = harness::read_file(d.data), journal = harness::read_file(d.journal());
        pbc::File other;
        ASSERT_TRUE(c.holder == Writer ? pbc::file_open_rw(other, held)
                                       : pbc::file_open_read(other, held));
        ASSERT_EQ(c.holder == Writer ? pbc::file_lock(other) : pbc::file_lock_shared(other),
                  pbc::LockResult::Locked)
            << c.what;
        std::thread release;
        if (c.release_ms >= 0)
            release = std::thread([&other, ms = c.release_ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                pbc::file_close(other);
            });
        const auto start = std::chrono::steady_clock::now();
        harness::Result r;
        std::string out;
        switch (c.run) {
        case Mend:
            r = d.mend({"-1"});
            out = r.out.substr(std::min(r.out.size(), harness::banner().size()));
            break;
        case DryRun:
            r = d.mend({"--dry-run", "-1"});
            out = r.out.substr(std::min(r.out.size(), harness::banner().size()));
            break;
        case DryApply:
            r = d.mend({"--apply", d.dir.file("same.json"), "--dry-run"});
            out = r.out;
            break;
        case Info:
        case InfoAfter:
            r = harness::run_pbcinfo_inproc(c.run == Info
                                                ? std::vector<std::string>{d.image}
                                                : std::vector<std::string>{"--after", d.image});
            out = r.err.rfind("pbcinfo: ", 0) == 0 ? r.err.substr(9) : r.err;
            break;
        case Undo:
            r = d.undo();
            out = r.out;
            break;
        case Convert:
            r = harness::run_cif2bin_inproc({d.image, d.dir.file("o.cue")});
            out = r.out.rfind("cif2bin: ", 0) == 0 ? r.out.substr(9) : r.out;
            EXPECT_EQ(harness::exists(d.dir.file("o.cue")), c.status == 0) << c.what;
            break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (release.joinable()) release.join();
        pbc::file_close(other);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        // A run that met the reader waited for it.
        if (c.release_ms >= 0) {
            EXPECT_GE(seconds, c.release_ms / 1000.0 * 0.9) << c.what;
        }
        if (c.message.empty()) continue;
        std::string message = c.message;
        message.replace(message.find("HELD"), 4, held);
        EXPECT_EQ(out, message + "\n") << c.what;
        EXPECT_EQ(harness::read_file(d.data), image) << c.what;
        EXPECT_EQ(harness::read_file(d.journal()), journal) << c.what;
        if (c.waits) {
            EXPECT_GE(seconds, 0.9) << c.what;
        } else {
            EXPECT_LT(seconds, 0.9) << c.what;
        }
    }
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
