#include "media/media.h"

namespace pbc::media {} // namespace pbc::media
