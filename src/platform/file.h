// A thin layer over the operating system's file handles: the only place that opens, reads,
// writes, seeks or closes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pbc {

struct File {
    // The operating system's handle: a file descriptor, or a Windows HANDLE; -1 when closed.
    std::intptr_t handle = -1;
    // Set when a read or seek failed for a reason other than the end of the file; the data
    // read since then cannot be trusted.
    bool io_error = false;
};

// Every open refuses, at once and without blocking, anything but a regular file: a folder,
// a FIFO or a device fails like a missing file.

// Opens an existing file for reading and writing; never creates or truncates.
bool file_open_rw(File& f, const std::string& path);
// Opens an existing file for reading only.
bool file_open_read(File& f, const std::string& path);
// True when file_open_rw would open the file at `path`: it is opened so and closed at once,
// with nothing read or written and no lock taken (the locks of other opens of the file are
// kept). A run that only looks at what a run that writes would do asks this: only the open
// itself answers as it does, for the rights of root or an administrator, read-only mounts
// and media, immutable files, access lists, and on Windows the read-only attribute.
bool file_can_write(const std::string& path);
// Creates a file, or truncates an existing one, open for reading and writing.
bool file_create(File& f, const std::string& path);
// Opens a file for reading and writing, creating it when there is none (`created` then says
// so); an existing one is neither truncated nor changed.
bool file_open_or_create(File& f, const std::string& path, bool& created);
bool file_is_open(const File& f);

// Reads up to n bytes at the current position; stops early only at the end of the file.
// Returns the count read, or -1 when the read fails (io_error is then set; a read that
// fails after some bytes returns them and sets io_error too).
std::int64_t file_read(File& f, void* buf, std::size_t n);
// Writes all n bytes at the current position; false when any of them could not be written.
bool file_write(File& f, const void* buf, std::size_t n);

bool file_seek_set(File& f, std::int64_t pos);
// The current position, or -1.
std::int64_t file_tell(File& f);
// True when the current position is at or beyond the file's length (or the file is unusable).
bool file_eof(File& f);

// The file's length in bytes, or -1.
std::int64_t file_size(File& f);

// Makes written data durable; false on failure.
bool file_sync(File& f);
// Write-behind for a file written from start to end, so that its final file_sync has little
// left to do and the cache does not fill with it. file_flush_start starts writing the bytes
// [offset, offset + length) to disk and returns without waiting for them; file_flush_finish
// waits until they are on disk, then drops them from the cache. Both are no-ops where the
// system has no such calls (only Linux has them). False when writing the bytes failed, which
// file_sync might then no longer report; a fault injected into Sync fails file_flush_finish.
bool file_flush_start(File& f, std::int64_t offset, std::int64_t length);
bool file_flush_finish(File& f, std::int64_t offset, std::int64_t length);
bool file_truncate(File& f, std::int64_t length);
// Closes the file (when open); false when the close reports an error.
bool file_close(File& f);

// Creates a new file, open for reading and writing; fails when the path exists.
bool file_create_new(File& f, const std::string& path);
// Creates a new file beside `path` under a name no other file has (`path`, ".part-" and a
// part unique to this run), open for reading and writing, with its name in `temp`. The name
// is kept for removal on a termination signal (see remove_on_interrupt) from before the
// file exists; forget it once the file has been renamed or removed.
bool file_create_temp(File& f, const std::string& path, std::string& temp);
// Renames `from` to `to`, replacing `to`; false on failure.
bool path_rename(const std::string& from, const std::string& to);
// Renames `from` to `to` only while nothing has that name: Exists when something has (and
// then nothing changes), as one step that another process cannot get in between.
enum class RenameResult { Done, Exists, Failed };
RenameResult path_rename_new(const std::string& from, const std::string& to);
// Gives the file that `path` names (a symbolic link itself, not what it points to) a second
// name beside it that no other file has (`path`, ".old-" and a part unique to this run), in
// `backup`. That is a hard link where the file system allows one; else the file is renamed,
// `moved` is set, and `path` names nothing until a rename puts a file there again. False
// when neither works.
bool path_backup(const std::string& path, std::string& backup, bool& moved);
bool path_remove(const std::string& path);
// Makes a new, empty folder beside `path` under a temporary name of this run
// (PATH.part-PID-RANDOM), given in `temp`.
bool folder_create_temp(const std::string& path, std::string& temp);
// Swaps the names of two existing folders (or files) in one step; false where the file
// system cannot, and then nothing changed.
bool path_exchange(const std::string& a, const std::string& b);
bool path_exists(const std::string& path);
// What `path` names, following symbolic links: nothing (or a link to nothing), a regular
// file, or something else (a folder, a FIFO, a device).
enum class PathKind { Missing, Regular, Other };
// The size in bytes of the regular file at `path`, links followed, without opening it for
// reading; -1 when there is none.
std::int64_t path_size(const std::string& path);
PathKind path_kind(const std::string& path);
// True when both paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);
// The identity of a file (its device and inode, or volume and file index): equal for every
// name of one file, hard and symbolic links included.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool valid = false;
    bool operator==(const FileId& o) const {
        return valid && o.valid && volume == o.volume && index == o.index;
    }
};
FileId file_id(File& f);
// The file that `path` names, following symbolic links; not valid when there is none.
FileId path_id(const std::string& path);
// `path` with every symbolic link in its last component followed, so that it names the
// file itself, in the folder that holds it (relative paths stay relative). A path that is
// no link, or a link that cannot be read, is returned as it is.
std::string path_resolve_links(const std::string& path);
// Makes the entries of the folder that holds `path` durable (new names, renames).
bool sync_folder_of(const std::string& path);

// Takes an exclusive advisory lock on the whole file for as long as it is open (or until
// file_unlock): Busy when another process (or another open of the file) holds one. An
// exclusive lock is refused at once; shared locks, which readers hold only while they read,
// are waited for, up to about a second. On POSIX systems both kinds of lock are taken, a
// record lock and a BSD flock, so that programs using either one are kept out.
enum class LockResult { Locked, Busy, Failed };
LockResult file_lock(File& f);
// Takes a shared lock of the same kinds, without waiting: Busy when another open of the file
// holds an exclusive one. Any number of shared locks go together; none goes with an
// exclusive one. A file open for reading only can take it.
LockResult file_lock_shared(File& f);
// Gives up the lock that this open file holds, of either kind (if any).
void file_unlock(File& f);

// Where the last component of `path` starts: after its last separator ('/', and on Windows
// '\\' or a drive's ':' too), or 0.
std::size_t path_name_start(const std::string& path);
// True when `path` does not depend on the current folder.
bool path_is_absolute(const std::string& path);

// Files that a run is writing under temporary names: a termination signal removes them
// before the process ends. Forget a name once the file has been renamed or removed. At most
// four names are kept.
void remove_on_interrupt(const std::string& path);
void forget_on_interrupt(const std::string& path);

// For the programs that write files, called once at their start. A write that a file-size
// limit or a closed pipe stops fails as an error (SIGXFSZ and SIGPIPE are ignored) instead of
// ending the process; every termination signal that is not ignored (interrupt, hang-up,
// quit, terminate, the user and timer signals) removes the files kept by
// remove_on_interrupt, then ends the process as the signal would have. Signals the caller
// set to be ignored stay ignored.
void handle_signals();

// While one is alive, termination signals wait: a few steps that must not be cut apart
// (renaming two files into place) run as one. They are delivered when the last one ends.
struct SignalsHeld {
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// Fault injection for tests: when set, each operation asks the hook first. A hook returns
// true to make that operation fail; a failing read delivers `short_count` bytes (-1: none)
// and reports the failure as an I/O error.
// Rename is path_rename and path_rename_new; Link the hard link that path_backup tries first;
// Lock each of file_lock and file_lock_shared (a failed one reports Failed); SyncFolder is
// sync_folder_of, Truncate file_truncate, Remove path_remove.
enum class FileOp {
    Open,
    Create,
    Read,
    Write,
    Seek,
    Sync,
    Close,
    Rename,
    Link,
    Lock,
    SyncFolder,
    Truncate,
    Remove
};
// One operation as the hook saw it, with the file it is for: the path it was opened or
// created by (for a temporary file its own name), the new name of a rename, the path whose
// folder a folder sync makes durable. Empty for a file opened before the hook was set.
struct FileStep {
    FileOp op;
    std::string path;
    bool operator==(const FileStep& o) const { return op == o.op && path == o.path; }
};
struct FileFaults {
    // Called once per operation with a running count of calls of that kind (from 0).
    bool (*fail)(void* ctx, FileOp op, int call) = nullptr;
    void* ctx = nullptr;
    // For a failing read: how many bytes it still delivers (-1: report an error).
    std::int64_t short_count = -1;
    // Called once per write that did not fail, with a running count of writes: true makes
    // the write store its first byte inverted while reporting success (silent corruption).
    bool (*corrupt)(void* ctx, int write) = nullptr;
    // When set, every operation is appended here in the order the calls are made (those
    // that then fail too), before `fail` is asked about it: `fail` finds its own call last,
    // and so which file it is for.
    std::vector<FileStep>* trace = nullptr;
};
// Installs (or, with nullptr, removes) the hook for the whole process.
void file_set_faults(const FileFaults* faults);

} // namespace pbc
