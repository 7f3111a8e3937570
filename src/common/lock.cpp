/*
 * Picks an exclusive or shared lock by access and returns a refusal as a Failure, leaving the
 * caller to end the run.
 */
#include "common/lock.h"

#include "common/state.h"

namespace pbc {

std::string in_use_message(const std::string& path, Access access) {
    return path + " is in use by another run" +
           (access == Access::Read ? ": try again when it ends" : "");
}

Status lock_for_run(File& f, const std::string& path, Access access) {
    const LockResult r = access == Access::Write ? file_lock(f) : file_lock_shared(f);
    if (r == LockResult::Busy) return Failure{kExitIo, in_use_message(path, access)};
    if (r == LockResult::Failed && access == Access::Write)
        return Failure{kExitIo, "Can't open file: " + path};
    // Reached with Failed too when access is Read, so success doesn't prove a lock is held.
    return {};
}

} // namespace pbc
