// A mend killed at every write, sync and rename it makes (strace injects SIGKILL at exactly
// that system call): afterwards the image is as it was, or fully mended, or `--undo` makes
// it as it was; and whatever it is, `--undo` gives back the bytes from before the first run,
// also when the killed run is the second or third on the image, with other options, an
// --undo, or an --apply of a description.
// No other outcome is allowed. The same on the menus disc of the disc tests in each image format
// besides BIN/CUE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "cif_builder.h"
#include "harness.h"
#include "image_formats.h"
#include "nav/nav.h"

namespace {

using cif::Buf;
namespace nav = pbc::nav;

bool have_strace() {
    if (harness::run_shell("command -v strace >/dev/null").status == 0) return true;
    const char* required = std::getenv("PBCMEND_REQUIRE_STRACE");
    if (required != nullptr && std::string(required) == "1") ADD_FAILURE() << "strace is missing";
    return false;
}

struct Variant {
    bool cue, directory;
    const char* options; // "", a switch word of -1 and -d, or "--apply nav.json"
    // The options of the complete runs made before the one that is killed.
    std::vector<const char*> earlier = {};
    // The authored menus disc in this format, instead of a small disc made here.
    const harness::ImageFormat* format = nullptr;
};

// How gtest names a variant in ctest's list: by what it is, not by its bytes (which hold
// pointers, so that the name would change from run to run and ctest could not keep the
// times it measured for it).
void PrintTo(const Variant& v, std::ostream* os) {
    if (v.format)
        *os << "the menus disc, " << v.format->name;
    else
        *os << (v.cue ? "cue" : "cif") << (v.directory ? " with a directory" : "");
    *os << ", options \"" << v.options << "\"";
    for (const char* options : v.earlier)
        *os << " after \"" << options << "\"";
}

std::string command(const char* options, const std::string& image) {
    std::string cmd = harness::quote(harness::binary_path());
    if (*options != 0) cmd += std::string(" ") + options;
    return cmd + " " + harness::quote(image) + " >/dev/null 2>&1";
}

// The small disc of a variant, made in `dir`: the path to name and the file written.
std::pair<std::string, std::string> small_disc(const Variant& v, const harness::TempDir& dir) {
    cif::Vcd vcd;
    vcd.psd = cif::example_psd();
    vcd.track1_sectors = 250;
    vcd.mpeg_tracks = {20, 30};
    // The description names the tracks 2 to 8 that the example plays.
    if (std::string(v.options).rfind("--apply", 0) == 0)
        vcd.mpeg_tracks = {20, 30, 20, 20, 20, 20, 20};
    if (v.directory) vcd.iso = cif::IsoDir{};
    harness::write_file(dir.file("d.cif"), cif::build(cif::vcd_image(vcd)).bytes);
    if (!v.cue) return {dir.file("d.cif"), dir.file("d.cif")};
    EXPECT_EQ(harness::run_cif2bin_inproc({dir.file("d.cif"), dir.file("d.cue")}).status, 0);
    return {dir.file("d.cue"), dir.file("d.bin")};
}

// The files of `dir`, by name, with their bytes.
using Snapshot = std::map<std::string, Buf>;

Snapshot snapshot(const harness::TempDir& dir) {
    Snapshot files;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir.path))
        if (e.is_regular_file())
            files[e.path().filename().string()] = harness::read_file(e.path().string());
    return files;
}

void remove_files(const harness::TempDir& dir) {
    for (const auto& [name, bytes] : snapshot(dir))
        std::remove(dir.file(name).c_str());
}

// A fresh image of the variant in `dir`, before its earlier runs: returns the path to name
// and the file written.
std::pair<std::string, std::string> pristine(const Variant& v, const harness::TempDir& dir) {
    remove_files(dir);
    const bool apply = std::string(v.options).rfind("--apply", 0) == 0;
    std::pair<std::string, std::string> paths;
    if (v.format) {
        const harness::FormatImage image = harness::put_image(*v.format, "menus", dir);
        paths = {image.image, image.track1};
    } else {
        paths = small_disc(v, dir);
    }
    if (apply) {

        // Every list in LOT.VCD, and a wait: LOT.VCD, PSD.VCD and INFO.VCD change (and with a
        // directory its lengths and the extended PBC).
        nav::ReadResult r =
            nav::read_description(harness::run_pbcinfo_inproc({"--json", paths.first}).out);
        EXPECT_TRUE(r.errors.empty());
        for (nav::List& l : r.nav.lists)
            l.listed = true;
        // After a mend (of a CIF image), with the entry points the mend gives the tracks.
        if (!v.earlier.empty()) {
            harness::write_file(dir.file("m.cif"), harness::read_file(dir.file("d.cif")));
            EXPECT_EQ(harness::run_inproc({"--no-undo", dir.file("m.cif")}, dir.file("UPDATE.LOG"))
                          .status,
                      0);
            r.nav.entries = nav::read_description(
                                harness::run_pbcinfo_inproc({"--json", dir.file("m.cif")}).out)
                                .nav.entries;
        }
        r.nav.lists.at(2).wait = 5;
        const std::string json = nav::to_json(r.nav);
        harness::write_file(dir.file("nav.json"), Buf(json.begin(), json.end()));
    }
    return paths;
}

// The same, after its earlier runs.
std::pair<std::string, std::string> fresh(const Variant& v, const harness::TempDir& dir) {
    const auto paths = pristine(v, dir);
    for (const char* options : v.earlier)
        EXPECT_EQ(harness::run_shell("cd " + harness::quote(dir.path) + " && " +
                                     command(options, paths.first))
                      .status,
                  0)
            << options;
    return paths;
}

// The files as `fresh` leaves them: putting them back is the same start as `fresh` gives,
// without making the image and its earlier runs again before each of the hundreds of killed
// runs.
void restore(const Snapshot& files, const harness::TempDir& dir) {
    remove_files(dir);
    for (const auto& [name, bytes] : files)
        harness::write_file(dir.file(name), bytes);
}

std::string command(const Variant& v, const std::string& image) {
    return command(v.options, image);
}

// How often the mend makes each of the system calls that change files.
std::map<std::string, int> count_calls(const Variant& v, const harness::TempDir& dir) {
    const auto [image, data] = fresh(v, dir);
    const std::string trace = dir.file("trace");
    const harness::Result r = harness::run_shell(
        "cd " + harness::quote(dir.path) + " && strace -f -qq -o " + harness::quote(trace) +
        " -e trace=write,fsync,fdatasync,rename,renameat,renameat2 " + command(v, image));
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, int> counts;
    const Buf bytes = harness::read_file(trace);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) {
        const std::size_t name = line.find_first_not_of("0123456789 ");
        const std::size_t paren = line.find('(', name);
        if (name != std::string::npos && paren != std::string::npos)
            ++counts[line.substr(name, paren - name)];
    }
    return counts;
}

class Crash : public testing::TestWithParam<Variant> {};

TEST_P(Crash, EveryCallEndsInAnAllowedState) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    const Variant v = GetParam();
    if (v.format) {
        REQUIRE_DISCS();
        if (const std::string why = harness::unavailable(*v.format); !why.empty())
            GTEST_SKIP() << why;
    }
    harness::TempDir dir;
    const std::map<std::string, int> counts = count_calls(v, dir);
    // A plain run and one with -1 can each change the menus; once both have, a third run
    // finds nothing to change and writes nothing but its output (and its log).
    const bool changes = v.earlier.size() < 2 || std::string(v.options) == "--undo";
    ASSERT_GT(counts.count("write"), 0u);
    ASSERT_EQ(counts.count("fsync") > 0,
              changes || std::string(v.options).find('d') != std::string::npos);

    auto [image, data] = pristine(v, dir);
    const Buf first = harness::read_file(data);
    std::tie(image, data) = fresh(v, dir);
    const Buf original = harness::read_file(data);
    const Snapshot start = snapshot(dir);
    ASSERT_EQ(
        harness::run_shell("cd " + harness::quote(dir.path) + " && " + command(v, image)).status,
        0);
    const Buf mended = harness::read_file(data);
    ASSERT_EQ(mended != original, changes);

    int runs = 0;
    for (const auto& [call, count] : counts) {
        for (int n = 1; n <= count; ++n) {
            restore(start, dir);
            const harness::Result killed = harness::run_shell(
                "cd " + harness::quote(dir.path) +
                " && strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" + call +
                ":signal=KILL:when=" + std::to_string(n) + " " + command(v, image));
            ++runs;
            const Buf after = harness::read_file(data);
            EXPECT_TRUE(after == original || after == mended || harness::exists(data + ".undo"))
                << call << " " << n;
            // Whatever the killed run left, --undo leads back to the image before the first
            // run; where there is nothing to undo, the image is that one already.
            const harness::Result undo =
                harness::run_inproc({"--undo", image}, dir.file("UPDATE.LOG"));
            if (undo.status != 0) {
                EXPECT_EQ(undo.out.rfind("There is no ", 0), 0u) << call << " " << n << undo.out;
            }
            EXPECT_EQ(harness::read_file(data), first) << call << " " << n << ": " << undo.out;
        }
    }
    // (An apply on the authored disc rewrites two sectors.)
    EXPECT_GT(runs, v.format ? 8 : 10);
}

// The variants: on the small disc as CIF and BIN/CUE image, and on the authored disc in
// every format a mend, the undo of one and an apply.
std::vector<Variant> variants() {
    std::vector<Variant> out = {
        Variant{false, false, ""}, Variant{false, true, ""}, Variant{true, false, ""},
        Variant{true, true, ""}, Variant{false, false, "-d"}, Variant{false, true, "-d"},
        Variant{true, false, "-d"}, Variant{true, true, "-d"},
        // Later runs that change the menus again.
        Variant{false, true, "-1", {""}}, Variant{true, true, "-1", {""}},
        Variant{true, true, "-1d", {"", "-1"}},
        // --undo as the third run: one cut off half way is undone by the next.
        Variant{false, true, "--undo", {"", "-1"}}, Variant{true, true, "--undo", {"", "-1"}},
        // --apply, on its own and after a mend.
        Variant{false, true, "--apply nav.json"}, Variant{true, true, "--apply nav.json"},
        Variant{false, true, "--apply nav.json", {""}}};
    for (const harness::ImageFormat& f : harness::kImageFormats) {
        for (const Variant& v : {Variant{true, true, ""}, Variant{true, true, "--undo", {""}},
                                 Variant{true, true, "--apply nav.json"}}) {
            out.push_back(v);
            out.back().format = &f;
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Mends, Crash, testing::ValuesIn(variants()), [](const testing::TestParamInfo<Variant>& i) {
        const std::string o = i.param.options;
        const std::string image = i.param.format ? "Menus" + harness::test_name(*i.param.format)
                                                 : std::string(i.param.cue ? "BinCue" : "Cif") +
                                                       (i.param.directory ? "WithDirectory" : "");
        return image + (o == "--undo" ? "Undo" : "") + (o.rfind("--apply", 0) == 0 ? "Apply" : "") +
               (o.find('1') != std::string::npos ? "BaseOne" : "") +
               (o != "--undo" && o.find('d') != std::string::npos ? "Logged" : "") +
               (i.param.earlier.empty() ? "" : "Run" + std::to_string(i.param.earlier.size() + 1));
    });

} // namespace
