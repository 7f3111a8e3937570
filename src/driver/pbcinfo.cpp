#include "driver/pbcinfo.h"

#include <exception>
#include <map>
#include <memory>

#include "common/lock.h"
#include "common/state.h"
#include "driver/options.h"
#include "image/disc.h"
#include "image/image.h"
#include "inspect/decode.h"
#include "inspect/report.h"
#include "journal/keeper.h"
#include "nav/nav.h"
#include "plan/plan.h"
#include "player/player.h"
#if PBCMEND_NAVIGATOR
#include "web/web.h"
#endif

namespace pbc {

namespace {

constexpr int kExitWarnings = 1;

constexpr const char* kUsage =
    "Usage: pbcinfo [--after] [--dot | --json] IMAGE\n"
    "       pbcinfo --play [--keys KEY,KEY...] [--after] [--json] IMAGE\n"
#if PBCMEND_NAVIGATOR
    "       pbcinfo --serve [--port N] [--after] IMAGE\n"
    "       pbcinfo --html DIR [--force] [--after] IMAGE\n"
#endif
    "Lists the playback control of the Video CD or Super Video CD in IMAGE and checks it;\n"
    "never writes. IMAGE is a CIF or Nero image, or a .cue, .toc, .ccd or .mds file and the\n"
    "data files it names.\n"
    "  --after    show the disc as pbcmend would leave it (a Video CD only)\n"
    "  --dot      the navigation as a Graphviz graph\n"
    "  --json     the navigation as a description that pbcmend --apply reads (with\n"
    "             --play: the timeline and the player's transition table)\n"
    "  --play     play the disc as a Video CD 2.0 player would: a timeline, one event a line\n"
    "  --keys     with --play, the keys pressed one after the other, each when the player\n"
    "             next takes one: 1 to 99, next, prev, return, default, wait\n"
#if PBCMEND_NAVIGATOR
    "  --serve    play the disc in a web browser: serves its page on 127.0.0.1 until\n"
    "             interrupted (Ctrl-C)\n"
    "  --port     with --serve, the port to listen on (0 or none: a free one)\n"
    "  --html     write the page and its media to the folder DIR, for any web server\n"
    "  --force    with --html, replace what DIR holds\n"
#else
    "  (--serve and --html, the browser navigator, were left out of this build: it needs\n"
    "  FFmpeg's libraries, cpp-httplib and npm)\n"
#endif
    "  --help     show this text\n"
    "  --version  show the version\n";

enum class View { Listing, Dot, Json };

struct Options {
    bool after = false;
    View view = View::Listing;
    bool play = false;
    bool keys_given = false;
    std::vector<player::Key> keys;
    // The navigator: --serve (on `port`, 0 for a free one) or --html to `html_dir`.
    bool serve = false;
    bool port_given = false;
    int port = 0;
    std::string html_dir;
    bool html = false;
    bool force = false;
    std::string image;
};

constexpr ToolCommandLine kCommandLine{"pbcinfo", kUsage};

// "1,next,wait": the keys in order.
std::vector<player::Key> parse_keys(const std::string& list, InfoEnv& env) {
    std::vector<player::Key> keys;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = list.find(',', at);
        const std::string word =
            list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::optional<player::Key> k = player::parse_key(word);
        if (!k)
            usage_error(kCommandLine, env.err,
                        "--keys: '" + word +
                            "' is no key (keys: 1 to 99, next, prev, return, default, wait)");
        keys.push_back(*k);
        if (comma == std::string::npos) return keys;
        at = comma + 1;
    }
}

#if PBCMEND_NAVIGATOR
// A port number: 0 to 65535, in decimal.
int parse_port(const std::string& word, InfoEnv& env) {
    if (word.empty() || word.size() > 5 ||
        word.find_first_not_of("0123456789") != std::string::npos || std::stoi(word) > 65535)
        usage_error(kCommandLine, env.err, "--port: '" + word + "' is no port (0 to 65535)");
    return std::stoi(word);
}
#endif

Options parse_args(const std::vector<std::string>& args, InfoEnv& env) {
    Options o;
    const std::vector<std::string> paths = parse_tool_command_line(
        args, kCommandLine, env.out, env.err,
        [&](const std::string& a) {
            if (a == "--after") {
                o.after = true;
            } else if (a == "--play") {
                o.play = true;
            } else if (a.rfind("--keys=", 0) == 0) {
                o.keys = parse_keys(a.substr(7), env);
                o.keys_given = true;
            } else if (a == "--serve" || a.rfind("--html=", 0) == 0 || a == "--force" ||
                       a.rfind("--port=", 0) == 0) {
#if PBCMEND_NAVIGATOR
                if (a == "--serve") {
                    o.serve = true;
                } else if (a == "--force") {
                    o.force = true;
                } else if (a[2] == 'h') {
                    o.html = true;
                    o.html_dir = a.substr(7);
                    if (o.html_dir.empty())
                        usage_error(kCommandLine, env.err, "--html needs a folder");
                } else {
                    o.port = parse_port(a.substr(7), env);
                    o.port_given = true;
                }
#else
                usage_error(kCommandLine, env.err,
                            a.substr(0, a.find('=')) +
                                ": the browser navigator was left out of this build (it needs "
                                "FFmpeg's libraries, cpp-httplib and npm)");
#endif
            } else if (a == "--dot" || a == "--json") {
                if (o.view != View::Listing)
                    usage_error(kCommandLine, env.err, "--dot and --json exclude each other");
                o.view = a == "--dot" ? View::Dot : View::Json;
            } else {
                return false;
            }
            return true;
        },
        {"--keys", "--port", "--html"});
    if (o.keys_given && !o.play) usage_error(kCommandLine, env.err, "--keys needs --play");
    if (o.serve && o.html)
        usage_error(kCommandLine, env.err, "--serve and --html exclude each other");
    if (o.serve || o.html) {
        const char* mode = o.serve ? "--serve" : "--html";
        if (o.play)
            usage_error(kCommandLine, env.err,
                        std::string(mode) + " and --play exclude each other");
        if (o.view != View::Listing)
            usage_error(kCommandLine, env.err,
                        std::string(mode) + " and " + (o.view == View::Dot ? "--dot" : "--json") +
                            " exclude each other");
    }
    if (o.port_given && !o.serve) usage_error(kCommandLine, env.err, "--port needs --serve");
    if (o.force && !o.html) usage_error(kCommandLine, env.err, "--force needs --html");
    if (o.play && o.view == View::Dot)
        usage_error(kCommandLine, env.err, "--play and --dot exclude each other");
    if (paths.size() != 1) usage_error(kCommandLine, env.err, "needs one image");
    o.image = paths[0];
    return o;
}

struct Files {
    File img;
    std::unique_ptr<DiscImage> disc;
    // The journal beside the image, while it is read.
    File journal;
};

// The reading is done: the shared locks go with the files, before anything is printed, so
// that a run that would write waits for no output.
void close_files(Files& files) {
    files.disc.reset();
    file_close(files.journal);
    file_close(files.img);
}

// The journal beside the image, found as the mender finds it (beside the file that runs
// write, links followed) and checked as it checks it, reading only: what it finds is the
// first warning. An earlier run that did not finish left no disc that a mend starts from, so
// --after refuses it as the mender does. A journal of another image, or one that the image
// no longer matches, leaves the disc whole: --after shows the mend that the mender makes once
// the journal is moved away, and warns.
// A journal that cannot be opened or read (a folder, a link to nothing) is a warning too: the
// mender stops at it, but the disc can still be listed.
std::vector<std::string> check_journal_of(const Options& opt, Files& files) {
    DiscImage& disc = *files.disc;
    const Result<JournalFinding> checked =
        check_journal(opt.image, disc.data_path(), disc.data_file(), files.journal, Access::Read);
    if (!checked.ok()) {
        const Failure& failure = checked.failure();
        const std::string path = journal_path(disc.data_path());
        if (failure.status != kExitIo || (failure.message != "Can't open file: " + path &&
                                          failure.message != "Can't read file: " + path))
            end_run(failure);
        file_close(files.journal);
        return {"warning: " + failure.message + ", which pbcmend needs to mend " + opt.image};
    }
    const JournalFinding& found = checked.value();
    if (found.warning.empty()) return {};
    if (opt.after && found.unfinished) end_run(kExitReject, found.refusal);
    return {"warning: " + found.warning};
}

// The disc of the image as the options ask for it (as it is, or as a mend would leave it),
// with the warnings and notes about it; the image is closed once it is read.
struct Decoded {
    PbcDisc disc;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
};

Decoded decode_image(const Options& opt, InfoEnv& env, Files& files) {
    if (!file_open_read(files.img, opt.image)) end_run(kExitIo, "Can't open file: " + opt.image);
    // A run that writes holds the image (and the BIN it writes) for as long as it runs; what
    // it has half written is not the disc.
    or_end(lock_for_run(files.img, opt.image, Access::Read));
    std::array<std::uint8_t, 32> head{};
    if (file_read(files.img, head.data(), head.size()) < 0)
        end_run(kExitIo, "Can't read file: " + opt.image);
    const ImageKind kind = probe_image(files.img, head, opt.image);
    files.disc = or_end(make_disc(kind, files.img, opt.image, DiscUse::Read));

    // The checks of a run print what they found on the error stream.
    Console messages{env.err, false};
    State st;
    const ControlPlaces at = locate_any_control(st, *files.disc, messages);
    // The mend refuses a Super Video CD, and so --after does, with the mend's own refusal.
    if (opt.after && at.svcd) or_end(local_entry(st, *files.disc));
    Decoded out;
    out.warnings = check_journal_of(opt, files);
    std::map<std::int64_t, Record> overlay;
    if (opt.after) {
        const WritePlan plan = build_plan(st, *files.disc, at, kind != ImageKind::Cif);
        for (const Rewrite& r : plan.rewrites)
            overlay[r.pos] = r.updated;
    }
    out.disc = or_end(decode_disc(st, *files.disc, at, overlay));
    if (!files.disc->failed_read().empty())
        end_run(kExitIo, "Can't read file: " + files.disc->failed_read());
    close_files(files);

    for (const std::string& w : check_disc(out.disc))
        out.warnings.push_back(w);
    // Notes never change the status.
    out.notes = note_disc(out.disc);
    return out;
}

#if PBCMEND_NAVIGATOR
// --serve and --html: the page of the disc, served or written. The warnings go to standard
// error first; a server that ran until it was stopped ends with 0 whatever they were.
int navigate(const Options& opt, Decoded decoded, InfoEnv& env) {
    for (const std::string& w : decoded.warnings)
        std::fprintf(env.err, "pbcinfo: %s\n", w.c_str());
    const bool warned = !decoded.warnings.empty();
    const web::Site site = web::make_site(opt.image, opt.after, std::move(decoded.disc));
    if (opt.serve) {
        or_end(web::serve(site, opt.port, env.out.out));
        return kExitOk;
    }
    or_end(web::export_html(site, opt.html_dir, opt.force));
    return warned ? kExitWarnings : kExitOk;
}
#endif

int inspect(const std::vector<std::string>& args, InfoEnv& env, Files& files) {
    const Options opt = parse_args(args, env);
    Decoded decoded = decode_image(opt, env, files);
#if PBCMEND_NAVIGATOR
    if (opt.serve || opt.html) return navigate(opt, std::move(decoded), env);
#endif
    const PbcDisc& disc = decoded.disc;
    std::vector<std::string>& warnings = decoded.warnings;
    const std::vector<std::string>& notes = decoded.notes;
    if (opt.play) {
        if (opt.view == View::Json)
            con_write(env.out, player::play_json(disc, opt.keys));
        else
            con_write(env.out, player::timeline_text(player::walk(disc, opt.keys)));
        for (const std::string& w : warnings)
            std::fprintf(env.err, "pbcinfo: %s\n", w.c_str());
        return warnings.empty() ? kExitOk : kExitWarnings;
    }
    switch (opt.view) {
    case View::Listing:
        con_write(env.out, list_disc(disc));
        for (const std::string& w : warnings) {
            if (env.color)
                con_printf(env.out, "\033[33mwarning:\033[0m%s\n", w.c_str() + 8);
            else
                con_printf(env.out, "%s\n", w.c_str());
        }
        for (const std::string& n : notes)
            con_printf(env.out, "%s\n", n.c_str());
        break;
    case View::Dot:
        con_write(env.out, dot_graph(disc));
        break;
    case View::Json:
        con_write(env.out, nav::to_json(nav::describe(disc)));
        break;
    }
    // The warnings reach standard error too when standard output is a graph or JSON, and
    // the notes when it is JSON, which has no place for them.
    if (opt.view != View::Listing)
        for (const std::string& w : warnings)
            std::fprintf(env.err, "pbcinfo: %s\n", w.c_str());
    if (opt.view == View::Json)
        for (const std::string& n : notes)
            std::fprintf(env.err, "pbcinfo: %s\n", n.c_str());
    return warnings.empty() ? kExitOk : kExitWarnings;
}

} // namespace

int run_pbcinfo(const std::vector<std::string>& args, InfoEnv& env) {
    Files files;
    int status = kExitOk;
    try {
        status = inspect(args, env, files);
    } catch (const RunEnd& end) {
        status = end.status;
        std::string message = end.message;
        if (status != kExitOk && files.disc && !files.disc->failed_read().empty()) {
            status = kExitIo;
            message = "Can't read file: " + files.disc->failed_read();
        }
        if (!message.empty()) std::fprintf(env.err, "pbcinfo: %s\n", message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(env.err, "pbcinfo: internal error: %s\n", e.what());
        status = kExitIo;
    }
    close_files(files);
    if (!con_flush(env.out)) {
        std::fprintf(env.err, "pbcinfo: cannot write to standard output\n");
        if (status == kExitOk || status == kExitWarnings) status = kExitIo;
    }
    return status;
}

} // namespace pbc
