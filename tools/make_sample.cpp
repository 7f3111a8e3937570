// Writes a small, well-formed Video CD 2.0 CIF image to try the tool on: an opening play
// list of three items that leads to a menu of three selections, and three play lists behind
// the menu, one of them of three items.
#include <cstdio>
#include <string>

#include "cif_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.cif\n");
        return 2;
    }
    cif::Buf psd;
    for (const char* text : {
             // List 1 at unit 0: three items, leads to the menu.
             "10 03 00 01 FF FF 00 03 FF FF 00 00 00 00 00 02 00 03 00 04 00 00 00 00",
             // List 2 at unit 3: the menu, selections to lists 3, 4 and 5, waits for ever.
             "18 00 03 04 00 02 00 00 FF FF FF FF 00 07 00 07 FF 01 00 00 00 07 00 09 00 0B 00 00 "
             "00 00 00 00",
             // Lists 3, 4 (units 7, 9): one item each; list 5 (unit 11): three items.
             "10 01 00 03 FF FF 00 09 00 03 00 00 00 00 00 05",
             "10 01 00 04 00 07 00 0B 00 03 00 00 00 00 00 06",
             "10 03 00 05 00 09 FF FF 00 03 00 00 00 00 00 07 00 08 00 09 00 00 00 00",
             "1F 00 00 00 00 00 00 00",
         }) {
        cif::Buf d = cif::hex(text);
        psd.insert(psd.end(), d.begin(), d.end());
    }
    cif::Vcd v;
    v.psd = psd;
    v.track1_sectors = 1000;
    v.mpeg_tracks = {20000, 30000, 12000};
    v.entries_count = 3;
    cif::Buf bytes = cif::build(cif::vcd_image(v)).bytes;

    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("Wrote %s (%zu bytes)\n", argv[1], bytes.size());
    return 0;
}
