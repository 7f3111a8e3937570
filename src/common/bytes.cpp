/*
 * Reads and writes 16- and 32-bit numbers in byte buffers, and compares, copies and fills
 * stretches of them. The functions call check_range for the whole stretch before touching a byte,
 * so a call that throws leaves the buffer as it was. Numbers are put together and taken apart with
 * shifts, so neither the host's byte order nor the alignment of the offset matters.
 */
#include "common/bytes.h"

#include <cstring>
#include <stdexcept>

namespace pbc {

void check_range(std::size_t size, std::size_t off, std::size_t n) {
    // Compares n with the room left rather than adding off + n, which could wrap for huge values.
    // The first test keeps size - off from wrapping. With size 10 and off 8, n = 2 passes and n =
    // 3 throws; off == size passes only for n = 0.
    if (off > size || n > size - off) throw std::out_of_range("byte access outside its buffer");
}

std::uint16_t get_le16(CBytes b, std::size_t off) {
    check_range(b.size(), off, 2);
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

std::uint32_t get_le32(CBytes b, std::size_t off) {
    check_range(b.size(), off, 4);
    // Widened before the shift: a plain byte promotes to signed int, where 0x80 << 24 does not
    // fit.
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) |
           (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

std::uint16_t get_be16(CBytes b, std::size_t off) {
    check_range(b.size(), off, 2);
    return static_cast<std::uint16_t>((b[off] << 8) | b[off + 1]);
}

std::uint32_t get_be32(CBytes b, std::size_t off) {
    check_range(b.size(), off, 4);
    return (static_cast<std::uint32_t>(b[off]) << 24) |
           (static_cast<std::uint32_t>(b[off + 1]) << 16) |
           (static_cast<std::uint32_t>(b[off + 2]) << 8) | static_cast<std::uint32_t>(b[off + 3]);
}

void put_le16(Bytes b, std::size_t off, std::uint16_t v) {
    check_range(b.size(), off, 2);
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(Bytes b, std::size_t off, std::uint32_t v) {
    check_range(b.size(), off, 4);
    for (std::size_t i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_be16(Bytes b, std::size_t off, std::uint16_t v) {
    check_range(b.size(), off, 2);
    b[off] = static_cast<std::uint8_t>(v >> 8);
    b[off + 1] = static_cast<std::uint8_t>(v);
}

void put_be32(Bytes b, std::size_t off, std::uint32_t v) {
    check_range(b.size(), off, 4);
    for (std::size_t i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

bool bytes_equal(CBytes b, std::size_t off, CBytes what) {
    check_range(b.size(), off, what.size());
    return what.empty() || std::memcmp(b.data() + off, what.data(), what.size()) == 0;
}

void copy_bytes(Bytes dst, std::size_t dst_off, CBytes src, std::size_t src_off, std::size_t n) {
    check_range(dst.size(), dst_off, n);
    check_range(src.size(), src_off, n);
    // memmove, so source and destination may overlap.
    if (n != 0) std::memmove(dst.data() + dst_off, src.data() + src_off, n);
}

void fill_bytes(Bytes b, std::size_t off, std::size_t n, std::uint8_t v) {
    check_range(b.size(), off, n);
    if (n != 0) std::memset(b.data() + off, v, n);
}

} // namespace pbc
