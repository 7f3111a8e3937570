#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/faults.h"

namespace pbc {

namespace {

int os_fd(const File& f) {
    return static_cast<int>(f.handle);
}

bool open_existing(File& f, const std::string& path, int mode) {
    if (faults::injected(FileOp::Open)) return false;
    int fd;
    do {
        fd = ::open(path.c_str(), mode | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    // Only a regular file can be an image; a directory or device is refused like a missing one.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    f.handle = fd;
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
    if (faults::injected(FileOp::Create)) return false;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    f.handle = fd;
    return true;
}

bool file_is_open(const File& f) {
    return os_fd(f) >= 0;
}

std::int64_t file_read(File& f, void* buf, std::size_t n) {
    std::size_t want = n;
    const bool fail = faults::injected(FileOp::Read);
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
    if (faults::injected(FileOp::Write)) return false;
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
    if (faults::injected(FileOp::Seek) ||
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
    if (faults::injected(FileOp::Sync)) return false;
    if (::fsync(os_fd(f)) == 0) return true;
    // Files that cannot be synced (pipes, some devices) have nothing more to make durable.
    return errno == EINVAL;
}

bool file_truncate(File& f, std::int64_t length) {
    return ::ftruncate(os_fd(f), static_cast<off_t>(length)) == 0;
}

bool file_close(File& f) {
    if (os_fd(f) < 0) return true;
    bool fail = faults::injected(FileOp::Close);
    int r = ::close(os_fd(f));
    f.handle = -1;
    return r == 0 && !fail;
}

bool file_create_new(File& f, const std::string& path) {
    if (faults::injected(FileOp::Create)) return false;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    f.handle = fd;
    return true;
}

bool path_rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool path_remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool sync_folder_of(const std::string& path) {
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

LockResult file_lock(File& f) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Open file description locks: held by this open file, released when it is closed, and
    // exclusive between two opens in one process too.
    if (::fcntl(os_fd(f), F_OFD_SETLK, &lock) == 0) return LockResult::Locked;
    return errno == EAGAIN || errno == EACCES ? LockResult::Busy : LockResult::Failed;
}

std::string temp_name_for(const std::string& path) {
    return path + ".part-" + std::to_string(::getpid());
}

namespace {

// Fixed storage, so that the signal handler touches nothing that may be half-updated.
constexpr std::size_t kTempSlots = 4;
constexpr std::size_t kTempPathMax = 4096;
char g_temp[kTempSlots][kTempPathMax];
volatile std::sig_atomic_t g_temp_used[kTempSlots];

extern "C" void remove_temps_and_die(int sig) {
    for (std::size_t i = 0; i < kTempSlots; ++i)
        if (g_temp_used[i] != 0) ::unlink(g_temp[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void remove_on_interrupt(const std::string& path) {
    static bool installed = false;
    if (!installed) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            std::signal(sig, remove_temps_and_die);
        installed = true;
    }
    if (path.size() >= kTempPathMax) return;
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        if (g_temp_used[i] != 0) continue;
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
