// Raw 2352-byte CD-ROM XA sectors: sync pattern, header address, and the error-detection
// (EDC) and error-correction (P and Q parity) bytes of Mode 2 Form 1 and Form 2 sectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "vcd/records.h"

namespace pbc {

inline constexpr std::size_t kRawSectorSize = 2352;
// Where the subheader starts, behind the 12 sync bytes and the 4 header bytes.
inline constexpr std::size_t kRawSubheader = 16;
// Bytes of a Form 1 sector covered by its EDC (subheader and data), and of a Form 2 sector.
inline constexpr std::size_t kForm1EdcSpan = kRecordSize;
inline constexpr std::size_t kForm2EdcSpan = kLongRecordSize;
// The first address that two BCD minute digits cannot hold (100:00:00).
inline constexpr std::int64_t kAddressLimit = 100 * vcd::kSectorsPerMinute;

inline constexpr std::array<std::uint8_t, 12> kSectorSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The CD-ROM EDC: a CRC-32 (x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bits taken
// low first, no initial or final inversion) over `data`.
std::uint32_t sector_edc(CBytes data);

// Minute, second and frame of `address` as three BCD bytes; `address` must lie in
// [0, kAddressLimit).
std::array<std::uint8_t, 3> address_msf(std::int64_t address);

// `sectors` as minutes, seconds and frames, "mm:ss:ff" (75 frames a second), as cue sheets
// and messages write a disc time.
std::string msf_text(std::int64_t sectors);

// Writes the sync pattern and a Mode 2 header for `address` into raw[0..16).
void put_sync_header(Bytes raw, std::int64_t address);
// True when raw[0..16) holds the sync pattern and a Mode 2 header for `address`.
bool has_sync_header(CBytes raw, std::int64_t address);

// Completes a Mode 2 Form 1 sector whose first 2072 bytes are in place: the EDC at 2072
// and the P and Q parity at 2076 and 2248, computed with the header taken as zero.
void seal_form1(Bytes raw);
// Completes a Mode 2 Form 2 sector whose first 2348 bytes are in place: the EDC at 2348.
void seal_form2(Bytes raw);

} // namespace pbc
