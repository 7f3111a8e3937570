#include "journal/journal.h"

#include <array>

namespace pbc {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'P', 'B', 'C', 'M', 'U', 'N', 'D', 'O'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeader = 32;
constexpr std::size_t kEntryHead = 12;
// A run writes a handful of sectors; anything beyond these bounds is not a journal.
constexpr std::uint32_t kMaxEntries = 256;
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
    std::uint32_t crc = crc32(body.first(kJournalStateOffset));
    const std::array<std::uint8_t, 4> zero{};
    crc = crc32(zero, crc);
    return crc32(body.subspan(kJournalStateOffset + 4), crc);
}

} // namespace

std::string journal_path(const std::string& data_path) {
    return data_path + ".undo";
}

std::uint32_t crc32(CBytes data, std::uint32_t crc) {
    crc = ~crc;
    for (std::uint8_t b : data)
        crc = (crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFFu];
    return ~crc;
}

std::vector<std::uint8_t> journal_bytes(const Journal& j) {
    std::size_t size = kHeader + 4;
    for (const JournalEntry& e : j.entries)
        size += kEntryHead + 2 * e.original.size();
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
    std::size_t at = kHeader;
    for (const JournalEntry& e : j.entries) {
        put_u64(b, at, static_cast<std::uint64_t>(e.pos));
        put_le32(b, at + 8, static_cast<std::uint32_t>(e.original.size()));
        copy_bytes(b, at + kEntryHead, e.original, 0, e.original.size());
        copy_bytes(b, at + kEntryHead + e.original.size(), e.updated, 0, e.updated.size());
        at += kEntryHead + 2 * e.original.size();
    }
    put_le32(b, at, body_crc(CBytes(b).first(at)));
    return b;
}

std::optional<Journal> parse_journal(CBytes bytes, std::string& why) {
    if (bytes.size() < kHeader + 4 || !bytes_equal(bytes, 0, kMagic)) {
        why = "not an undo journal";
        return std::nullopt;
    }
    if (get_le32(bytes, 8) != kVersion) {
        why = "a journal of another version";
        return std::nullopt;
    }
    const std::size_t body = bytes.size() - 4;
    if (body_crc(bytes.first(body)) != get_le32(bytes, body)) {
        why = "its checksum does not match: the journal is damaged";
        return std::nullopt;
    }
    Journal j;
    const std::uint32_t state = get_le32(bytes, kJournalStateOffset);
    j.complete = state == kJournalComplete || state == kJournalUnverified;
    j.unverified = state == kJournalUnverified;
    j.image_length = static_cast<std::int64_t>(get_u64(bytes, 16));
    const std::uint32_t count = get_le32(bytes, 28);
    why = "its entries do not add up";
    if (count > kMaxEntries || j.image_length < 0) return std::nullopt;
    std::size_t at = kHeader;
    std::uint32_t originals = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + kEntryHead > body) return std::nullopt;
        JournalEntry e;
        const std::uint64_t pos = get_u64(bytes, at);
        const std::uint32_t n = get_le32(bytes, at + 8);
        if (n == 0 || n > kMaxEntryBytes || at + kEntryHead + 2 * std::size_t{n} > body ||
            pos > static_cast<std::uint64_t>(j.image_length) ||
            n > static_cast<std::uint64_t>(j.image_length) - pos)
            return std::nullopt;
        e.pos = static_cast<std::int64_t>(pos);
        const CBytes data = bytes.subspan(at + kEntryHead, 2 * std::size_t{n});
        e.original.assign(data.begin(), data.begin() + n);
        e.updated.assign(data.begin() + n, data.end());
        originals = crc32(e.original, originals);
        j.entries.push_back(std::move(e));
        at += kEntryHead + 2 * std::size_t{n};
    }
    if (at != body || originals != get_le32(bytes, 24)) return std::nullopt;
    why.clear();
    return j;
}

} // namespace pbc
