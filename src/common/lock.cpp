#include "common/lock.h"

#include "common/state.h"

namespace pbc {

std::string in_use_message(const std::string& path, Access access) {
    return path + " is in use by another run" +
           (access == Access::Read ? ": try again when it ends" : "");
}

void lock_or_end(File& f, const std::string& path, Access access) {
    const LockResult r = access == Access::Write ? file_lock(f) : file_lock_shared(f);
    if (r == LockResult::Busy) end_run(kExitIo, in_use_message(path, access));
    if (r == LockResult::Failed && access == Access::Write)
        end_run(kExitIo, "Can't open file: " + path);
}

} // namespace pbc
