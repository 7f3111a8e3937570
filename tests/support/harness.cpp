#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

#include "convert/cif2bin.h"
#include "driver/pbcinfo.h"
#include "driver/run.h"

namespace harness {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pbcmend-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

void write_file(const std::string& path, const cif::Buf& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

cif::Buf read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return cif::Buf(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

Capture::Capture(bool tty) {
    std::FILE* f = ::open_memstream(&data_, &size_);
    if (f == nullptr) throw std::runtime_error("open_memstream failed");
    con = pbc::Console{f, tty};
}

Capture::~Capture() {
    std::fclose(con.out);
    std::free(data_);
}

std::string Capture::text() {
    std::fflush(con.out);
    return std::string(data_, size_);
}

Result run_inproc(const std::vector<std::string>& args, const std::string& log_path) {
    Capture cap;
    pbc::RunEnv env{cap.con, log_path};
    std::vector<std::string> full{"pbcmend"};
    full.insert(full.end(), args.begin(), args.end());
    Result r;
    r.status = pbc::run_pbcmend(full, env);
    r.out = cap.text();
    return r;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result run_binary(const std::vector<std::string>& args, const std::string& cwd) {
    return run_program(PBCMEND_BINARY, args, cwd);
}

Result run_shell(const std::string& command) {
    Result r;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen failed");
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, p)) > 0)
        r.out.append(chunk, got);
    const int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

Result run_cif2bin_inproc(const std::vector<std::string>& args, bool progress) {
    Capture out;
    Capture err;
    pbc::ConvertEnv env{out.con, err.con.out, progress};
    std::vector<std::string> full{"cif2bin"};
    full.insert(full.end(), args.begin(), args.end());
    Result r;
    r.status = pbc::run_cif2bin(full, env);
    r.out = out.text() + err.text();
    return r;
}

Result run_pbcinfo_inproc(const std::vector<std::string>& args) {
    Capture out;
    Capture err;
    pbc::InfoEnv env{out.con, err.con.out, false};
    std::vector<std::string> full{"pbcinfo"};
    full.insert(full.end(), args.begin(), args.end());
    Result r;
    r.status = pbc::run_pbcinfo(full, env);
    r.out = out.text();
    r.err = err.text();
    return r;
}

Result run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd) {
    const std::string out_path = cwd + "/.stdout";
    std::string cmd = "cd " + quote(cwd) + " && " + quote(program);
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on " " + std::string here.
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += quote(a);
    }
    cmd += " >";
    cmd += quote(out_path);
    cmd += " 2>/dev/null </dev/null";
    int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    cif::Buf out = read_file(out_path);
    r.out.assign(out.begin(), out.end());
    fs::remove(out_path);
    return r;
}

std::string binary_path() {
    return PBCMEND_BINARY;
}

std::string cif2bin_path() {
    return CIF2BIN_BINARY;
}

std::string sample_path() {
    return MAKE_SAMPLE_BINARY;
}

std::string banner() {
    return "  This program update the CD-Creator VCD CD-R disc image file, for\n"
           "  playing its menus and play lists in order on any Video CD 2.0 player.\n"
           "  PBCMEND version 1.0\n"
           "  Playback control mender for Video CD 2.0 disc images\n\n"
           "  Written by the PBCMEND authors\n\n";
}

std::vector<std::pair<std::size_t, std::size_t>> diff_ranges(const cif::Buf& a, const cif::Buf& b) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t n = std::max(a.size(), b.size());
    std::size_t i = 0;
    while (i < n) {
        auto differs = [&](std::size_t k) {
            return k >= a.size() || k >= b.size() || a[k] != b[k];
        };
        if (!differs(i)) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < n && differs(i))
            ++i;
        out.emplace_back(start, i);
    }
    return out;
}

} // namespace harness
