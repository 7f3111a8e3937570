// The least a mend of an image of data files has to do, for comparison with the tool: read
// the volume descriptor (sector 16 of track 1) and the control records from INFO.VCD at
// sector 150 to PSD.VCD at 184, write the four records that a mend rewrites back (here: their
// own bytes, so the image does not change) and make them durable. No search, no checks, no
// journal, no output.
//   floor_map FILE STRIDE SKIP   (track 1 from the file's start; STRIDE bytes a sector,
//                                 its subheader SKIP bytes in)
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const long long stride = std::atoll(argv[2]);
    const long long skip = std::atoll(argv[3]);
    const int fd = ::open(argv[1], O_RDWR);
    if (fd < 0) return 1;
    std::vector<unsigned char> rec(2056);
    auto at = [&](long long k) { return static_cast<off_t>(k * stride + skip); };
    if (::pread(fd, rec.data(), rec.size(), at(16)) != 2056) return 1;
    std::vector<std::vector<unsigned char>> control(35, std::vector<unsigned char>(2056));
    for (long long k = 0; k < 35; ++k)
        if (::pread(fd, control[k].data(), 2056, at(150 + k)) != 2056) return 1;
    for (long long k : {0LL, 1LL, 2LL, 34LL})
        if (::pwrite(fd, control[k].data(), 2056, at(150 + k)) != 2056) return 1;
    if (::fsync(fd) != 0) return 1;
    return ::close(fd) == 0 ? 0 : 1;
}
