#include "driver/cif2bin.h"

#include <cstdio>
#include <exception>

#include "common/state.h"
#include "common/text.h"
#include "convert/img2bin.h"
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

constexpr const char* kImgUsage =
    "Usage: img2bin [--force] [--store-pregaps] IMAGE OUT.cue\n"
    "Writes the disc in IMAGE (a cue sheet, a cdrdao TOC file, a Nero, CloneCD,\n"
    "Alcohol or CIF image) as OUT.bin (raw 2352-byte sectors) and OUT.cue, its cue sheet.\n"
    "  --force          replace OUT.cue and OUT.bin when they exist\n"
    "  --store-pregaps  write the pregaps that IMAGE leaves out into OUT.bin as empty\n"
    "                   sectors, not as PREGAP lines (for players built on libcdio)\n"
    "  --help           show this text\n"
    "  --version        show the version\n";

constexpr ToolCommandLine kImgCommandLine{"img2bin", kImgUsage};

ConvertJob parse_args(const std::vector<std::string>& args, ConvertEnv& env,
                      const ToolCommandLine& cl) {
    ConvertJob o;
    const std::vector<std::string> paths =
        parse_tool_command_line(args, cl, env.out, env.err, [&](const std::string& a) {
            if (a == "--force")
                o.force = true;
            else if (a == "--store-pregaps" && &cl == &kImgCommandLine)
                o.store_pregaps = true;
            else
                return false;
            return true;
        });
    if (paths.size() != 2) usage_error(cl, env.err, "needs an input image and an output cue sheet");
    o.in = paths[0];
    o.cue = paths[1];
    if (!ends_with_ci(o.cue, ".cue"))
        usage_error(cl, env.err, "the output name must end in .cue: " + o.cue);
    if (o.cue.find('"', path_name_start(o.cue)) != std::string::npos)
        usage_error(cl, env.err, "a cue sheet cannot name a file with a double quote in its name");
    return o;
}

// Runs a converter: `cl` its command line, `convert` the conversion.
int run_converter(const std::vector<std::string>& args, ConvertEnv& env, const ToolCommandLine& cl,
                  void (*convert)(const ConvertJob&, ConvertEnv&)) {
    env.usage = cl.usage;
    env.program = cl.tool;
    ConvertJob job;
    bool written = false;
    int status = kExitOk;
    try {
        job = parse_args(args, env, cl);
        convert(job, env);
        written = true;
    } catch (const RunEnd& end) {
        status = end.status;
        if (!end.message.empty()) std::fprintf(env.err, "%s: %s\n", cl.tool, end.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(env.err, "%s: internal error: %s\n", cl.tool, e.what());
        status = kExitIo;
    }
    if (!con_flush(env.out)) {
        // Both outputs are complete and synced by then; only the summary is lost.
        if (written)
            std::fprintf(env.err,
                         "%s: cannot write to standard output; %s and %s were written "
                         "and are kept\n",
                         cl.tool, job.cue.c_str(), bin_path_for(job.cue).c_str());
        else
            std::fprintf(env.err, "%s: cannot write to standard output\n", cl.tool);
        if (status == kExitOk) status = kExitIo;
    }
    return status;
}

} // namespace

int run_cif2bin(const std::vector<std::string>& args, ConvertEnv& env) {
    return run_converter(args, env, kCommandLine, convert_image);
}

int run_img2bin(const std::vector<std::string>& args, ConvertEnv& env) {
    return run_converter(args, env, kImgCommandLine, convert_any_image);
}

} // namespace pbc
