#include "web/web.h"

namespace pbc::web {} // namespace pbc::web
