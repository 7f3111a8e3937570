// Locking a file for a run: a run that writes a file holds an exclusive lock on it for as
// long as it is open; one that only reads (pbcinfo, a dry run) holds a shared lock while it
// reads and gives it up once it has read what it needs. Either is refused while another run
// holds a lock that excludes its own.
#pragma once

#include <string>

#include "common/result.h"
#include "platform/file.h"

namespace pbc {

enum class Access { Write, Read };

// What a run says when another run holds `path`: a writer is refused, a reader is told to
// come back.
std::string in_use_message(const std::string& path, Access access);

// Locks `f`, named `path`, for a run that `access` says it is; fails (255) when another run
// holds it. A writer that cannot lock at all fails as for a file it cannot open; a reader then
// reads without a lock (where no lock can be taken, no writer can take one).
Status lock_for_run(File& f, const std::string& path, Access access);

} // namespace pbc
