// Helpers for running the tool in tests: temporary folders, files, and runs of the pipeline
// in this process or of the built program.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cif_builder.h"
#include "platform/console.h"
#include "platform/file.h"

namespace harness {

// A fresh folder, removed with its contents at the end of the scope.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The library's paths are UTF-8 on every platform; so are the tests'.
std::filesystem::path utf8_path(const std::string& path);
void write_file(const std::string& path, const cif::Buf& bytes);
cif::Buf read_file(const std::string& path);
bool exists(const std::string& path);

// `text` with each placeholder of `values` put in, in one pass over `text`: a value put in
// is never searched again, so a temporary folder whose random name holds a placeholder
// (".../pbcmend-test-QP0wF3") stays as it is. Where two placeholders start at one place,
// the one listed first wins (list "LENGTH+1" before "LENGTH").
std::string fill(const std::string& text,
                 const std::vector<std::pair<std::string, std::string>>& values);

// A console whose output is kept in memory.
struct Capture {
    explicit Capture(bool tty = false);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // Everything printed so far.
    std::string text();
    pbc::Console con;

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::string file_; // where the output goes on Windows
};

struct Result {
    int status = -1;
    std::string out;
    std::string err; // standard error, where it is kept apart
};

// Runs the pipeline in this process with standard output captured (not a terminal) and the
// log written to `log_path`. `args` are the arguments after the program name.
Result run_inproc(const std::vector<std::string>& args, const std::string& log_path);

// Runs the built program in `cwd` with standard output captured.
Result run_binary(const std::vector<std::string>& args, const std::string& cwd);

// Runs `program` with `args` in `cwd`; standard output captured, standard error dropped.
Result run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd);
#ifndef _WIN32
// Runs a shell command; its standard output and standard error, merged.
Result run_shell(const std::string& command);
#endif
std::string quote(const std::string& s);

// Runs cif2bin in this process; standard output and standard error are both captured (in
// that order), with progress shown on the latter when `progress` is set.
Result run_cif2bin_inproc(const std::vector<std::string>& args, bool progress = false);

// Runs img2bin in this process; standard output in `out`, standard error in `err`.
Result run_img2bin_inproc(const std::vector<std::string>& args);

// The files of a small Video CD (the example PBC, a track for each length in `tracks`) made
// in `dir`: `image` is what a user names (d.cif, or with `cue` d.cue), `data` the file that
// runs write (d.cif, or the BIN d.bin).
struct SmallDisc {
    std::string image, data;
};
SmallDisc make_small_disc(const TempDir& dir, bool cue, std::vector<std::int32_t> tracks);

// Runs pbcinfo in this process; standard output in `out`, standard error in `err`.
Result run_pbcinfo_inproc(const std::vector<std::string>& args);

// Paths of the built programs.
std::string binary_path();
std::string cif2bin_path();
std::string sample_path(); // the sample image maker
std::string pbcinfo_path();

// The banner the tool prints first on every run.
std::string banner();

// The byte ranges in which two buffers differ, as [start, end) pairs.
std::vector<std::pair<std::size_t, std::size_t>> diff_ranges(const cif::Buf& a, const cif::Buf& b);

// A file fault hook (pbc::FileFaults) that fails the call numbered `call` of operation `op`.
struct FailAt {
    pbc::FileOp op;
    int call;
};
bool fail_at(void* ctx, pbc::FileOp op, int call);

} // namespace harness
