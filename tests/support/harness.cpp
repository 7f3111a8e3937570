/*
 * Runs the programs under test for the test cases and gathers what they print. The in-process
 * runners put a program name in front of the arguments, hand the program's entry function a
 * console backed by a Capture, and read the text back into a Result once it returns. The
 * run_program variants start a real process instead, send its standard output to a file in the
 * working folder, then read and delete that file. Around these stand temporary folders, file
 * helpers, a small disc builder and a byte comparison. Windows and POSIX have their own versions
 * of the parts that touch the system.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <random>
#else
#include <sys/wait.h>
#endif

#include "driver/cif2bin.h"
#include "driver/pbcinfo.h"
#include "driver/run.h"

namespace harness {

namespace fs = std::filesystem;

#ifdef _WIN32
namespace {

// A name in the temporary folder that no other test, nor another run of the tests, uses.
std::string unique_temp_name(const char* prefix) {
    // The counter separates names within one process and is atomic so that threads cannot draw the
    // same value; the seed separates runs that happen to get the same process id. Only a name is
    // made here, nothing is created on disk.
    static std::atomic<unsigned> counter{0};
    static const unsigned long long seed = std::random_device{}();
    return (fs::temp_directory_path() / (prefix + std::to_string(::GetCurrentProcessId()) + "-" +
                                         std::to_string(seed) + "-" + std::to_string(counter++)))
        .string();
}

// The UTF-16 form of a UTF-8 string, as the Windows API takes it.
std::wstring wide(const std::string& s) {
    // MultiByteToWideChar treats a zero length as an error, so an empty string has to return
    // before the calls.
    if (s.empty()) return {};
    // With no output buffer the call only returns the number of UTF-16 units needed. The length is
    // passed explicitly, so no terminator is counted and the string gets exactly n units.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

} // namespace

TempDir::TempDir() {
    for (int attempt = 0; path.empty(); ++attempt) {
        const std::string name = unique_temp_name("pbcmend-test-");
        // create_directory returns false when the folder already exists, so path stays empty and
        // the loop tries another name; a folder is never shared with an earlier owner.
        if (fs::create_directory(name)) path = name;
        if (attempt > 100) throw std::runtime_error("cannot make a temporary folder");
    }
}
#else
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pbcmend-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place and creates the folder, so it needs the
    // writable buffer, and tmpl holds the real path only after the call.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}
#endif

// Replaces every key found in text in a single pass from left to right. Where several keys match
// at one position, the first in the list wins, so a longer key must stand before its own prefix.
// Inserted values are not searched again: with ab -> X and a -> ab, in that order, "aba" becomes
// "Xab". Empty keys are skipped, as they would match everywhere without moving forward.
std::string fill(const std::string& text,
                 const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::pair<std::string, std::string>* hit = nullptr;
        for (const auto& kv : values)
            if (!kv.first.empty() && text.compare(at, kv.first.size(), kv.first) == 0) {
                hit = &kv;
                break;
            }
        if (hit == nullptr) {
            out += text[at++];
            continue;
        }
        out += hit->second;
        at += hit->first.size();
    }
    return out;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away the folder's own permissions, which would keep its entries from
    // being deleted, so they are given back first. Both calls report through ec, because a
    // destructor must not throw.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

fs::path utf8_path(const std::string& path) {
    // A path built from char8_t text is read as UTF-8 on every platform, while plain char text on
    // Windows would go through the active code page.
    return fs::path(std::u8string(path.begin(), path.end()));
}

void write_file(const std::string& path, const cif::Buf& bytes) {
    std::ofstream f(utf8_path(path), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

cif::Buf read_file(const std::string& path) {
    std::ifstream f(utf8_path(path), std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return cif::Buf(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(utf8_path(path), ec));
}

#ifdef _WIN32
// Windows has no memory stream: the output goes to a temporary file, read back on demand.
Capture::Capture(bool tty) {
    file_ = unique_temp_name("pbcmend-capture-");
    // Binary mode keeps line ends as the program wrote them, without a translation to CR LF.
    std::FILE* f = std::fopen(file_.c_str(), "w+b");
    if (f == nullptr) throw std::runtime_error("cannot open " + file_);
    con = pbc::Console{f, tty};
}

Capture::~Capture() {
    // The file is closed before it is removed, since Windows does not delete a file that the C
    // runtime still holds open.
    std::fclose(con.out);
    std::error_code ec;
    fs::remove(file_, ec);
}

std::string Capture::text() {
    std::fflush(con.out);
    const cif::Buf bytes = read_file(file_);
    return std::string(bytes.begin(), bytes.end());
}
#else
Capture::Capture(bool tty) {
    // The stream keeps its buffer in data_ and size_, which are current only after a flush or
    // close; this object must therefore stay in place while the stream is open.
    std::FILE* f = ::open_memstream(&data_, &size_);
    if (f == nullptr) throw std::runtime_error("open_memstream failed");
    con = pbc::Console{f, tty};
}

Capture::~Capture() {
    std::fclose(con.out);
    // The buffer belongs to the caller of open_memstream and may be freed only after fclose, which
    // can still write to it.
    std::free(data_);
}

std::string Capture::text() {
    std::fflush(con.out);
    // Taking the length from size_ keeps any zero bytes in the output.
    return std::string(data_, size_);
}
#endif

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
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result run_binary(const std::vector<std::string>& args, const std::string& cwd) {
    return run_program(PBCMEND_BINARY, args, cwd);
}

#ifndef _WIN32
Result run_shell(const std::string& command) {
    Result r;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen failed");
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, p)) > 0)
        r.out.append(chunk, got);
    const int raw = ::pclose(p);
    // pclose returns a wait status, not an exit code; -1 stands for a shell that did not exit
    // normally.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}
#endif

SmallDisc make_small_disc(const TempDir& dir, bool cue, std::vector<std::int32_t> tracks) {
    cif::Vcd v;
    v.psd = cif::example_psd();
    v.track1_sectors = 250;
    v.mpeg_tracks = std::move(tracks);
    v.iso = cif::IsoDir{};
    SmallDisc disc;
    disc.image = disc.data = dir.file("d.cif");
    write_file(disc.image, cif::build(cif::vcd_image(v)).bytes);
    if (cue) {
        // The conversion reads the CIF through disc.image, so the fields may be pointed at the cue
        // sheet and the bin file only afterwards.
        if (run_cif2bin_inproc({disc.image, dir.file("d.cue")}).status != 0)
            throw std::runtime_error("cif2bin cannot convert " + disc.image);
        disc.image = dir.file("d.cue");
        disc.data = dir.file("d.bin");
    }
    return disc;
}

Result run_cif2bin_inproc(const std::vector<std::string>& args, bool progress) {
    Capture out;
    Capture err;
    pbc::ConvertEnv env{out.con, err.con.out, progress};
    std::vector<std::string> full{"cif2bin"};
    full.insert(full.end(), args.begin(), args.end());
    Result r;
    r.status = pbc::run_cif2bin(full, env);
    // Both streams end up in out, all normal output first and then all error output, not in the
    // order they were written. The two runners below keep them apart in out and err.
    r.out = out.text() + err.text();
    return r;
}

Result run_img2bin_inproc(const std::vector<std::string>& args) {
    Capture out;
    Capture err;
    pbc::ConvertEnv env{out.con, err.con.out, false};
    std::vector<std::string> full{"img2bin"};
    full.insert(full.end(), args.begin(), args.end());
    Result r;
    r.status = pbc::run_img2bin(full, env);
    r.out = out.text();
    r.err = err.text();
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

#ifdef _WIN32
namespace {

// One argument as the Windows C runtime splits a command line back into `argv`.
std::string windows_quote(const std::string& arg) {
    // Backslashes are held back until the next character shows what they mean: before an ordinary
    // character they are copied as they are, before a quote n of them become 2n + 1. For a\"b, n
    // is 1, so three backslashes precede the quote.
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    // Trailing backslashes come right before the closing quote and are doubled, or the last would
    // escape it.
    q.append(2 * backslashes, '\\');
    return q + "\"";
}

} // namespace

Result run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd) {
    // A cross build names its programs by their Unix paths; under Wine, drive Z: is the Unix
    // root, and a bare "/..." would be taken on the current drive.
    // Built piece by piece: GCC 12 warns (-Wrestrict) on "Z:" + std::string in Release builds.
    std::string exe;
    if (!program.empty() && program[0] == '/') exe = "Z:";
    exe += program;
    std::string cmd = windows_quote(exe);
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += windows_quote(a);
    }

    const std::string out_path = cwd + "/.stdout";
    // The child can use these handles only if they are inheritable, which takes both this TRUE and
    // the one passed to CreateProcessW.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = ::CreateFileW(wide(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE null =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || null == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot redirect the output of " + program);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null;
    si.hStdOutput = out;
    si.hStdError = null;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may modify the command line, so it gets a writable copy. With no application
    // name given, the program is taken from the first quoted word of the line.
    std::wstring line = wide(cmd);
    const bool started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          wide(cwd).c_str(), &si, &pi) != 0;
    ::CloseHandle(out);
    ::CloseHandle(null);
    if (!started) throw std::runtime_error("cannot start " + program);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    Result r;
    if (::GetExitCodeProcess(pi.hProcess, &code)) r.status = static_cast<int>(code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    cif::Buf bytes = read_file(out_path);
    r.out.assign(bytes.begin(), bytes.end());
    fs::remove(out_path);
    return r;
}
#else
Result run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd) {
    // cwd should be absolute: the shell opens this path after its cd, while read_file below opens
    // it from the folder of the test process.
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
#endif

std::string binary_path() {
    return PBCMEND_BINARY;
}

std::string cif2bin_path() {
    return CIF2BIN_BINARY;
}

std::string sample_path() {
    return MAKE_SAMPLE_BINARY;
}

std::string pbcinfo_path() {
    return PBCINFO_BINARY;
}

std::string banner() {
    return "  This program update the CD-Creator VCD CD-R disc image file, for\n"
           "  playing its menus and play lists in order on any Video CD 2.0 player.\n"
           "  PBCMEND version 1.0\n"
           "  Playback control mender for Video CD 2.0 disc images\n\n"
           "  Written by the PBCMEND authors\n\n";
}

// Returns the differing stretches as half-open ranges [start, end), in ascending order. Positions
// beyond the end of the shorter buffer count as different: {1,2,3} against {1,9,3,4} gives (1,2)
// and (3,4).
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

// ctx must point to a FailAt that outlives the calls. Nothing is counted here; the caller supplies
// the call number, and only the one matching pair of operation and number gives true.
bool fail_at(void* ctx, pbc::FileOp op, int call) {
    const auto* f = static_cast<const FailAt*>(ctx);
    return op == f->op && call == f->call;
}

} // namespace harness
