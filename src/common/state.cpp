/*
 * Ends a run by throwing RunEnd, so the stack unwinds up to main.
 */
#include "common/state.h"

#include <utility>

namespace pbc {

void end_run(int status, std::string message) {
    throw RunEnd{status, std::move(message)};
}

void end_run(const Failure& failure) {
    end_run(failure.status, failure.message);
}

void not_img() {
    end_run(not_img_failure());
}

Failure not_img_failure() {
    return {kExitReject, kNotImg};
}

Failure not_cif_failure() {
    return {kExitReject, kNotCif};
}

void or_end(const Status& status) {
    // Test ok() first: failure() on a successful Status throws std::bad_optional_access, not
    // RunEnd.
    if (!status.ok()) end_run(status.failure());
}

} // namespace pbc
