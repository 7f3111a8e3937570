#include "driver/cif2bin.h"

#include <cstdio>
#include <exception>

#include "common/state.h"
#include "common/text.h"
#include "driver/options.h"
#include "platform/file.h"

namespace pbc {

namespace {

constexpr const char* kUsage = "Usage: cif2bin [--force] IMAGE.cif OUT.cue\n"
                               "Writes the disc in IMAGE.cif as OUT.bin (raw 2352-byte sectors)\n"
                               "and OUT.cue, its cue sheet.\n"
                               "  --force    replace OUT.cue and OUT.bin when they exist\n"
                               "  --help     show this text\n"
                               "  --version  show the version\n";

constexpr ToolCommandLine kCommandLine{"cif2bin", kUsage};

ConvertJob parse_args(const std::vector<std::string>& args, ConvertEnv& env) {
    ConvertJob o;
    const std::vector<std::string> paths =
        parse_tool_command_line(args, kCommandLine, env.out, env.err, [&](const std::string& a) {
            if (a != "--force") return false;
            o.force = true;
            return true;
        });
    if (paths.size() != 2)
        usage_error(kCommandLine, env.err, "needs an input image and an output cue sheet");
    o.in = paths[0];
    o.cue = paths[1];
    if (!ends_with_ci(o.cue, ".cue"))
        usage_error(kCommandLine, env.err, "the output name must end in .cue: " + o.cue);
    if (o.cue.find('"', path_name_start(o.cue)) != std::string::npos)
        usage_error(kCommandLine, env.err,
                    "a cue sheet cannot name a file with a double quote in its name");
    return o;
}

} // namespace

int run_cif2bin(const std::vector<std::string>& args, ConvertEnv& env) {
    env.usage = kUsage;
    ConvertJob job;
    bool written = false;
    int status = kExitOk;
    try {
        job = parse_args(args, env);
        convert_image(job, env);
        written = true;
    } catch (const RunEnd& end) {
        status = end.status;
        if (!end.message.empty()) std::fprintf(env.err, "cif2bin: %s\n", end.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(env.err, "cif2bin: internal error: %s\n", e.what());
        status = kExitIo;
    }
    if (!con_flush(env.out)) {
        // Both outputs are complete and synced by then; only the summary is lost.
        if (written)
            std::fprintf(env.err,
                         "cif2bin: cannot write to standard output; %s and %s were written "
                         "and are kept\n",
                         job.cue.c_str(), bin_path_for(job.cue).c_str());
        else
            std::fprintf(env.err, "cif2bin: cannot write to standard output\n");
        if (status == kExitOk) status = kExitIo;
    }
    return status;
}

} // namespace pbc
