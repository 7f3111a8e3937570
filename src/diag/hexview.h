// Hex views of a block of bytes: on the screen (viewbin) and into UPDATE.LOG (dumplog).
#pragma once

#include <string>

#include "common/bytes.h"
#include "platform/console.h"
#include "platform/file.h"

namespace pbc {

// The offset and hex part of one line of a view: `count` (1 to 16) bytes of `block` from `offset`.
std::string hex_part(CBytes block, int offset, int count);
// The character part: printable ASCII as itself, every other byte as '.'.
std::string char_part(CBytes block, int offset, int count);

// Shows the first `nbytes` bytes of `block` on the console, 16 to a line.
void viewbin(Console& con, CBytes block, int nbytes);
// Appends the first `nbytes` bytes of `block` to the log, one write per line.
// Returns false when a write failed.
bool dumplog(File& dump_fd, CBytes block, int nbytes);

} // namespace pbc
