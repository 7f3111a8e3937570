// The parts of the file layer that are the same on every platform.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

#include "platform/faults.h"
#include "platform/file.h"

namespace pbc {

namespace {

const FileFaults* g_faults = nullptr;
std::array<int, static_cast<std::size_t>(FileOp::Remove) + 1> g_calls{};
int g_writes = 0;
// The paths of the files open while a hook is installed, and the hook's trace: cif2bin reads
// and writes on two threads at once.
std::mutex g_paths_lock;
std::map<std::intptr_t, std::string> g_paths;

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

} // namespace

bool file_can_write(const std::string& path) {
    File f;
    if (!file_open_rw(f, path)) return false;
    file_close(f);
    return true;
}

void file_set_faults(const FileFaults* faults) {
    g_faults = faults;
    g_calls.fill(0);
    g_writes = 0;
    const std::lock_guard<std::mutex> hold(g_paths_lock);
    g_paths.clear();
}

namespace faults {

bool injected(FileOp op, const std::string& path) {
    if (g_faults == nullptr) return false;
    if (g_faults->trace != nullptr) {
        const std::lock_guard<std::mutex> hold(g_paths_lock);
        g_faults->trace->push_back({op, path});
    }
    if (g_faults->fail == nullptr) return false;
    int call = g_calls[static_cast<std::size_t>(op)]++;
    return g_faults->fail(g_faults->ctx, op, call);
}

bool injected(FileOp op, const File& f) {
    if (g_faults == nullptr) return false;
    std::string path;
    if (g_faults->trace != nullptr) {
        const std::lock_guard<std::mutex> hold(g_paths_lock);
        const auto it = g_paths.find(f.handle);
        if (it != g_paths.end()) path = it->second;
    }
    return injected(op, path);
}

void opened(const File& f, const std::string& path) {
    if (g_faults == nullptr) return;
    const std::lock_guard<std::mutex> hold(g_paths_lock);
    g_paths[f.handle] = path;
}

void closed(const File& f) {
    if (g_faults == nullptr) return;
    const std::lock_guard<std::mutex> hold(g_paths_lock);
    g_paths.erase(f.handle);
}

std::int64_t short_read(std::size_t n) {
    if (g_faults == nullptr || g_faults->short_count < 0) return -1;
    return static_cast<std::int64_t>(std::min(n, static_cast<std::size_t>(g_faults->short_count)));
}

const void* maybe_corrupt(const void* buf, std::size_t n, std::string& altered) {
    if (g_faults == nullptr || g_faults->corrupt == nullptr ||
        !g_faults->corrupt(g_faults->ctx, g_writes++) || n == 0)
        return buf;
    altered.assign(static_cast<const char*>(buf), n);
    altered[0] = static_cast<char>(~altered[0]);
    return altered.data();
}

std::string temp_candidate(const std::string& path, std::uint32_t process, const char* tag) {
    // random_device may be a poor source on some platforms; the clock and a counter keep two
    // names of one process apart all the same.
    static std::uint64_t counter = 0;
    std::uint64_t mix =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device rd;
        mix ^= (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
    }
    mix ^= ++counter * 0x9E3779B97F4A7C15ull;
    char part[40];
    std::snprintf(part, sizeof part, "%s%u-%08x", tag, static_cast<unsigned>(process),
                  static_cast<unsigned>((mix ^ (mix >> 32)) & 0xFFFFFFFFu));
    return path + part;
}

} // namespace faults

bool same_file(const std::string& a, const std::string& b) {
    return path_id(a) == path_id(b);
}

std::size_t path_name_start(const std::string& path) {
    std::size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1]))
        --i;
#ifdef _WIN32
    // "C:name" names a file on drive C: without a separator.
    if (i == 0 && path.size() >= 2 && path[1] == ':') i = 2;
#endif
    return i;
}

bool path_is_absolute(const std::string& path) {
    if (!path.empty() && is_separator(path[0])) return true;
#ifdef _WIN32
    return path.size() >= 3 && path[1] == ':' && is_separator(path[2]);
#else
    return false;
#endif
}

} // namespace pbc
