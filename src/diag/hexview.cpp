#include "diag/hexview.h"

#include <cstdio>

namespace pbc {

namespace {

constexpr int kCharColumn = 58;

template <typename Fn> void for_each_line(int nbytes, Fn fn) {
    int offset = 0;
    for (; nbytes - offset >= 16; offset += 16)
        fn(offset, 16);
    if (nbytes - offset > 0) fn(offset, nbytes - offset);
}

} // namespace

std::string hex_part(CBytes block, int offset, int count) {
    check_range(block.size(), static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
    char tmp_buf[10];
    std::string line;
    std::snprintf(tmp_buf, sizeof tmp_buf, "%06x:", static_cast<unsigned>(offset) & 0xFFFFFFu);
    line += tmp_buf;
    for (int i = 0; i < count; ++i) {
        unsigned byte = block[static_cast<std::size_t>(offset + i)];
        if (i < 7) {
            std::snprintf(tmp_buf, sizeof tmp_buf, " %02X", byte);
        } else if (i == 7) {
            // A full line's eighth byte is " XX" followed by the dash; a partial line puts the
            // dash before the eighth byte instead, keeping the digits in the same columns.
            std::snprintf(tmp_buf, sizeof tmp_buf, count == 16 ? " %02X-" : "-%02X ", byte);
        } else {
            std::snprintf(tmp_buf, sizeof tmp_buf, "%02X ", byte);
        }
        line += tmp_buf;
    }
    return line;
}

std::string char_part(CBytes block, int offset, int count) {
    check_range(block.size(), static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
    std::string chars;
    for (int i = 0; i < count; ++i) {
        std::uint8_t b = block[static_cast<std::size_t>(offset + i)];
        chars += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    return chars;
}

void viewbin(Console& con, CBytes block, int nbytes) {
    for_each_line(nbytes, [&](int offset, int count) {
        std::string hex = hex_part(block, offset, count);
        con_write(con, hex);
        if (con.tty) {
            con_move_to_column(con, kCharColumn);
        } else {
            int pad = kCharColumn - 1 - static_cast<int>(hex.size());
            con_write(con, std::string(pad > 0 ? static_cast<std::size_t>(pad) : 0, ' '));
        }
        con_write(con, char_part(block, offset, count));
        con_write(con, "\n");
    });
}

bool dumplog(File& dump_fd, CBytes block, int nbytes) {
    bool ok = true;
    for_each_line(nbytes, [&](int offset, int count) {
        std::string linebuf = hex_part(block, offset, count);
        linebuf += "  ";
        linebuf += char_part(block, offset, count);
        linebuf += '\n';
        if (ok) ok = file_write(dump_fd, linebuf.data(), linebuf.size());
    });
    return ok;
}

} // namespace pbc
