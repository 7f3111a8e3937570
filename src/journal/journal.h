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
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> updated;
};

struct Journal {
    bool complete = false;
    // Complete, but reading the records back found one that is not what was written: --undo
    // then puts the originals back whatever those sectors hold.
    bool unverified = false;
    std::int64_t image_length = 0;
    std::vector<JournalEntry> entries;
};

// Where the state word lies: the one field that changes after the journal is written, so
// that marking it complete is a single small write. The CRC counts it as zero.
inline constexpr std::size_t kJournalStateOffset = 12;
inline constexpr std::uint32_t kJournalComplete = 1;
inline constexpr std::uint32_t kJournalUnverified = 2;

// The journal kept for the image file `data_path`.
std::string journal_path(const std::string& data_path);

// The CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320, inverted before
// and after).
std::uint32_t crc32(CBytes data, std::uint32_t crc = 0);

std::vector<std::uint8_t> journal_bytes(const Journal& j);
// A journal read back; nothing when the bytes are not one this tool wrote (wrong magic or
// version, a size out of bounds, a CRC that does not match), with the reason in `why`.
std::optional<Journal> parse_journal(CBytes bytes, std::string& why);

} // namespace pbc
