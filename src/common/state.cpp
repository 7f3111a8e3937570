#include "common/state.h"

#include <utility>

namespace pbc {

void end_run(int status, std::string message) {
    throw RunEnd{status, std::move(message)};
}

void not_img() {
    end_run(kExitReject, kNotImg);
}

void not_cif() {
    end_run(kExitReject, kNotCif);
}

} // namespace pbc
