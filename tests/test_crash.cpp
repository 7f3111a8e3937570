// A mend killed at every write, sync and rename it makes (strace injects SIGKILL at exactly
// that system call): afterwards the image is as it was, or fully mended, or `--undo` makes
// it as it was. No other outcome is allowed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "cif_builder.h"
#include "harness.h"

namespace {

using cif::Buf;

bool have_strace() {
    if (harness::run_shell("command -v strace >/dev/null").status == 0) return true;
    const char* required = std::getenv("PBCMEND_REQUIRE_STRACE");
    if (required != nullptr && std::string(required) == "1") ADD_FAILURE() << "strace is missing";
    return false;
}

struct Variant {
    bool cue, directory;
    const char* options; // "" or "-d"
};

// A fresh image of the variant in `dir`: returns the path to name and the file written.
std::pair<std::string, std::string> fresh(const Variant& v, const harness::TempDir& dir) {
    cif::Vcd vcd;
    vcd.psd = cif::example_psd();
    vcd.track1_sectors = 250;
    vcd.mpeg_tracks = {20, 30};
    if (v.directory) vcd.iso = cif::IsoDir{};
    for (const char* name : {"d.cif", "d.cue", "d.bin", "d.cif.undo", "d.bin.undo"})
        std::remove(dir.file(name).c_str());
    harness::write_file(dir.file("d.cif"), cif::build(cif::vcd_image(vcd)).bytes);
    if (!v.cue) return {dir.file("d.cif"), dir.file("d.cif")};
    EXPECT_EQ(harness::run_cif2bin_inproc({dir.file("d.cif"), dir.file("d.cue")}).status, 0);
    return {dir.file("d.cue"), dir.file("d.bin")};
}

std::string command(const Variant& v, const std::string& image) {
    std::string cmd = harness::quote(harness::binary_path());
    if (*v.options != 0) cmd += std::string(" ") + v.options;
    return cmd + " " + harness::quote(image) + " >/dev/null 2>&1";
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
    harness::TempDir dir;
    const std::map<std::string, int> counts = count_calls(v, dir);
    ASSERT_GT(counts.count("write"), 0u);
    ASSERT_GT(counts.count("fsync"), 0u);

    auto [image, data] = fresh(v, dir);
    const Buf original = harness::read_file(data);
    ASSERT_EQ(
        harness::run_shell("cd " + harness::quote(dir.path) + " && " + command(v, image)).status,
        0);
    const Buf mended = harness::read_file(data);
    ASSERT_NE(mended, original);

    int runs = 0;
    for (const auto& [call, count] : counts) {
        for (int n = 1; n <= count; ++n) {
            std::tie(image, data) = fresh(v, dir);
            const harness::Result killed = harness::run_shell(
                "cd " + harness::quote(dir.path) +
                " && strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" + call +
                ":signal=KILL:when=" + std::to_string(n) + " " + command(v, image));
            ++runs;
            const Buf after = harness::read_file(data);
            if (after == original || after == mended) continue;
            const harness::Result undo =
                harness::run_inproc({"--undo", image}, dir.file("UPDATE.LOG"));
            EXPECT_EQ(undo.status, 0) << call << " " << n << ": " << undo.out;
            EXPECT_EQ(harness::read_file(data), original) << call << " " << n;
        }
    }
    EXPECT_GT(runs, 10);
}

INSTANTIATE_TEST_SUITE_P(Mends, Crash,
                         testing::Values(Variant{false, false, ""}, Variant{false, true, ""},
                                         Variant{true, false, ""}, Variant{true, true, ""},
                                         Variant{false, false, "-d"}, Variant{false, true, "-d"},
                                         Variant{true, false, "-d"}, Variant{true, true, "-d"}),
                         [](const testing::TestParamInfo<Variant>& i) {
                             return std::string(i.param.cue ? "BinCue" : "Cif") +
                                    (i.param.directory ? "WithDirectory" : "") +
                                    (*i.param.options != 0 ? "Logged" : "");
                         });

} // namespace
