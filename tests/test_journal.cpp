// The undo journal: its format, the way back with --undo, later runs on a journaled image,
// the lock, and read-back verification.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
    explicit Disc(bool cue, std::vector<std::int32_t> tracks = {20, 30}) {
        const harness::SmallDisc made = harness::make_small_disc(dir, cue, std::move(tracks));
        image = made.image;
        data = made.data;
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
std::string expanded(const std::string& s, const Disc& d, const pbc::Journal& j) {
    return harness::fill(s, {{"IMAGE", d.image},
                             {"JOURNAL", d.journal()},
                             {"DATA", d.data},
                             {"AT2", std::to_string(j.entries.at(2).pos)},
                             {"LENGTH+1", std::to_string(j.image_length + 1)},
                             {"LENGTH", std::to_string(j.image_length)}});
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

// The journal of `d` recording its third sector by its first 100 bytes only, as another
// kind of image would, where the rest of the sector holds its original bytes again: a journal
// that --undo can still use but that no later run can add its sectors to.
void shorten_third_record(const Disc& d) {
    std::string why;
    auto j = pbc::parse_journal(harness::read_file(d.journal()), why);
    ASSERT_TRUE(j) << why;
    pbc::JournalEntry& e = j->entries.at(2);
    Buf img = harness::read_file(d.data);
    std::copy(e.original.begin() + 100, e.original.end(), img.begin() + e.pos + 100);
    harness::write_file(d.data, img);
    e.original.resize(100);
    e.updated.resize(100);
    const std::vector<pbc::ByteRange> windows = pbc::fingerprint_windows(j->image_length);
    Buf seen;
    for (const pbc::ByteRange& w : windows)
        seen.insert(seen.end(), img.begin() + w.pos, img.begin() + w.pos + w.size);
    j->fingerprint = pbc::fingerprint_of(windows, seen, j->entries);
    harness::write_file(d.journal(), pbc::journal_bytes(*j));
}

void change_third_record(const Disc& d) {
    std::string why;
    const auto parsed = pbc::parse_journal(harness::read_file(d.journal()), why);
    Buf img = harness::read_file(d.data);
    img[static_cast<std::size_t>(parsed->entries[2].pos + 100)] ^= 0xFF;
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

// An undo journal laid down byte by byte as docs/journal.md gives its format, without the
// journal's writer: the header, each entry's position, size and copies, and the CRCs.
struct HandEntry {
    std::int64_t pos = 0;
    Buf original, prior, updated;
    std::optional<std::uint32_t> size = {}; // the size field; the copies' size when absent
};

struct HandJournal {
    std::uint32_t version = 2;
    std::uint32_t state = 1; // complete
    std::int64_t length = 0; // the image's length it records
    std::vector<HandEntry> entries;
    std::optional<std::uint32_t> count = {}; // the entry count; the entries' when absent
    std::uint32_t originals_flip = 0;        // bits changed in the originals' CRC
    std::uint32_t fingerprint_flip = 0;      // and in the fingerprint
    Buf tail = {};                           // bytes between the last entry and the CRC
    std::string magic = "PBCMUNDO";
};

// The CRC-32 of the format (that of ISO 3309: its check value is in the format's own test).
std::uint32_t crc_of(const Buf& b, std::uint32_t crc = 0) {
    return pbc::crc32(b, crc);
}

// The fingerprint of `image` as the format defines it: three windows of 64 KiB (or of the
// whole image, if shorter) at its start, at its middle rounded down to 4096 bytes and at its
// end, their bytes in that order with every byte an entry covers counted as zero.
std::uint32_t hand_fingerprint(const Buf& image, const std::vector<HandEntry>& entries) {
    const std::int64_t length = static_cast<std::int64_t>(image.size());
    const std::int64_t size = std::min<std::int64_t>(65536, length);
    std::uint32_t crc = 0;
    for (std::int64_t at : {std::int64_t{0}, (length / 2) / 4096 * 4096, length - size}) {
        at = std::min(at, length - size);
        Buf window(image.begin() + at, image.begin() + at + size);
        for (const HandEntry& e : entries)
            for (std::int64_t k = e.pos; k < e.pos + static_cast<std::int64_t>(e.original.size());
                 ++k)
                if (k >= at && k < at + size) window[static_cast<std::size_t>(k - at)] = 0;
        crc = crc_of(window, crc);
    }
    return crc;
}

void put_u32(Buf& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void put_u64(Buf& b, std::uint64_t v) {
    put_u32(b, static_cast<std::uint32_t>(v));
    put_u32(b, static_cast<std::uint32_t>(v >> 32));
}

Buf laid_down(const HandJournal& j, const Buf& image) {
    Buf b(j.magic.begin(), j.magic.end());
    put_u32(b, j.version);
    put_u32(b, j.state);
    put_u64(b, static_cast<std::uint64_t>(j.length));
    std::uint32_t originals = 0;
    for (const HandEntry& e : j.entries)
        originals = crc_of(e.original, originals);
    put_u32(b, originals ^ j.originals_flip);
    put_u32(b, j.count.value_or(static_cast<std::uint32_t>(j.entries.size())));
    if (j.version != 1) {
        put_u32(b, hand_fingerprint(image, j.entries) ^ j.fingerprint_flip);
        put_u32(b, 0);
    }
    for (const HandEntry& e : j.entries) {
        put_u64(b, static_cast<std::uint64_t>(e.pos));
        put_u32(b, e.size.value_or(static_cast<std::uint32_t>(e.original.size())));
        b.insert(b.end(), e.original.begin(), e.original.end());
        if (j.version != 1) b.insert(b.end(), e.prior.begin(), e.prior.end());
        b.insert(b.end(), e.updated.begin(), e.updated.end());
    }
    b.insert(b.end(), j.tail.begin(), j.tail.end());
    // The CRC of all that, with the state word counted as zero.
    Buf counted = b;
    std::fill(counted.begin() + 12, counted.begin() + 16, 0);
    put_u32(b, crc_of(counted));
    return b;
}

// Journals built by hand as docs/journal.md describes them, each read by --undo and by the
// mender with the message and status the document gives: sound ones of both formats and
// their limits (256 entries, 4096 bytes, an entry that ends at the image's end), the three
// states, and every damage and mismatch that the reader refuses. What the image holds in
// each record is set to match: what the run wrote, what it found, or bytes of neither.
TEST(Journal, JournalsBuiltByHandAreReadAsDocumented) {
    enum class Holds { Updated, Prior, Neither };
    struct Case {
        const char* what;
        std::function<void(HandJournal&)> change; // of a complete journal of two entries
        Holds holds;
        std::string mend; // the mender's refusal (246); "" when it is not run
        std::string undo; // --undo's refusal (246); "" when it restores the image
        // > 0: the journal cut to this many bytes; < 0: that many bytes cut off its end.
        std::int64_t cut = 0;
    };
    const std::string unusable = "JOURNAL cannot be used (";
    const std::string unfinished =
        "An earlier run on IMAGE did not finish: run pbcmend --undo IMAGE";
    const std::string changed =
        "IMAGE has changed since the run that JOURNAL records (at byte P0): restore it with "
        "pbcmend --undo IMAGE, or remove JOURNAL to keep it as it is";
    // The reasons a journal cannot be used, as mend and --undo give them.
    const auto damaged = [&](const std::string& why) {
        return std::pair{unusable + why + "): move it away to mend IMAGE; nothing was written",
                         unusable + why + "); nothing was written"};
    };
    const auto [not_one, not_one_undo] = damaged("not an undo journal");
    const auto [version, version_undo] = damaged("a journal of another version");
    const auto [checksum, checksum_undo] =
        damaged("its checksum does not match: the journal is damaged");
    const auto [entries, entries_undo] = damaged("its entries do not add up");
    const auto sectors = [](std::size_t n, std::size_t bytes) {
        return [n, bytes](HandJournal& j) {
            // In the last track's data, before its last sectors.
            const std::int64_t from = j.length - 3 * 4096 - static_cast<std::int64_t>(n * bytes);
            j.entries.clear();
            for (std::size_t k = 0; k < n; ++k)
                j.entries.push_back(
                    {from + static_cast<std::int64_t>(k * bytes), Buf(bytes, 0), {}, {}});
        };
    };
    const std::vector<Case> cases = {
        {"a complete journal", [](HandJournal&) {}, Holds::Updated, "", ""},
        {"a complete journal of the first format", [](HandJournal& j) { j.version = 1; },
         Holds::Updated, "", ""},
        {"an unfinished run that wrote its records", [](HandJournal& j) { j.state = 0; },
         Holds::Updated, unfinished, ""},
        {"an unfinished run that wrote none", [](HandJournal& j) { j.state = 0; }, Holds::Prior,
         unfinished, ""},
        {"a state that no run writes", [](HandJournal& j) { j.state = 3; }, Holds::Prior,
         unfinished, ""},
        {"a complete run whose record holds other bytes", [](HandJournal&) {}, Holds::Neither,
         changed,
         "The sector at byte P0 of DATA holds neither what JOURNAL records nor the original; "
         "nothing was written"},
        {"an unverified run whose record holds other bytes", [](HandJournal& j) { j.state = 2; },
         Holds::Neither, changed, ""},
        {"another magic", [](HandJournal& j) { j.magic = "PBCMUNDX"; }, Holds::Updated, not_one,
         not_one_undo},
        {"a journal of 35 bytes", [](HandJournal&) {}, Holds::Updated, not_one, not_one_undo, 35},
        {"a journal of 43 bytes", [](HandJournal&) {}, Holds::Updated, checksum, checksum_undo, 43},
        {"another version", [](HandJournal& j) { j.version = 3; }, Holds::Updated, version,
         version_undo},
        {"a journal cut before its CRC", [](HandJournal&) {}, Holds::Updated, checksum,
         checksum_undo, -1},
        {"as many entries as a run writes", sectors(256, 1), Holds::Updated, "", ""},
        {"more entries than any run writes", sectors(257, 1), Holds::Updated, entries,
         entries_undo},
        {"an entry as large as a run writes", sectors(1, 4096), Holds::Updated, "", ""},
        {"an entry larger than any run writes", sectors(1, 4097), Holds::Updated, entries,
         entries_undo},
        {"an entry running past the image's end", [](HandJournal& j) { j.entries[1].pos += 1; },
         Holds::Updated, entries, entries_undo},
        {"an entry starting past the image's end",
         [](HandJournal& j) { j.entries[1].pos = j.length + 1; }, Holds::Updated, entries,
         entries_undo},
        {"an entry of no bytes",
         [](HandJournal& j) {
             j.entries[1].size = 0;
             j.tail = Buf(3 * 8, 0);
         },
         Holds::Updated, entries, entries_undo},
        {"an entry whose size runs past the journal", [](HandJournal& j) { j.entries[1].size = 9; },
         Holds::Updated, entries, entries_undo},
        {"an entry count above the entries", [](HandJournal& j) { j.count = 3; }, Holds::Updated,
         entries, entries_undo},
        {"bytes after the last entry", [](HandJournal& j) { j.tail = Buf(4, 0); }, Holds::Updated,
         entries, entries_undo},
        {"originals that their CRC does not count", [](HandJournal& j) { j.originals_flip = 1; },
         Holds::Updated, entries, entries_undo},
        {"a negative image length", [](HandJournal& j) { j.length = -1; }, Holds::Updated, entries,
         entries_undo},
        {"the journal of a longer image", [](HandJournal& j) { j.length += 2352; }, Holds::Updated,
         "DATA is LENGTH bytes long, but JOURNAL records RECORDED; move JOURNAL away to mend "
         "IMAGE; nothing was written",
         "DATA is LENGTH bytes long, but JOURNAL records RECORDED; nothing was written"},
        {"the journal of another image of the same length",
         [](HandJournal& j) { j.fingerprint_flip = 1; }, Holds::Updated,
         "DATA holds other bytes than JOURNAL records where no run writes: the journal belongs "
         "to another image; move JOURNAL away to mend IMAGE; nothing was written",
         "DATA holds other bytes than JOURNAL records where no run writes: the journal belongs "
         "to another image; it cannot undo IMAGE; nothing was written"},
    };
    for (const Case& c : cases) {
        Disc d(false);
        HandJournal j;
        j.length = static_cast<std::int64_t>(d.original.size());
        // Two records near the image's end, in its last track, the second ending with it.
        j.entries = {{j.length - 4096 - 16, Buf(16, 0), {}, {}}, {j.length - 8, Buf(8, 0), {}, {}}};
        c.change(j);
        Buf image = d.original;
        for (HandEntry& e : j.entries) {
            // The bytes the image has there (zeros beyond its end), what the run found and
            // what it wrote.
            for (std::size_t k = 0; k < e.original.size(); ++k) {
                const std::int64_t at = e.pos + static_cast<std::int64_t>(k);
                e.original[k] = at < j.length && at < static_cast<std::int64_t>(image.size())
                                    ? image[static_cast<std::size_t>(at)]
                                    : 0;
            }
            e.prior = e.updated = e.original;
            for (std::uint8_t& byte : e.prior)
                byte ^= 0x0F;
            for (std::uint8_t& byte : e.updated)
                byte ^= 0xF0;
            if (e.pos + static_cast<std::int64_t>(e.original.size()) > j.length ||
                j.length > static_cast<std::int64_t>(image.size()))
                continue;
            const Buf& held = c.holds == Holds::Updated ? e.updated
                              : c.holds == Holds::Prior ? e.prior
                                                        : Buf(e.original.size(), 0x5A);
            std::copy(held.begin(), held.end(), image.begin() + e.pos);
        }
        harness::write_file(d.data, image);
        Buf journal = laid_down(j, image);
        if (c.cut != 0)
            journal.resize(static_cast<std::size_t>(
                c.cut > 0 ? c.cut : static_cast<std::int64_t>(journal.size()) + c.cut));
        harness::write_file(d.journal(), journal);

        const auto expand = [&](const std::string& s) {
            return harness::fill(s, {{"IMAGE", d.image},
                                     {"JOURNAL", d.journal()},
                                     {"DATA", d.data},
                                     {"P0", std::to_string(j.entries.at(0).pos)},
                                     {"LENGTH", std::to_string(image.size())},
                                     {"RECORDED", std::to_string(j.length)}});
        };
        if (!c.mend.empty()) {
            const harness::Result run = d.mend();
            EXPECT_EQ(run.status, 246) << c.what;
            EXPECT_EQ(run.out, harness::banner() + expand(c.mend) + "\n") << c.what;
            EXPECT_EQ(harness::read_file(d.data), image) << c.what;
            EXPECT_EQ(harness::read_file(d.journal()), journal) << c.what;
        }
        const harness::Result undo = d.undo();
        if (c.undo.empty()) {
            std::string restored;
            for (const HandEntry& e : j.entries)
                restored += "Restored " + std::to_string(e.original.size()) + " bytes at byte " +
                            std::to_string(e.pos) + " of " + d.data + "\n";
            EXPECT_EQ(undo.status, 0) << c.what << undo.out;
            EXPECT_EQ(undo.out, restored + d.image + " restored\n") << c.what;
            EXPECT_EQ(harness::read_file(d.data), d.original) << c.what;
            EXPECT_FALSE(harness::exists(d.journal())) << c.what;
        } else {
            EXPECT_EQ(undo.status, 246) << c.what;
            EXPECT_EQ(undo.out, expand(c.undo) + "\n") << c.what;
            EXPECT_EQ(harness::read_file(d.data), image) << c.what;
            EXPECT_EQ(harness::read_file(d.journal()), journal) << c.what;
        }
    }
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
        {"a journal that records a sector with another size", shorten_third_record,
         "JOURNAL records the sector at byte AT2 with another size: move it away to mend IMAGE",
         ""},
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

// Fails the call of `want` and every later one of its kind.
bool fail_from(void* ctx, pbc::FileOp op, int call) {
    const auto* want = static_cast<std::pair<pbc::FileOp, int>*>(ctx);
    return op == want->first && call >= want->second;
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
    // journaled image it puts the earlier journal back. Where the records cannot be put back
    // either, or the earlier journal cannot, the journal of the run stays, and --undo leads
    // back.
    struct Case {
        const char* what;
        bool journaled;
        bool later_writes_fail; // every write after the failed one fails too
        std::string message;    // DATA, JOURNAL and IMAGE stand for the names
        bool put_back;          // the image holds what it held before the run
    };
    const std::vector<Case> cases = {
        {"a first run", false, false, "Can't write file: DATA", true},
        {"a later run", true, false, "Can't write file: DATA", true},
        {"a first run that cannot put the records back", false, true,
         "Can't write file: DATA\n(JOURNAL keeps the way back: run pbcmend --undo IMAGE)", false},
        // The later run changes only some records: those before the failed write hold what
        // they held, and only the earlier journal has to be written again.
        {"a later run that cannot put the earlier journal back", true, true,
         "Can't write file: JOURNAL\n(pbcmend --no-undo mends without an undo journal)", true},
    };
    for (const Case& c : cases) {
        Disc d(false);
        if (c.journaled) {
            ASSERT_EQ(d.mend().status, 0);
        }
        const Buf image = harness::read_file(d.data);
        const Buf journal = c.journaled ? harness::read_file(d.journal()) : Buf{};
        // The journal file takes the first write; the second is the first image record, the
        // third the next one.
        std::pair<pbc::FileOp, int> want{pbc::FileOp::Write, 2};
        pbc::FileFaults faults{c.later_writes_fail ? fail_from : fail_op, &want, -1};
        pbc::file_set_faults(&faults);
        const harness::Result r =
            d.mend(c.journaled ? std::vector<std::string>{"-1"} : std::vector<std::string>{});
        pbc::file_set_faults(nullptr);
        const std::string message = harness::fill(
            c.message, {{"JOURNAL", d.journal()}, {"DATA", d.data}, {"IMAGE", d.image}});
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.out, harness::banner() + message + "\n") << c.what;
        EXPECT_EQ(harness::read_file(d.data) == image, c.put_back) << c.what;
        if (!c.later_writes_fail) {
            EXPECT_EQ(harness::exists(d.journal()), c.journaled) << c.what;
            if (c.journaled) {
                EXPECT_EQ(harness::read_file(d.journal()), journal) << c.what;
            }
            continue;
        }
        // The run's own journal, not marked complete.
        std::string why;
        const auto kept = pbc::parse_journal(harness::read_file(d.journal()), why);
        ASSERT_TRUE(kept) << c.what << ": " << why;
        EXPECT_FALSE(kept->complete) << c.what;
        const harness::Result undo = d.undo();
        EXPECT_EQ(undo.status, 0) << c.what << undo.out;
        EXPECT_EQ(harness::read_file(d.data), d.original) << c.what;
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
