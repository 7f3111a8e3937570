// Bounds-checked access to little- and big-endian numbers inside byte buffers.
// Every byte of the image and of the control records is touched through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pbc {

using Bytes = std::span<std::uint8_t>;
using CBytes = std::span<const std::uint8_t>;

// Throws std::out_of_range when [off, off + n) does not lie inside a buffer of `size` bytes.
void check_range(std::size_t size, std::size_t off, std::size_t n);

std::uint16_t get_le16(CBytes b, std::size_t off);
std::uint32_t get_le32(CBytes b, std::size_t off);
std::uint16_t get_be16(CBytes b, std::size_t off);
std::uint32_t get_be32(CBytes b, std::size_t off);

inline std::int16_t get_le16s(CBytes b, std::size_t off) {
    return static_cast<std::int16_t>(get_le16(b, off));
}
inline std::int32_t get_le32s(CBytes b, std::size_t off) {
    return static_cast<std::int32_t>(get_le32(b, off));
}

void put_le16(Bytes b, std::size_t off, std::uint16_t v);
void put_le32(Bytes b, std::size_t off, std::uint32_t v);
void put_be16(Bytes b, std::size_t off, std::uint16_t v);
void put_be32(Bytes b, std::size_t off, std::uint32_t v);

// Byte compare / copy / fill of a stretch, all bounds-checked.
bool bytes_equal(CBytes b, std::size_t off, CBytes what);
void copy_bytes(Bytes dst, std::size_t dst_off, CBytes src, std::size_t src_off, std::size_t n);
void fill_bytes(Bytes b, std::size_t off, std::size_t n, std::uint8_t v);

} // namespace pbc
