// The sector records of an image: what a CD-ROM XA sector holds behind its sync and header.
#pragma once

#include <cstddef>

namespace pbc {

// One form-1 sector as the image stores it: 8-byte CD-ROM XA subheader and 2048 data bytes.
inline constexpr std::size_t kSubheaderSize = 8;
inline constexpr std::size_t kDataSize = 2048;
inline constexpr std::size_t kRecordSize = kSubheaderSize + kDataSize;
// A form-2 sector record: 8-byte subheader and 2324 bytes.
inline constexpr std::size_t kLongRecordSize = kSubheaderSize + 2324;

} // namespace pbc
