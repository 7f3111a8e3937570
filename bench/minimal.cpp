// The least a mending run has to do, for comparison with the tool: walk the chunk heads,
// read the track table once, read sector 16, find INFO.VCD by trying the records of
// track 1 in turn (18 bytes each), read the four control records and write four records
// back (here: their own bytes, so the image does not change). No checks, no output.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::int32_t le32(const unsigned char* p) {
    return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                     static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fd = ::open(argv[1], O_RDWR);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    unsigned char b[2332];
    if (::pread(fd, b, 32, 0) != 32 || ::pread(fd, b, 4, 62) != 4) return 1;
    long long pos = 66 + le32(b);
    while (pos < st.st_size) {
        if (::pread(fd, b, 12, pos) != 12) return 1;
        if (std::memcmp(b + 8, "ofs ", 4) == 0) break;
        pos += 8 + le32(b + 4);
    }
    const long long tail = pos + 22;
    std::vector<unsigned char> table(static_cast<std::size_t>(st.st_size - tail));
    if (::pread(fd, table.data(), table.size(), tail) != static_cast<ssize_t>(table.size()))
        return 1;
    // Track 1's first record and its first item (mode 2 records of 2056 bytes).
    const long long track1 = le32(table.data() + 22);
    if (::pread(fd, b, 2056, track1 + 16 * 2056) != 2056) return 1;
    long long info = track1;
    for (int k = 0; k < 300; ++k, info += 2056) {
        if (::pread(fd, b, 18, info) == 18 && std::memcmp(b + 8, "VIDEO_CD\x02", 10) == 0) break;
    }
    static unsigned char rec[4][2056];
    const long long at[4] = {info, info + 2056, info + 2 * 2056, info + 35 * 2056};
    for (int i = 0; i < 4; ++i)
        if (::pread(fd, rec[i], 2056, at[i]) != 2056) return 1;
    for (int i = 0; i < 4; ++i)
        if (::pwrite(fd, rec[i], 2056, at[i]) != 2056) return 1;
    return ::fsync(fd) == 0 && ::close(fd) == 0 ? 0 : 1;
}
