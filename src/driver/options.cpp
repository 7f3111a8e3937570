#include "driver/options.h"

#include "common/state.h"

namespace pbc {

void usage_error(const ToolCommandLine& cl, std::FILE* err, const std::string& what) {
    std::fprintf(err, "%s: %s\n%s", cl.tool, what.c_str(), cl.usage);
    end_run(kExitUsage, "");
}

std::vector<std::string> parse_tool_command_line(
    const std::vector<std::string>& args, const ToolCommandLine& cl, Console& out, std::FILE* err,
    const std::function<bool(const std::string&)>& option, const std::vector<std::string>& valued) {
    std::vector<std::string> paths;
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            paths.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help") {
            con_write(out, cl.usage);
            end_run(kExitOk, "");
        } else if (a == "--version") {
            con_printf(out, "%s 1.0\n", cl.tool);
            end_run(kExitOk, "");
        } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            if (i + 1 >= args.size()) usage_error(cl, err, a + " needs a value");
            if (!option(a + "=" + args[++i])) usage_error(cl, err, "unknown option " + a);
        } else if (!option(a)) {
            usage_error(cl, err, "unknown option " + a);
        }
    }
    return paths;
}

} // namespace pbc
