// What the POSIX and the Windows file layers share: the test hook's bookkeeping, and the
// names of temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace pbc::faults {

// True when the installed hook makes this operation fail: one on the file at `path`, or on
// the open file `f`, whose path `opened` kept.
bool injected(FileOp op, const std::string& path);
bool injected(FileOp op, const File& f);
// While a hook is installed, the path of each file opened or created (for `injected` of the
// operations on it), from `opened` until `closed`; nothing is kept otherwise.
void opened(const File& f, const std::string& path);
void closed(const File& f);
// For a read that `injected` failed: how many of `n` bytes it still delivers, or -1.
std::int64_t short_read(std::size_t n);
// For a write of `n` bytes that did not fail: the bytes to store instead, when the hook
// corrupts this write (`altered` then holds them); otherwise `buf` itself.
const void* maybe_corrupt(const void* buf, std::size_t n, std::string& altered);

// A name for a new temporary file beside `path`: `path`, `tag` (".part-" for a file being
// written, ".old-" for a backup), the process ID and a random part, so that neither another
// process (a container's PID 1 runs again and again) nor an earlier run of this one can have
// left a file of that name.
std::string temp_candidate(const std::string& path, std::uint32_t process,
                           const char* tag = ".part-");

} // namespace pbc::faults
