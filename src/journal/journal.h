// The undo journal of a run: for every sector the run writes, its place and its bytes
// before and after, written and synced beside the image before the image is touched, and
// marked complete once the image is. It is the way back from a mend, and from a run that
// was cut off half way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace pbc {

struct JournalEntry {
    std::int64_t pos = 0;
    // What the sector held before the first run that the journal records.
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> updated;
    // What it held when the run that wrote this journal began: the original for a first
    // run, what an earlier run left for a later one. Until the run is complete the sector
    // holds this or `updated`. Empty means the original.
    std::vector<std::uint8_t> prior;
    const std::vector<std::uint8_t>& before_run() const { return prior.empty() ? original : prior; }
};

struct Journal {
    bool complete = false;
    // Complete, but reading the records back found one that is not what was written: --undo
    // then puts the originals back whatever those sectors hold.
    bool unverified = false;
    std::int64_t image_length = 0;
    // A checksum of parts of the image that no run writes (see fingerprint_of), which tells
    // whether the journal can belong to an image at all; absent in journals of format 1.
    std::optional<std::uint32_t> fingerprint;
    std::vector<JournalEntry> entries;
};

// Where the state word lies: the one field that changes after the journal is written, so
// that marking it complete is a single small write. The CRC counts it as zero.
inline constexpr std::size_t kJournalStateOffset = 12;
inline constexpr std::uint32_t kJournalComplete = 1;
inline constexpr std::uint32_t kJournalUnverified = 2;

// The journal kept for the image file `data_path`: beside the file itself, with symbolic
// links followed, so that every name of the image finds the same journal.
std::string journal_path(const std::string& data_path);

// How the fingerprint reads an image of `length` bytes: at most three windows of 64 KiB, at
// its start, in its middle and at its end, so that a run reads the same few bytes whatever
// the image's size.
struct ByteRange {
    std::int64_t pos = 0;
    std::int64_t size = 0;
};
std::vector<ByteRange> fingerprint_windows(std::int64_t length);
// The CRC-32 of `windows` (their bytes read in that order, each window's bytes in `data`
// one after the other) with every byte that an entry of `entries` covers taken as zero: the
// sectors that runs write do not count.
std::uint32_t fingerprint_of(const std::vector<ByteRange>& windows, CBytes data,
                             const std::vector<JournalEntry>& entries);

// The CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320, inverted before
// and after).
std::uint32_t crc32(CBytes data, std::uint32_t crc = 0);

std::vector<std::uint8_t> journal_bytes(const Journal& j);
// A journal read back; nothing when the bytes are not one this tool wrote (wrong magic or
// version, a size out of bounds, a CRC that does not match), with the reason in `why`.
std::optional<Journal> parse_journal(CBytes bytes, std::string& why);

} // namespace pbc
