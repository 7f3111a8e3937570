// Writes a small, well-formed Video CD 2.0 CIF image to try the tool on: an opening play
// list of three items that leads to a menu of three selections, and three play lists behind
// the menu, one of them of three items.
//
// With --size BYTES the last MPEG track is padded to make the file that large; the padding
// is a hole in the file (a sparse file), so a large image costs no disk space.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "cif_builder.h"

int main(int argc, char** argv) {
    long long want = 0;
    if (argc == 4 && std::strcmp(argv[2], "--size") == 0) want = std::atoll(argv[3]);
    if (argc != 2 && !(argc == 4 && want > 0)) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.cif [--size BYTES]\n");
        return 2;
    }
    cif::Vcd v;
    v.psd = cif::hex(
        // List 1 at unit 0: the three MPEG tracks, leads to the menu.
        "10 03 00 01 FF FF 00 03 FF FF 00 00 00 00 00 02 00 03 00 04 00 00 00 00"
        // List 2 at unit 3: the menu, selections to lists 3, 4 and 5, waits for ever.
        "18 00 03 04 00 02 00 00 FF FF FF FF 00 07 00 07 FF 01 00 00 00 07 00 09 00 0B"
        "00 00 00 00 00 00"
        // Lists 3, 4 (units 7, 9): one track each; list 5 (unit 11): three.
        "10 01 00 03 FF FF 00 09 00 03 00 00 00 00 00 02"
        "10 01 00 04 00 07 00 0B 00 03 00 00 00 00 00 03"
        "10 03 00 05 00 09 FF FF 00 03 00 00 00 00 00 04 00 02 00 03 00 00 00 00"
        "1F 00 00 00 00 00 00 00");
    v.track1_sectors = 1000;
    v.mpeg_tracks = {20000, 30000, 12000};
    v.entries_count = 3;
    cif::Built built = cif::build(cif::vcd_image(v));
    cif::Buf& bytes = built.bytes;

    // The hole goes behind the last track's one stored record: its chunk and its stored item
    // grow by the hole, and everything behind it (the "ofs " chunk, the track table) moves.
    long long hole = 0;
    if (want > static_cast<long long>(bytes.size())) {
        hole = (want - static_cast<long long>(bytes.size())) / 2332 * 2332;
        const std::size_t head = static_cast<std::size_t>(built.head_pos.back());
        const std::size_t items = bytes.size() - 32; // the last track's two item records
        auto add = [&](std::size_t at) {
            cif::set_le32(bytes, at,
                          static_cast<std::uint32_t>(
                              static_cast<long long>(std::uint32_t{bytes[at]} |
                                                     std::uint32_t{bytes[at + 1]} << 8 |
                                                     std::uint32_t{bytes[at + 2]} << 16 |
                                                     std::uint32_t{bytes[at + 3]} << 24) +
                              hole));
        };
        add(head + 4);  // chunk size
        add(items + 4); // stored item: EndOff
        add(items + 8); // stored item: LogOff
        for (std::size_t f = 0; f < 12; f += 4)
            add(items + 16 + f); // unstored item
    }
    const std::size_t split = hole > 0 ? static_cast<std::size_t>(built.ofs_pos) : bytes.size();

    // The sample is a few megabytes; write() takes an unsigned count on Windows.
    auto put = [](int fd, const std::uint8_t* p, std::size_t n) {
        const auto count = static_cast<unsigned>(n);
        return count == n && ::write(fd, p, count) == static_cast<ssize_t>(n);
    };
    int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && put(fd, bytes.data(), split);
    if (ok && hole > 0) {
        ok = ::lseek(fd, static_cast<off_t>(hole), SEEK_CUR) >= 0 &&
             put(fd, bytes.data() + split, bytes.size() - split);
    }
    if (fd < 0 || !ok || ::close(fd) != 0) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("Wrote %s (%lld bytes)\n", argv[1], static_cast<long long>(bytes.size()) + hole);
    return 0;
}
