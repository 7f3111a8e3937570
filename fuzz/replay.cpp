// Replays inputs through the fuzz target without libFuzzer, so that an ordinary build runs
// the regression inputs and the seed corpus as a test.
//
//   fuzz_replay PATH...
//
// Each PATH is an input file or a folder of them (taken in name order). The target aborts
// on a broken invariant; no input at all is a failure too, so that a corpus that went
// missing does not pass as an empty one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path p = argv[i];
        if (!fs::is_directory(p)) {
            inputs.push_back(p);
            continue;
        }
        std::vector<fs::path> in_folder;
        for (const fs::directory_entry& e : fs::directory_iterator(p))
            if (e.is_regular_file()) in_folder.push_back(e.path());
        std::sort(in_folder.begin(), in_folder.end());
        inputs.insert(inputs.end(), in_folder.begin(), in_folder.end());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz_replay: no inputs\n");
        return 1;
    }
    for (const fs::path& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz_replay: cannot read %s\n", p.c_str());
            return 1;
        }
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
        // Named first, so that the input that aborts is the last one printed.
        std::printf("%s (%zu bytes)\n", p.c_str(), data.size());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("%zu inputs, no invariant broken\n", inputs.size());
    return 0;
}
