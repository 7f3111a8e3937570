#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/faults.h"
#include "platform/stop.h"

namespace pbc {

namespace {

int os_fd(const File& f) {
    return static_cast<int>(f.handle);
}

// Opens without blocking (a FIFO with no writer, a terminal line) and without taking a
// controlling terminal, then refuses anything but a regular file before it is used at all.
int open_regular(const std::string& path, int mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // Only a regular file can be an image; a directory or device is refused like a missing one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool open_existing(File& f, const std::string& path, int mode) {
    if (faults::injected(FileOp::Open, path)) return false;
    const int fd = open_regular(path, mode);
    if (fd < 0) return false;
    f.handle = fd;
    faults::opened(f, path);
    return true;
}

} // namespace

bool file_open_rw(File& f, const std::string& path) {
    return open_existing(f, path, O_RDWR);
}

bool file_open_read(File& f, const std::string& path) {
    return open_existing(f, path, O_RDONLY);
}

bool file_create(File& f, const std::string& path) {
    bool created = false;
    if (!file_open_or_create(f, path, created)) return false;
    if (created || file_truncate(f, 0)) return true;
    file_close(f);
    return false;
}

bool file_open_or_create(File& f, const std::string& path, bool& created) {
    if (faults::injected(FileOp::Create, path)) return false;
    // A new file, if there is none; else the one there, as it is.
    int fd = open_regular(path, O_RDWR | O_CREAT | O_EXCL);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open_regular(path, O_RDWR);
    // A symbolic link to a file that is not there yet: the file is made where it points.
    if (fd < 0 && errno == ENOENT && !created) {
        fd = open_regular(path, O_RDWR | O_CREAT);
        created = fd >= 0;
    }
    if (fd < 0) return false;
    f.handle = fd;
    faults::opened(f, path);
    return true;
}

bool file_is_open(const File& f) {
    return os_fd(f) >= 0;
}

std::int64_t file_read(File& f, void* buf, std::size_t n) {
    std::size_t want = n;
    const bool fail = faults::injected(FileOp::Read, f);
    if (fail) {
        f.io_error = true;
        const std::int64_t short_count = faults::short_read(n);
        if (short_count < 0) return -1;
        want = static_cast<std::size_t>(short_count);
    }
    std::size_t got = 0;
    while (got < want) {
        ssize_t r = ::read(os_fd(f), static_cast<char*>(buf) + got, want - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            f.io_error = true;
            return got > 0 ? static_cast<std::int64_t>(got) : -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

bool file_write(File& f, const void* buf, std::size_t n) {
    if (faults::injected(FileOp::Write, f)) return false;
    std::string altered;
    buf = faults::maybe_corrupt(buf, n, altered);
    std::size_t put = 0;
    while (put < n) {
        ssize_t r = ::write(os_fd(f), static_cast<const char*>(buf) + put, n - put);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        put += static_cast<std::size_t>(r);
    }
    return true;
}

bool file_seek_set(File& f, std::int64_t pos) {
    // A negative position comes from the image's own numbers, not from the disk.
    if (pos < 0) return false;
    if (faults::injected(FileOp::Seek, f) ||
        ::lseek(os_fd(f), static_cast<off_t>(pos), SEEK_SET) != static_cast<off_t>(pos)) {
        f.io_error = true;
        return false;
    }
    return true;
}

std::int64_t file_tell(File& f) {
    off_t p = ::lseek(os_fd(f), 0, SEEK_CUR);
    return p < 0 ? -1 : static_cast<std::int64_t>(p);
}

bool file_eof(File& f) {
    struct stat st {};
    std::int64_t here = file_tell(f);
    if (here < 0 || ::fstat(os_fd(f), &st) != 0) return true;
    return here >= static_cast<std::int64_t>(st.st_size);
}

std::int64_t file_size(File& f) {
    struct stat st {};
    if (::fstat(os_fd(f), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool file_sync(File& f) {
    if (faults::injected(FileOp::Sync, f)) return false;
    if (::fsync(os_fd(f)) == 0) return true;
    // Files that cannot be synced (pipes, some devices) have nothing more to make durable.
    return errno == EINVAL;
}

#ifdef __linux__
namespace {

// A file system or kernel that cannot do it has nothing to report either: the final
// file_sync still makes the bytes durable.
bool flushed(int r) {
    return r == 0 || errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP;
}

} // namespace

bool file_flush_start(File& f, std::int64_t offset, std::int64_t length) {
    int r;
    do {
        r = ::sync_file_range(os_fd(f), static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
    } while (r != 0 && errno == EINTR);
    return flushed(r);
}

bool file_flush_finish(File& f, std::int64_t offset, std::int64_t length) {
    if (faults::injected(FileOp::Sync, f)) return false;
    int r;
    do {
        r = ::sync_file_range(os_fd(f), static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER);
    } while (r != 0 && errno == EINTR);
    if (!flushed(r)) return false;
    // Only a hint: pages that are still dirty stay.
    ::posix_fadvise(os_fd(f), static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_DONTNEED);
    return true;
}
#else
bool file_flush_start(File&, std::int64_t, std::int64_t) {
    return true;
}

bool file_flush_finish(File& f, std::int64_t, std::int64_t) {
    return !faults::injected(FileOp::Sync, f);
}
#endif

bool file_truncate(File& f, std::int64_t length) {
    if (faults::injected(FileOp::Truncate, f)) return false;
    return ::ftruncate(os_fd(f), static_cast<off_t>(length)) == 0;
}

bool file_close(File& f) {
    if (os_fd(f) < 0) return true;
    bool fail = faults::injected(FileOp::Close, f);
    faults::closed(f);
    int r = ::close(os_fd(f));
    f.handle = -1;
    return r == 0 && !fail;
}

bool file_create_new(File& f, const std::string& path) {
    if (faults::injected(FileOp::Create, path)) return false;
    const int fd = open_regular(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) return false;
    f.handle = fd;
    faults::opened(f, path);
    return true;
}

bool file_create_temp(File& f, const std::string& path, std::string& temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = faults::temp_candidate(path, static_cast<std::uint32_t>(::getpid()));
        // One call for the hook, under the first name tried.
        if (attempt == 0 && faults::injected(FileOp::Create, temp)) break;
        // Kept before the file exists, so that no signal can leave it behind unnoticed.
        remove_on_interrupt(temp);
        const int fd = open_regular(temp, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0) {
            f.handle = fd;
            faults::opened(f, temp);
            return true;
        }
        const int why = errno;
        forget_on_interrupt(temp);
        if (why != EEXIST) break;
    }
    temp.clear();
    return false;
}

bool folder_create_temp(const std::string& path, std::string& temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = faults::temp_candidate(path, static_cast<std::uint32_t>(::getpid()));
        if (::mkdir(temp.c_str(), 0777) == 0) return true;
        if (errno != EEXIST) break;
    }
    temp.clear();
    return false;
}

bool path_exchange(const std::string& a, const std::string& b) {
    if (faults::injected(FileOp::Rename, b)) return false;
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool path_rename(const std::string& from, const std::string& to) {
    if (faults::injected(FileOp::Rename, to)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

RenameResult path_rename_new(const std::string& from, const std::string& to) {
    if (faults::injected(FileOp::Rename, to)) return RenameResult::Failed;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return RenameResult::Done;
    if (errno == EEXIST) return RenameResult::Exists;
    // A file system that cannot rename that way: a hard link is made only where no name is,
    // then the temporary name goes.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return RenameResult::Failed;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? RenameResult::Exists : RenameResult::Failed;
    ::unlink(from.c_str());
    return RenameResult::Done;
}

bool path_backup(const std::string& path, std::string& backup, bool& moved) {
    moved = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        backup = faults::temp_candidate(path, static_cast<std::uint32_t>(::getpid()), ".old-");
        // Flags 0: a symbolic link gets the second name itself, as a rename would move it.
        // An injected failure is one of a file system without hard links.
        const bool linked =
            faults::injected(FileOp::Link, path)
                ? (errno = EPERM, false)
                : ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), 0) == 0;
        if (linked) return true;
        if (errno == EEXIST) continue;
        // No hard links here (FAT, some network file systems): the file moves instead. rename
        // would replace a file of that name, so the name is checked first.
        struct stat st {};
        if (::lstat(backup.c_str(), &st) == 0) continue;
        if (::rename(path.c_str(), backup.c_str()) != 0) break;
        moved = true;
        return true;
    }
    backup.clear();
    return false;
}

bool path_remove(const std::string& path) {
    if (faults::injected(FileOp::Remove, path)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::int64_t path_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

PathKind path_kind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
    return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
}

namespace {

FileId id_of(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  true};
}

} // namespace

FileId file_id(File& f) {
    struct stat st {};
    if (::fstat(os_fd(f), &st) != 0) return {};
    return id_of(st);
}

FileId path_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return id_of(st);
}

std::string path_resolve_links(const std::string& path) {
    std::string p = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return p;
        target.resize(static_cast<std::size_t>(n));
        // A relative target is relative to the folder that holds the link.
        p = path_is_absolute(target) ? target : p.substr(0, path_name_start(p)) + target;
    }
    return p;
}

bool sync_folder_of(const std::string& path) {
    if (faults::injected(FileOp::SyncFolder, path)) return false;
    const std::size_t name = path_name_start(path);
    const std::string folder = name == 0   ? std::string(".")
                               : name == 1 ? std::string("/")
                                           : path.substr(0, name - 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

namespace {

bool record_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // Open file description locks: held by this open file, released when it is closed, and
    // exclusive between two opens in one process too.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

int bsd_lock(int fd, int how) {
    int r;
    do {
        r = ::flock(fd, how | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r;
}

bool busy(int why) {
    return why == EAGAIN || why == EACCES || why == EWOULDBLOCK;
}

// One try at the exclusive lock. When another open holds a lock, `readers` says whether
// that is only shared locks (or nothing any more), which a later try may find gone.
LockResult try_exclusive(int fd, bool& readers) {
    readers = false;
    if (!record_lock(fd, F_WRLCK)) {
        if (!busy(errno)) return LockResult::Failed;
        struct flock held {};
        held.l_type = F_WRLCK;
        held.l_whence = SEEK_SET;
        readers = ::fcntl(fd, F_OFD_GETLK, &held) == 0 && held.l_type != F_WRLCK;
        return LockResult::Busy;
    }
    // A BSD lock as well, for the programs that use only that kind. A file system that has no
    // such locks (some network ones) still has the record lock.
    if (bsd_lock(fd, LOCK_EX) == 0 || errno != EWOULDBLOCK) return LockResult::Locked;
    // A shared BSD lock goes with the other's only when that is shared too.
    readers = bsd_lock(fd, LOCK_SH) == 0;
    bsd_lock(fd, LOCK_UN);
    record_lock(fd, F_UNLCK);
    return LockResult::Busy;
}

} // namespace

LockResult file_lock(File& f) {
    if (faults::injected(FileOp::Lock, f)) return LockResult::Failed;
    // A reader holds its lock for as long as it reads a few sectors: a little patience lets
    // a run start that would otherwise be refused for nothing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        bool readers = false;
        const LockResult r = try_exclusive(os_fd(f), readers);
        if (r != LockResult::Busy || !readers || std::chrono::steady_clock::now() >= until)
            return r;
        const struct timespec pause { 0, 10 * 1000 * 1000 };
        ::nanosleep(&pause, nullptr);
    }
}

LockResult file_lock_shared(File& f) {
    if (faults::injected(FileOp::Lock, f)) return LockResult::Failed;
    if (!record_lock(os_fd(f), F_RDLCK)) return busy(errno) ? LockResult::Busy : LockResult::Failed;
    if (bsd_lock(os_fd(f), LOCK_SH) != 0 && errno == EWOULDBLOCK) {
        record_lock(os_fd(f), F_UNLCK);
        return LockResult::Busy;
    }
    return LockResult::Locked;
}

void file_unlock(File& f) {
    if (os_fd(f) < 0) return;
    // The BSD lock first: a writer that then gets the record lock finds it gone too.
    bsd_lock(os_fd(f), LOCK_UN);
    record_lock(os_fd(f), F_UNLCK);
}

namespace {

// Fixed storage, so that the signal handler touches nothing that may be half-updated.
constexpr std::size_t kTempSlots = 4;
constexpr std::size_t kTempPathMax = 4096;
char g_temp[kTempSlots][kTempPathMax];
volatile std::sig_atomic_t g_temp_used[kTempSlots];

// The signals whose default is to end the process and which a program may be sent to stop
// it. (SIGKILL and SIGSTOP cannot be caught; the faults of the program itself, SIGSEGV and
// the like, are not handled.)
constexpr int kTermination[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

extern "C" void remove_temps_and_die(int sig) {
    for (std::size_t i = 0; i < kTempSlots; ++i)
        if (g_temp_used[i] != 0) ::unlink(g_temp[i]);
    // Ended as the signal ends a process, so that the parent sees what happened.
    end_as_signalled(sig);
}

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTermination)
        sigaddset(&set, sig);
    return set;
}

int g_held = 0;
sigset_t g_before_hold;

} // namespace

void handle_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    struct sigaction handler {};
    handler.sa_handler = remove_temps_and_die;
    // No second signal runs the handler again while it removes the files.
    handler.sa_mask = termination_set();
    for (int sig : kTermination) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &handler, nullptr);
    }
}

SignalsHeld::SignalsHeld() {
    if (g_held++ == 0) {
        const sigset_t set = termination_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &g_before_hold);
    }
}

SignalsHeld::~SignalsHeld() {
    if (--g_held == 0) ::pthread_sigmask(SIG_SETMASK, &g_before_hold, nullptr);
}

void remove_on_interrupt(const std::string& path) {
    if (path.size() >= kTempPathMax) return;
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        if (g_temp_used[i] != 0) continue;
        // The name is complete before its slot counts.
        std::memcpy(g_temp[i], path.c_str(), path.size() + 1);
        g_temp_used[i] = 1;
        return;
    }
}

void forget_on_interrupt(const std::string& path) {
    for (std::size_t i = 0; i < kTempSlots; ++i)
        if (g_temp_used[i] != 0 && path == g_temp[i]) g_temp_used[i] = 0;
}

} // namespace pbc
