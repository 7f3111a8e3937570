#include <string_view>

#include "common/text.h"
#include "image/cue.h"
#include "image/image.h"
#include "image/sector_codec.h"
#include "image/track_map.h"

namespace pbc {

namespace {

constexpr std::array<std::uint8_t, 8> kChd = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
// A cooked image's sector 16 starts with the volume descriptor: type 1, "CD001".
constexpr std::array<std::uint8_t, 6> kVolume = {1, 'C', 'D', '0', '0', '1'};
// Bytes read for the tests of text descriptions.
constexpr std::size_t kTextHead = 4096;

bool named(const std::string& path, std::string_view ext) {
    return ends_with_ci(path, ext);
}

} // namespace

ImageKind probe_image(File& f, CBytes head, const std::string& path) {
    if (has_cif_signature(head)) return ImageKind::Cif;
    if (bytes_equal(head, 0, kChd)) return ImageKind::Chd;
    if (looks_like_mds(head)) return ImageKind::Mds;
    std::vector<std::uint8_t> more(kTextHead, 0);
    std::int64_t got = 0;
    if (file_seek_set(f, 0)) got = file_read(f, more.data(), more.size());
    more.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    const std::string_view text(reinterpret_cast<const char*>(more.data()), more.size());
    ImageKind kind = ImageKind::Unknown;
    if (looks_like_ccd(text)) {
        kind = ImageKind::Ccd;
    } else if (looks_like_toc(text)) {
        // Before the cue sheet's test: a TOC may start with CATALOG "...", which that takes.
        kind = ImageKind::Toc;
    } else if (looks_like_cue(text)) {
        kind = ImageKind::Cue;
    } else {
        // A Nero image ends with its footer; a cooked image has a volume descriptor at the
        // start of its sector 16.
        const std::int64_t size = file_size(f);
        std::array<std::uint8_t, 12> tail{};
        std::array<std::uint8_t, 6> volume{};
        if (size >= 12 && file_seek_set(f, size - 12) && read_exact(f, tail) &&
            looks_like_nrg(tail))
            kind = ImageKind::Nrg;
        else if (!bytes_equal(head, 0, kSectorSync) && file_seek_set(f, 16 * 2048) &&
                 read_exact(f, volume) && bytes_equal(volume, 0, kVolume))
            kind = ImageKind::Iso;
    }
    file_seek_set(f, static_cast<std::int64_t>(head.size()));
    if (kind != ImageKind::Unknown) return kind;
    // By name, for a file whose content says nothing: its own reader says what is wrong.
    if (named(path, ".cue")) return ImageKind::Cue;
    if (named(path, ".toc")) return ImageKind::Toc;
    if (named(path, ".nrg")) return ImageKind::Nrg;
    if (named(path, ".ccd")) return ImageKind::Ccd;
    if (named(path, ".mds")) return ImageKind::Mds;
    if (named(path, ".chd")) return ImageKind::Chd;
    if (bytes_equal(head, 0, kSectorSync) || named(path, ".bin") || named(path, ".img") ||
        named(path, ".mdf"))
        return ImageKind::RawBin;
    if (named(path, ".iso")) return ImageKind::Iso;
    return ImageKind::Unknown;
}

bool is_description(ImageKind kind) {
    return kind == ImageKind::Cue || kind == ImageKind::Toc || kind == ImageKind::Ccd ||
           kind == ImageKind::Mds;
}

const char* kind_name(ImageKind kind) {
    switch (kind) {
    case ImageKind::Cif:
        return "a CIF image";
    case ImageKind::Cue:
        return "a cue sheet";
    case ImageKind::Toc:
        return "a cdrdao TOC file";
    case ImageKind::Nrg:
        return "a Nero image";
    case ImageKind::Ccd:
        return "a CloneCD control file";
    case ImageKind::Mds:
        return "an Alcohol descriptor";
    case ImageKind::RawBin:
        return "a raw BIN image";
    case ImageKind::Iso:
        return "a cooked ISO image";
    case ImageKind::Chd:
        return "a CHD image";
    case ImageKind::Unknown:
        break;
    }
    return "an image of no known kind";
}

std::vector<std::string> files_named_by_image(ImageKind kind, File& img, const std::string& path) {
    std::vector<std::string> paths;
    if (!is_description(kind)) return paths;
    // The files are those the reader asks the size of, whether or not it goes on to refuse
    // the image; a description that cannot be read names none. The run says why when it reads
    // it.
    const SizeOf listed = [&](const std::string& p) {
        if (!same_file(p, path)) paths.push_back(p);
        return size_on_disk(p);
    };
    (void)read_track_map(kind, img, path, listed);
    // A CloneCD set's subchannel, BASE.sub beside BASE.img, is never read, but it is a file of
    // the set all the same: nothing the run writes may take its place.
    if (kind == ImageKind::Ccd)
        for (std::size_t i = 0, n = paths.size(); i < n; ++i)
            if (named(paths[i], ".img")) paths.push_back(beside(paths[i], ".sub"));
    return paths;
}

Result<std::string> track1_path(ImageKind kind, File& img, const std::string& path) {
    if (!is_description(kind)) return path;
    Result<TrackMap> map = read_track_map(kind, img, path, size_on_disk);
    if (!map.ok()) return map.failure();
    const TrackMap& m = map.value();
    if (m.tracks.empty()) return not_img_failure();
    return m.files[m.tracks.front().file].path;
}

Result<std::unique_ptr<DiscImage>> make_disc(ImageKind kind, File& img, const std::string& path,
                                             DiscUse use) {
    switch (kind) {
    case ImageKind::Cif:
        return make_cif_disc(img, path);
    case ImageKind::Cue:
    case ImageKind::Toc:
    case ImageKind::Nrg:
    case ImageKind::Ccd:
    case ImageKind::Mds:
        return make_mapped_disc(kind, img, path, use);
    case ImageKind::RawBin:
        // The data file of a CloneCD or Alcohol set is named for its descriptor; cdrdao names
        // its data files .bin (read-cd) and vcdxbuild's TOC sets .img.
        if (named(path, ".img"))
            return Failure{kExitReject, path + " is a raw image: pass the .ccd control file "
                                               "(or the .toc file or .cue sheet) that names it"};
        if (named(path, ".mdf"))
            return Failure{kExitReject,
                           path + " is a raw image: pass the .mds descriptor that names it"};
        return Failure{kExitReject, path + " is a raw BIN image: pass the .cue sheet (or the "
                                           ".toc file) that names it"};
    case ImageKind::Iso:
        return Failure{kExitReject,
                       path + " is a cooked image of 2048-byte sectors: it keeps the data of "
                              "Form 1 sectors only, so every Form 2 sector of the disc (its "
                              "video) is lost and it cannot be mended; rip the disc again as "
                              "raw 2352-byte sectors (for example cdrdao read-cd --read-raw "
                              "--datafile disc.bin disc.toc, or a BIN/CUE in raw mode); nothing "
                              "was written"};
    case ImageKind::Chd:
        return Failure{kExitReject,
                       path +
                           " is a CHD image, compressed and checksummed, which cannot be "
                           "changed in place: convert it with chdman extractcd -i " +
                           path +
                           " -o disc.cue -ob disc.bin, run on disc.cue, then chdman createcd "
                           "-i disc.cue -o new.chd; nothing was written"};
    case ImageKind::Unknown:
        break;
    }
    return not_img_failure();
}

} // namespace pbc
