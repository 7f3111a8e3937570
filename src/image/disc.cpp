#include <string_view>

#include "common/text.h"
#include "image/cue.h"
#include "image/image.h"
#include "image/sector_codec.h"

namespace pbc {

ImageKind probe_image(CBytes head, const std::string& path) {
    if (has_cif_signature(head)) return ImageKind::Cif;
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    if (ends_with_ci(path, ".cue") || looks_like_cue(text)) return ImageKind::Cue;
    if (bytes_equal(head, 0, kSectorSync) || ends_with_ci(path, ".bin")) return ImageKind::RawBin;
    return ImageKind::Unknown;
}

Result<std::unique_ptr<DiscImage>> make_disc(ImageKind kind, File& img, const std::string& path,
                                             DiscUse use) {
    switch (kind) {
    case ImageKind::Cif:
        return make_cif_disc(img, path);
    case ImageKind::Cue:
        return make_bincue_disc(img, path, use);
    case ImageKind::RawBin:
        return Failure{kExitReject,
                       path + " is a raw BIN image: pass the .cue sheet that names it"};
    case ImageKind::Unknown:
        break;
    }
    return not_img_failure();
}

} // namespace pbc
