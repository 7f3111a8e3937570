// Writes the CIF image of a BIN/CUE disc (tests/support/bin2cif.h), so that the server's
// tests play an authored disc from a CIF image too.
//   make_cif DISC.cue OUT.cif
#include <cstdio>
#include <exception>

#include "bin2cif.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_cif DISC.cue OUT.cif\n");
        return 2;
    }
    try {
        const cif::Buf bytes = cif::build(cif::bin_to_cif(argv[1])).bytes;
        std::FILE* f = std::fopen(argv[2], "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "make_cif: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_cif: %s\n", e.what());
        return 1;
    }
    return 0;
}
