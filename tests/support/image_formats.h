// The image formats of the authored discs (made by discs/make_discs.sh, and from their BIN/CUE
// by the test tool make_image where it is built), as the tests that run the tools on each
// format share them: the files of a disc in a format, copied into a test's folder, and where
// that image keeps track 1. Needs PBCMEND_DISC_DIR and MAKE_IMAGE_BINARY (empty where the tree
// has no make_image).
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "discs.h"
#include "harness.h"

namespace harness {

// An image format, as the files of a disc in it ("%" stands for the disc's name, "*" for any
// text): `image` is what a user names, `track1` the file that holds track 1 from its start,
// `stride` bytes a sector with the subheader at byte `subheader`.
struct ImageFormat {
    const char* name;
    const char* image;
    const char* track1;
    std::vector<const char*> files; // the files of the set as make_discs.sh writes them
    std::size_t stride = 2352, subheader = 16;
    // How vcd-info and cd-info are told to read it (empty: they cannot).
    const char* vcd_info = "";
    const char* cd_info = "";
    // The argument of make_image that makes it from the BIN/CUE (empty: vcdxbuild authors it).
    const char* make = "";
    // The discs that vcdxbuild cannot write in it.
    std::vector<std::string> lacking = {};
};

inline const ImageFormat kBinCue{.name = "BIN/CUE",
                                 .image = "%.cue",
                                 .track1 = "%.bin",
                                 .files = {"%.cue", "%.bin"},
                                 .vcd_info = "-c",
                                 .cd_info = "--cue-file"};
// libcdio's BIN/CUE driver takes every BIN as 2352-byte sectors: the peers cannot read it.
inline const ImageFormat kMode2Cue{.name = "MODE2/2336 cue sheet",
                                   .image = "%.2336.cue",
                                   .track1 = "%.2336.bin",
                                   .files = {"%.2336.cue", "%.2336.bin"},
                                   .stride = 2336,
                                   .subheader = 0};
// vcdxbuild's Nero writer stops at a track's second entry point.
inline const ImageFormat kNrg{.name = "Nero image",
                              .image = "%.nrg",
                              .track1 = "%.nrg",
                              .files = {"%.nrg"},
                              .stride = 2336,
                              .subheader = 0,
                              .vcd_info = "--nrg-file",
                              .cd_info = "--nrg-file",
                              .lacking = {"chapters", "hotspots"}};
inline const ImageFormat kToc{.name = "cdrdao TOC",
                              .image = "%.toc",
                              .track1 = "%_01.img",
                              .files = {"%.toc", "%_*.img"},
                              .vcd_info = "--toc-file",
                              .cd_info = "--toc-file"};
inline const ImageFormat kCcd{.name = "CloneCD image",
                              .image = "%.ccd",
                              .track1 = "%.img",
                              .files = {"%.ccd", "%.img", "%.sub"},
                              .make = "ccd"};
inline const ImageFormat kMds{.name = "Alcohol image",
                              .image = "%.mds",
                              .track1 = "%.mdf",
                              .files = {"%.mds", "%.mdf"},
                              .make = "mds"};
inline const ImageFormat kMdsSub{.name = "Alcohol image with subchannel",
                                 .image = "%.mds",
                                 .track1 = "%.mdf",
                                 .files = {"%.mds", "%.mdf"},
                                 .stride = 2448,
                                 .make = "mds-sub"};

// Track 1 in the .mdf, the other tracks in files of their own.
inline const ImageFormat kMdsSplit{.name = "Alcohol image split over files",
                                   .image = "%.mds",
                                   .track1 = "%.mdf",
                                   .files = {"%.mds", "%.mdf", "%.md*", "% (track *).mdf"},
                                   .make = "mds-split"};

// Track 1 as MODE2/2336 in one BIN, the later tracks as MODE2/2352 in a second one. Only
// the menus disc: beside the other cue sheets it adds only the mix of FILEs.
inline const ImageFormat kMixedCue{.name = "cue sheet of mixed sector sizes",
                                   .image = "%.cue",
                                   .track1 = "%.2336.bin",
                                   .files = {"%.cue", "%.2336.bin", "%.2352.bin"},
                                   .stride = 2336,
                                   .subheader = 0,
                                   .make = "cue-mixed",
                                   .lacking = {"chapters", "hotspots", "many", "fields"}};

// Every format; adding one is a row here.
inline const std::vector<ImageFormat> kImageFormats = {
    kBinCue, kMode2Cue, kNrg, kToc, kCcd, kMds, kMdsSub, kMdsSplit, kMixedCue};

// A gtest name of the format: its name's letters and digits.
inline std::string test_name(const ImageFormat& f) {
    std::string name;
    for (const char* c = f.name; *c != 0; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

inline std::string named(const char* pattern, const std::string& disc) {
    std::string s = pattern;
    s.replace(s.find('%'), 1, disc);
    return s;
}

// Whether the file `name` is one that `pattern` names for `disc`.
inline bool matches(const char* pattern, const std::string& disc, const std::string& name) {
    const std::string p = named(pattern, disc);
    const std::size_t star = p.find('*');
    if (star == std::string::npos) return name == p;
    const std::string head = p.substr(0, star), tail = p.substr(star + 1);
    return name.size() >= head.size() + tail.size() && name.rfind(head, 0) == 0 &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

inline const std::string kMakeImage = MAKE_IMAGE_BINARY;

// Why format `f` cannot be tried in this tree, if it cannot.
inline std::string unavailable(const ImageFormat& f) {
    if (*f.make != 0 && (kMakeImage.empty() || !exists(kMakeImage)))
        return std::string("the test tool make_image is not built in this tree, so no ") + f.name +
               " is made";
    return "";
}

// The image a user names and the file of track 1.
struct FormatImage {
    std::string image, track1;
};

// Disc `disc` in format `f`, copied into `dir` (or made there by make_image from its BIN/CUE).
inline FormatImage put_image(const ImageFormat& f, const std::string& disc, const TempDir& dir) {
    namespace fs = std::filesystem;
    if (*f.make != 0) {
        const Result r = run_program(
            kMakeImage, {f.make, kDiscDir + "/" + disc + ".cue", dir.file(disc)}, dir.path);
        EXPECT_EQ(r.status, 0) << f.name << " of " << disc << ": make_image " << f.make;
    } else {
        for (const fs::directory_entry& e : fs::directory_iterator(kDiscDir)) {
            const std::string name = e.path().filename().string();
            if (std::any_of(f.files.begin(), f.files.end(),
                            [&](const char* p) { return matches(p, disc, name); }))
                fs::copy_file(e.path(), dir.file(name));
        }
    }
    return {dir.file(named(f.image, disc)), dir.file(named(f.track1, disc))};
}

// How gtest names a format in its messages.
inline void PrintTo(const ImageFormat& f, std::ostream* os) {
    *os << f.name;
}

} // namespace harness
