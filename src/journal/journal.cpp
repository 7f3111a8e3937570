/*
 * Turns an undo journal into bytes and back, and computes the checksums that tie it to its image.
 * journal_bytes lays out a header, the entries one after another and a trailing CRC; parse_journal
 * walks the same layout and gives up at the first thing that does not fit. Both use body_crc,
 * which leaves out the state word's value, so mark_journal can overwrite that word later without a
 * new CRC. fingerprint_windows picks the parts of the image to read, and fingerprint_of needs
 * those bytes joined in the same order.
 */
#include "journal/journal.h"

#include <algorithm>
#include <array>

#include "platform/file.h"

namespace pbc {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'P', 'B', 'C', 'M', 'U', 'N', 'D', 'O'};
// Format 1 kept each sector's original and new bytes; format 2 adds the fingerprint and, per
// sector, the bytes it held when the journal's run began. Both are read; 2 is written.
constexpr std::uint32_t kVersion1 = 1;
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeader1 = 32;
constexpr std::size_t kHeader = 40;
constexpr std::size_t kEntryHead = 12;
constexpr std::int64_t kWindow = 64 * 1024;
// A run writes a handful of sectors; anything beyond these bounds is not a journal.
constexpr std::uint32_t kMaxEntries = 256;
// At both bounds a format 2 journal takes 40 + 256 * (12 + 3 * 4096) + 4 = 3148844 bytes, which
// fits the 4 MiB that read_journal_file reads at most; raising a bound may mean raising that cap
// too.
constexpr std::uint32_t kMaxEntryBytes = 4096;

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ ((r & 1u) != 0 ? 0xEDB88320u : 0u);
        t[i] = r;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

void put_u64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    put_le32(b, at, static_cast<std::uint32_t>(v));
    put_le32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t get_u64(CBytes b, std::size_t at) {
    return get_le32(b, at) | static_cast<std::uint64_t>(get_le32(b, at + 4)) << 32;
}

// The CRC of the journal's bytes before its trailing CRC, the state word taken as zero.
std::uint32_t body_crc(CBytes body) {
    // `body` must hold at least 16 bytes, up to the end of the state word; parse_journal checks
    // the size before it calls this.
    std::uint32_t crc = crc32(body.first(kJournalStateOffset));
    const std::array<std::uint8_t, 4> zero{};
    crc = crc32(zero, crc);
    return crc32(body.subspan(kJournalStateOffset + 4), crc);
}

} // namespace

std::string journal_path(const std::string& data_path) {
    return path_resolve_links(data_path) + ".undo";
}

std::vector<ByteRange> fingerprint_windows(std::int64_t length) {
    std::vector<ByteRange> w;
    if (length <= 0) return w;
    const std::int64_t size = std::min(kWindow, length);
    // For 100000 bytes the size is 65536 and the starts are 0, 49152 and 34464; the middle one is
    // clamped to 34464 so that it ends inside the image. Windows may therefore overlap or repeat,
    // and repeated bytes count again in the CRC.
    for (std::int64_t at : {std::int64_t{0}, (length / 2) & ~std::int64_t{4095}, length - size})
        w.push_back({std::clamp<std::int64_t>(at, 0, length - size), size});
    return w;
}

std::uint32_t fingerprint_of(const std::vector<ByteRange>& windows, CBytes data,
                             const std::vector<JournalEntry>& entries) {
    std::vector<std::uint8_t> buf;
    std::uint32_t crc = 0;
    std::size_t at = 0;
    for (const ByteRange& w : windows) {
        const std::size_t n = static_cast<std::size_t>(w.size);
        if (at + n > data.size()) break;
        // Zeroing works on a copy, so a sector lying in two overlapping windows is blanked in each
        // of them and `data` stays as it was read.
        buf.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        for (const JournalEntry& e : entries) {
            // The overlap of entry and window; when they do not meet, `from` is not below `to` and
            // nothing is zeroed.
            const std::int64_t from = std::max(e.pos, w.pos);
            const std::int64_t to =
                std::min(e.pos + static_cast<std::int64_t>(e.original.size()), w.pos + w.size);
            for (std::int64_t k = from; k < to; ++k)
                buf[static_cast<std::size_t>(k - w.pos)] = 0;
        }
        crc = crc32(buf, crc);
        at += n;
    }
    return crc;
}

std::uint32_t crc32(CBytes data, std::uint32_t crc) {
    // Inverting on entry undoes the inversion of the previous call's result, so crc32(b, crc32(a))
    // equals the CRC of a followed by b. The piecewise sums in this file depend on that.
    crc = ~crc;
    for (std::uint8_t b : data)
        crc = (crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFFu];
    return ~crc;
}

std::vector<std::uint8_t> journal_bytes(const Journal& j) {
    // One 512-byte sector gives 40 + 12 + 3 * 512 + 4 = 1592 bytes. Only the length of `original`
    // is stored, so `updated` and before_run() must have that length too.
    std::size_t size = kHeader + 4;
    for (const JournalEntry& e : j.entries)
        size += kEntryHead + 3 * e.original.size();
    std::vector<std::uint8_t> b(size, 0);
    copy_bytes(b, 0, kMagic, 0, kMagic.size());
    put_le32(b, 8, kVersion);
    put_le32(b, kJournalStateOffset,
             j.unverified ? kJournalUnverified
             : j.complete ? kJournalComplete
                          : 0);
    put_u64(b, 16, static_cast<std::uint64_t>(j.image_length));
    std::uint32_t originals = 0;
    for (const JournalEntry& e : j.entries)
        originals = crc32(e.original, originals);
    put_le32(b, 24, originals);
    put_le32(b, 28, static_cast<std::uint32_t>(j.entries.size()));
    // A missing fingerprint is stored as 0 and reads back as a present one, so it has to be set
    // before a journal is written for use.
    put_le32(b, 32, j.fingerprint.value_or(0));
    std::size_t at = kHeader;
    for (const JournalEntry& e : j.entries) {
        const std::size_t n = e.original.size();
        put_u64(b, at, static_cast<std::uint64_t>(e.pos));
        put_le32(b, at + 8, static_cast<std::uint32_t>(n));
        copy_bytes(b, at + kEntryHead, e.original, 0, n);
        copy_bytes(b, at + kEntryHead + n, e.before_run(), 0, n);
        copy_bytes(b, at + kEntryHead + 2 * n, e.updated, 0, n);
        at += kEntryHead + 3 * n;
    }
    put_le32(b, at, body_crc(CBytes(b).first(at)));
    return b;
}

std::optional<Journal> parse_journal(CBytes bytes, std::string& why) {
    if (bytes.size() < kHeader1 + 4 || !bytes_equal(bytes, 0, kMagic)) {
        why = "not an undo journal";
        return std::nullopt;
    }
    const std::uint32_t version = get_le32(bytes, 8);
    if (version != kVersion && version != kVersion1) {
        why = "a journal of another version";
        return std::nullopt;
    }
    const std::size_t header = version == kVersion1 ? kHeader1 : kHeader;
    // Format 1 holds two copies of each sector, format 2 three.
    const std::size_t copies = version == kVersion1 ? 2 : 3;
    // Set ahead of the checks it explains, so that each of them can simply return; success clears
    // it at the end.
    why = "its checksum does not match: the journal is damaged";
    if (bytes.size() < header + 4) return std::nullopt;
    const std::size_t body = bytes.size() - 4;
    if (body_crc(bytes.first(body)) != get_le32(bytes, body)) return std::nullopt;
    Journal j;
    const std::uint32_t state = get_le32(bytes, kJournalStateOffset);
    // The CRC does not vouch for this word: a value other than the two known ones reads as an
    // unfinished run, which check_journal refuses.
    j.complete = state == kJournalComplete || state == kJournalUnverified;
    j.unverified = state == kJournalUnverified;
    j.image_length = static_cast<std::int64_t>(get_u64(bytes, 16));
    if (version != kVersion1) j.fingerprint = get_le32(bytes, 32);
    const std::uint32_t count = get_le32(bytes, 28);
    why = "its entries do not add up";
    if (count > kMaxEntries || j.image_length < 0) return std::nullopt;
    std::size_t at = header;
    std::uint32_t originals = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + kEntryHead > body) return std::nullopt;
        JournalEntry e;
        const std::uint64_t pos = get_u64(bytes, at);
        const std::uint32_t n = get_le32(bytes, at + 8);
        // The order matters: `pos` is compared with the length first, so the subtraction cannot
        // wrap below zero. With a length of 1000, `pos` 600 and `n` 512 fail, since only 400 bytes
        // remain.
        if (n == 0 || n > kMaxEntryBytes || at + kEntryHead + copies * std::size_t{n} > body ||
            pos > static_cast<std::uint64_t>(j.image_length) ||
            n > static_cast<std::uint64_t>(j.image_length) - pos)
            return std::nullopt;
        e.pos = static_cast<std::int64_t>(pos);
        const CBytes data = bytes.subspan(at + kEntryHead, copies * std::size_t{n});
        e.original.assign(data.begin(), data.begin() + n);
        if (copies == 3) e.prior.assign(data.begin() + n, data.begin() + 2 * n);
        // The new bytes are the last copy in either format. Format 1 leaves `prior` empty, and
        // before_run() then falls back to the original.
        e.updated.assign(data.end() - n, data.end());
        originals = crc32(e.original, originals);
        j.entries.push_back(std::move(e));
        at += kEntryHead + copies * std::size_t{n};
    }
    // The entries must end exactly where the trailing CRC starts; left-over bytes mean that the
    // count is wrong.
    if (at != body || originals != get_le32(bytes, 24)) return std::nullopt;
    why.clear();
    return j;
}

} // namespace pbc
