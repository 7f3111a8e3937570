// Placeholder: the reader of this format is not written yet.
#include "image/track_map.h"

namespace pbc {

bool looks_like_mds(CBytes) {
    return false;
}

Result<TrackMap> map_mds(File&, const std::string& path, const SizeOf&) {
    return description_refusal(path, 0, "this image format cannot be read yet");
}

} // namespace pbc
