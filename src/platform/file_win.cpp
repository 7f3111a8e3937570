// The file layer on Windows: wide-character paths (the library's paths are UTF-8), 64-bit
// positions, and the same results as on POSIX systems.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/faults.h"

namespace pbc {

namespace {

HANDLE os_handle(const File& f) {
    return reinterpret_cast<HANDLE>(f.handle);
}

void set_handle(File& f, HANDLE h) {
    f.handle = reinterpret_cast<std::intptr_t>(h);
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8, which name no file.
bool widen(const std::string& path, std::wstring& out) {
    out.clear();
    if (path.empty()) return false;
    if (path.size() > INT_MAX) return false;
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                        static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<std::size_t>(n));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                          out.data(), n);
    // A NUL inside the name would cut it short.
    return out.find(L'\0') == std::wstring::npos;
}

// Every handle shares reading, writing and deleting, as POSIX files do: a second run can
// open the image to find it locked, and a temporary file can be renamed over an open one.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_path(const std::string& path, DWORD access, DWORD disposition) {
    std::wstring wide;
    if (!widen(path, wide)) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only a regular file can be an image: a device such as NUL or COM1 is refused like a
// missing file. (A folder cannot be opened this way at all.) Keeps `h` in `f` when it is one,
// else closes it.
bool keep_if_disk_file(File& f, HANDLE h, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(h);
        return false;
    }
    set_handle(f, h);
    faults::opened(f, path);
    return true;
}

bool open_existing(File& f, const std::string& path, DWORD access) {
    if (faults::injected(FileOp::Open, path)) return false;
    const HANDLE h = open_path(path, access, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    return keep_if_disk_file(f, h, path);
}

bool create_with(File& f, const std::string& path, DWORD disposition) {
    if (faults::injected(FileOp::Create, path)) return false;
    const HANDLE h = open_path(path, GENERIC_READ | GENERIC_WRITE, disposition);
    if (h == INVALID_HANDLE_VALUE) return false;
    set_handle(f, h);
    faults::opened(f, path);
    return true;
}

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t kMaxChunk = 1u << 30;

} // namespace

bool file_open_rw(File& f, const std::string& path) {
    return open_existing(f, path, GENERIC_READ | GENERIC_WRITE);
}

bool file_open_read(File& f, const std::string& path) {
    return open_existing(f, path, GENERIC_READ);
}

bool file_create(File& f, const std::string& path) {
    bool created = false;
    if (!file_open_or_create(f, path, created)) return false;
    if (created || file_truncate(f, 0)) return true;
    file_close(f);
    return false;
}

bool file_create_new(File& f, const std::string& path) {
    return create_with(f, path, CREATE_NEW);
}

bool file_open_or_create(File& f, const std::string& path, bool& created) {
    if (faults::injected(FileOp::Create, path)) return false;
    const HANDLE h = open_path(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return false;
    created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    return keep_if_disk_file(f, h, path);
}

bool file_create_temp(File& f, const std::string& path, std::string& temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = faults::temp_candidate(path, static_cast<std::uint32_t>(::GetCurrentProcessId()));
        // One call for the hook, under the first name tried.
        if (attempt == 0 && faults::injected(FileOp::Create, temp)) break;
        // Kept before the file exists, so that no interrupt can leave it behind unnoticed.
        remove_on_interrupt(temp);
        const HANDLE h = open_path(temp, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
        if (h != INVALID_HANDLE_VALUE) {
            set_handle(f, h);
            faults::opened(f, temp);
            return true;
        }
        const DWORD why = ::GetLastError();
        forget_on_interrupt(temp);
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) break;
    }
    temp.clear();
    return false;
}

bool file_is_open(const File& f) {
    return f.handle != -1;
}

std::int64_t file_read(File& f, void* buf, std::size_t n) {
    std::size_t want = n;
    if (faults::injected(FileOp::Read, f)) {
        f.io_error = true;
        const std::int64_t short_count = faults::short_read(n);
        if (short_count < 0) return -1;
        want = static_cast<std::size_t>(short_count);
    }
    std::size_t got = 0;
    while (got < want) {
        DWORD r = 0;
        const DWORD ask = static_cast<DWORD>(std::min(want - got, kMaxChunk));
        if (!::ReadFile(os_handle(f), static_cast<char*>(buf) + got, ask, &r, nullptr)) {
            f.io_error = true;
            return got > 0 ? static_cast<std::int64_t>(got) : -1;
        }
        if (r == 0) break;
        got += r;
    }
    return static_cast<std::int64_t>(got);
}

bool file_write(File& f, const void* buf, std::size_t n) {
    if (faults::injected(FileOp::Write, f)) return false;
    std::string altered;
    buf = faults::maybe_corrupt(buf, n, altered);
    std::size_t put = 0;
    while (put < n) {
        DWORD w = 0;
        const DWORD ask = static_cast<DWORD>(std::min(n - put, kMaxChunk));
        if (!::WriteFile(os_handle(f), static_cast<const char*>(buf) + put, ask, &w, nullptr) ||
            w == 0)
            return false;
        put += w;
    }
    return true;
}

bool file_seek_set(File& f, std::int64_t pos) {
    // A negative position comes from the image's own numbers, not from the disk.
    if (pos < 0) return false;
    LARGE_INTEGER to;
    to.QuadPart = pos;
    if (faults::injected(FileOp::Seek, f) ||
        !::SetFilePointerEx(os_handle(f), to, nullptr, FILE_BEGIN)) {
        f.io_error = true;
        return false;
    }
    return true;
}

std::int64_t file_tell(File& f) {
    LARGE_INTEGER zero{}, here{};
    if (!::SetFilePointerEx(os_handle(f), zero, &here, FILE_CURRENT)) return -1;
    return here.QuadPart;
}

std::int64_t file_size(File& f) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(os_handle(f), &size)) return -1;
    return size.QuadPart;
}

bool file_eof(File& f) {
    const std::int64_t here = file_tell(f);
    const std::int64_t size = file_size(f);
    return here < 0 || size < 0 || here >= size;
}

bool file_sync(File& f) {
    if (faults::injected(FileOp::Sync, f)) return false;
    // Files that cannot be flushed (a console, a pipe) have nothing more to make durable.
    if (::GetFileType(os_handle(f)) != FILE_TYPE_DISK) return true;
    return ::FlushFileBuffers(os_handle(f)) != 0;
}

// Windows writes cached data behind on its own and has no call that waits for part of a
// file; file_sync makes all of it durable.
bool file_flush_start(File&, std::int64_t, std::int64_t) {
    return true;
}

bool file_flush_finish(File& f, std::int64_t, std::int64_t) {
    return !faults::injected(FileOp::Sync, f);
}

bool file_truncate(File& f, std::int64_t length) {
    // SetEndOfFile cuts at the current position; the position is put back afterwards, as
    // ftruncate leaves it.
    if (faults::injected(FileOp::Truncate, f)) return false;
    const std::int64_t here = file_tell(f);
    LARGE_INTEGER at, back;
    at.QuadPart = length;
    back.QuadPart = here;
    if (here < 0 || !::SetFilePointerEx(os_handle(f), at, nullptr, FILE_BEGIN)) return false;
    const bool cut = ::SetEndOfFile(os_handle(f)) != 0;
    return ::SetFilePointerEx(os_handle(f), back, nullptr, FILE_BEGIN) && cut;
}

bool file_close(File& f) {
    if (f.handle == -1) return true;
    const bool fail = faults::injected(FileOp::Close, f);
    faults::closed(f);
    const bool closed = ::CloseHandle(os_handle(f)) != 0;
    f.handle = -1;
    return closed && !fail;
}

bool folder_create_temp(const std::string& path, std::string& temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = faults::temp_candidate(path, static_cast<std::uint32_t>(::GetCurrentProcessId()));
        std::wstring wide;
        if (!widen(temp, wide)) break;
        if (::CreateDirectoryW(wide.c_str(), nullptr) != 0) return true;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    temp.clear();
    return false;
}

bool path_exchange(const std::string&, const std::string&) {
    // Windows has no rename that swaps two names.
    return false;
}

bool path_rename(const std::string& from, const std::string& to) {
    if (faults::injected(FileOp::Rename, to)) return false;
    std::wstring wf, wt;
    if (!widen(from, wf) || !widen(to, wt)) return false;
    // Write-through: the call returns once the rename is on the disk, not just in the cache.
    return ::MoveFileExW(wf.c_str(), wt.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool path_backup(const std::string& path, std::string& backup, bool& moved) {
    moved = false;
    std::wstring wpath;
    if (!widen(path, wpath)) return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        backup = faults::temp_candidate(path, static_cast<std::uint32_t>(::GetCurrentProcessId()),
                                        ".old-");
        std::wstring wbackup;
        if (!widen(backup, wbackup)) break;
        // An injected failure is one of a file system without hard links (FAT).
        if (!faults::injected(FileOp::Link, path) &&
            ::CreateHardLinkW(wbackup.c_str(), wpath.c_str(), nullptr) != 0)
            return true;
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
        if (::MoveFileExW(wpath.c_str(), wbackup.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
            moved = true;
            return true;
        }
        const DWORD why = ::GetLastError();
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) break;
    }
    backup.clear();
    return false;
}

RenameResult path_rename_new(const std::string& from, const std::string& to) {
    if (faults::injected(FileOp::Rename, to)) return RenameResult::Failed;
    std::wstring wf, wt;
    if (!widen(from, wf) || !widen(to, wt)) return RenameResult::Failed;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (::MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_WRITE_THROUGH) != 0)
        return RenameResult::Done;
    const DWORD why = ::GetLastError();
    return why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? RenameResult::Exists
                                                                   : RenameResult::Failed;
}

bool path_remove(const std::string& path) {
    if (faults::injected(FileOp::Remove, path)) return false;
    std::wstring wide;
    return widen(path, wide) && ::DeleteFileW(wide.c_str()) != 0;
}

bool path_exists(const std::string& path) {
    std::wstring wide;
    return widen(path, wide) && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::int64_t path_size(const std::string& path) {
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!widen(path, wide) ||
        ::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) |
           static_cast<std::int64_t>(data.nFileSizeLow);
}

PathKind path_kind(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide)) return PathKind::Missing;
    // No access asked for: only what the name is, through any link, is read. A folder opens
    // only with backup semantics; a device such as NUL or COM1 is no disk file.
    const HANDLE h = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A name that exists but cannot be opened even so is judged by its attributes; the
        // steps that use it then fail, or not, on their own.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Other : PathKind::Regular;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = ::GetFileType(h) == FILE_TYPE_DISK &&
                         ::GetFileInformationByHandle(h, &info) != 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ::CloseHandle(h);
    return regular ? PathKind::Regular : PathKind::Other;
}

namespace {

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileId{info.dwVolumeSerialNumber,
                  static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, true};
}

} // namespace

FileId file_id(File& f) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(os_handle(f), &info)) return {};
    return id_of(info);
}

FileId path_id(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide)) return {};
    // No access asked for: only the file's identity is read.
    const HANDLE h = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok ? id_of(info) : FileId{};
}

std::string path_resolve_links(const std::string& path) {
    // Symbolic links on Windows need a privilege that the users of these tools seldom have;
    // a path is taken as it is.
    return path;
}

bool sync_folder_of(const std::string& path) {
    // Windows gives a program no call that flushes a folder's entries the way fsync on a
    // POSIX folder does. NTFS writes every change to its folders (a new file, a rename)
    // through its own metadata log, and the rename steps ask for write-through; a new file's
    // entry is made durable with the file when FlushFileBuffers flushes it. So there is
    // nothing more to do here, and nothing that could fail but the test hook's fault: the
    // step is made where the POSIX build makes it, and tests see the same order of steps.
    return !faults::injected(FileOp::SyncFolder, path);
}

namespace {

// Windows byte-range locks are mandatory: no other handle may read or write a locked range.
// So a lock is taken on one byte far beyond the end of any image, which no run reads or
// writes; it then keeps out other runs and nothing else. It is held by this handle and
// released when the handle is closed.
OVERLAPPED lock_place() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

bool lock_byte(const File& f, DWORD flags) {
    OVERLAPPED at = lock_place();
    return ::LockFileEx(os_handle(f), flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void unlock_byte(const File& f) {
    OVERLAPPED at = lock_place();
    ::UnlockFileEx(os_handle(f), 0, 1, 0, &at);
}

bool held_by_other(DWORD why) {
    return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING;
}

// One try at the exclusive lock. When another handle holds a lock, `readers` says whether
// that is only shared locks (or nothing any more), which a later try may find gone.
LockResult try_exclusive(const File& f, bool& readers) {
    readers = false;
    if (lock_byte(f, LOCKFILE_EXCLUSIVE_LOCK)) return LockResult::Locked;
    if (!held_by_other(::GetLastError())) return LockResult::Failed;
    // A shared lock goes with the other's only when that is shared too.
    if (lock_byte(f, 0)) {
        readers = true;
        unlock_byte(f);
    }
    return LockResult::Busy;
}

} // namespace

LockResult file_lock(File& f) {
    if (faults::injected(FileOp::Lock, f)) return LockResult::Failed;
    // A reader holds its lock for as long as it reads a few sectors: a little patience lets
    // a run start that would otherwise be refused for nothing.
    const ULONGLONG until = ::GetTickCount64() + 1000;
    for (;;) {
        bool readers = false;
        const LockResult r = try_exclusive(f, readers);
        if (r != LockResult::Busy || !readers || ::GetTickCount64() >= until) return r;
        ::Sleep(10);
    }
}

LockResult file_lock_shared(File& f) {
    if (faults::injected(FileOp::Lock, f)) return LockResult::Failed;
    if (lock_byte(f, 0)) return LockResult::Locked;
    return held_by_other(::GetLastError()) ? LockResult::Busy : LockResult::Failed;
}

void file_unlock(File& f) {
    if (!file_is_open(f)) return;
    unlock_byte(f);
}

namespace {

// Fixed storage, so that the console control handler (which Windows runs on a thread of its
// own) touches nothing that may be half-updated.
constexpr std::size_t kTempSlots = 4;
constexpr std::size_t kTempPathMax = 4096;
wchar_t g_temp[kTempSlots][kTempPathMax];
volatile LONG g_temp_used[kTempSlots];
volatile LONG g_held = 0;

BOOL WINAPI remove_temps(DWORD) {
    // Steps that must not be cut apart finish first (they take milliseconds; Windows gives a
    // handler some seconds before it ends the process).
    for (int wait = 0; wait < 400 && g_held > 0; ++wait)
        ::Sleep(5);
    for (std::size_t i = 0; i < kTempSlots; ++i)
        if (g_temp_used[i] != 0) ::DeleteFileW(g_temp[i]);
    // Not handled: the next handler, in the end the default one, ends the process.
    return FALSE;
}

} // namespace

void handle_signals() {
    // Ctrl+C, Ctrl+Break, a closed console window, logoff and shutdown. A full disk or a
    // closed pipe is a failed write on Windows anyway.
    ::SetConsoleCtrlHandler(remove_temps, TRUE);
}

SignalsHeld::SignalsHeld() {
    ::InterlockedIncrement(&g_held);
}

SignalsHeld::~SignalsHeld() {
    ::InterlockedDecrement(&g_held);
}

void remove_on_interrupt(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide) || wide.size() >= kTempPathMax) return;
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        if (g_temp_used[i] != 0) continue;
        std::memcpy(g_temp[i], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        g_temp_used[i] = 1;
        return;
    }
}

void forget_on_interrupt(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide)) return;
    for (std::size_t i = 0; i < kTempSlots; ++i)
        if (g_temp_used[i] != 0 && wide == g_temp[i]) g_temp_used[i] = 0;
}

} // namespace pbc
