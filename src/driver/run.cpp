#include "driver/run.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include "common/bytes.h"
#include "common/json.h"
#include "common/lock.h"
#include "common/state.h"
#include "diag/hexview.h"
#include "image/cue.h"
#include "image/disc.h"
#include "image/image.h"
#include "inspect/decode.h"
#include "inspect/report.h"
#include "journal/keeper.h"
#include "journal/writeback.h"
#include "nav/apply_plan.h"
#include "nav/nav.h"
#include "plan/plan.h"
#include "platform/file.h"
#include "psd/psd.h"

namespace pbc {

namespace {

constexpr const char* kBanner =
    "  This program update the CD-Creator VCD CD-R disc image file, for\n"
    "  playing its menus and play lists in order on any Video CD 2.0 player.\n"
    "  PBCMEND version 1.0\n"
    "  Playback control mender for Video CD 2.0 disc images\n\n"
    "  Written by the PBCMEND authors\n\n";

constexpr const char* kUsage = "Usage: PBCMEND  [-1d] filename\n"
                               "  Option:\n"
                               "         -1  MENU select base number from 1 to start\n"
                               "         -d  Dump update result to UPDATE.LOG file\n"
                               "Sample 1: PBCMEND test.cif\n"
                               "             MENU select base number is old\n"
                               "Sample 2: PBCMEND -1 test.cif\n"
                               "             MENU select base number is 1 in all menu faces\n";

constexpr const char* kApplyUsage =
    "Usage: pbcmend --apply NAV.json [--dry-run] [--no-undo] [-d] IMAGE";

constexpr const char* kHelp =
    "Usage: pbcmend [--dry-run] [--no-undo] [-1d] IMAGE\n"
    "       pbcmend --apply NAV.json [--dry-run] [--no-undo] [-d] IMAGE\n"
    "       pbcmend --undo IMAGE\n"
    "Mends the playback control of a Video CD in IMAGE, in place. IMAGE is a CIF or Nero\n"
    "image, or the description of a set: a .cue sheet, a cdrdao .toc, a CloneCD .ccd or an\n"
    "Alcohol .mds file.\n"
    "  --apply    write the navigation that NAV.json describes (pbcinfo --json IMAGE\n"
    "             writes one) instead of mending, on a Super Video CD too\n"
    "  -1         give every menu the base selection number 1\n"
    "  -d         write a hex dump of every rewritten record to UPDATE.LOG\n"
    "  --dry-run  do everything but write the image (UPDATE.LOG is still written with -d)\n"
    "  --no-undo  mend without keeping IMAGE.undo, the journal that --undo restores from\n"
    "  --undo     put back what the last runs on IMAGE changed, from IMAGE.undo\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

struct Files {
    File img;
    File log;
    // The journal that an earlier run left, held open (and locked) while this run uses it.
    File journal;
    std::string img_path;
    // The disc behind the image, once its format is known.
    std::unique_ptr<DiscImage> disc;
    // Set once the image is about to be written; read failures before that point are
    // reported as such, whatever the routine that met them made of the data.
    bool writing = false;
    // Set once the new records are in place: the log then describes what happened.
    bool written = false;
    // What the run did to the image, once it is done: said should standard output fail.
    std::string done;
};

// What a command line asks of the tool.
struct MendConfig {
    bool undo = false;
    // --apply NAV.json: the description to write instead of the fixed pattern.
    std::optional<std::string> apply;
    bool dry_run = false;
    bool no_undo = false;
    // Options -1 and -d.
    bool base_1 = false;
    bool dump = false;
    std::string image;
};

void judge_switch(MendConfig& cfg, char c) {
    if (c == '1') {
        cfg.base_1 = true;
    } else if (c == 'D') {
        cfg.dump = true;
    } else {
        end_run(kExitUsage, kUnknownOption);
    }
}

std::string cant_read(const std::string& path) {
    return "Can't read file: " + path;
}

[[noreturn]] void cant_write(const std::string& path) {
    end_run(kExitIo, "Can't write file: " + path);
}

// pbcmend --undo IMAGE: the file the journal belongs to is the image itself, or for an image
// of data files the one that holds track 1.
void undo(const std::string& fln, Console& con) {
    File img;
    if (!file_open_read(img, fln)) end_run(kExitIo, "Can't open file: " + fln);
    std::array<std::uint8_t, 32> head{};
    const bool got = file_read(img, head.data(), head.size()) >= 0;
    std::string data_path = fln;
    if (got) data_path = or_end(track1_path(probe_image(img, head, fln), img, fln));
    file_close(img);
    File data, held;
    if (!file_open_rw(data, data_path)) end_run(kExitIo, "Can't open file: " + data_path);
    // Locked before anything is read, and so before the journal is: whichever of two runs
    // comes first, the other is refused.
    or_end(lock_for_run(data, data_path, Access::Write));
    Status undone;
    try {
        undone = undo_from_journal(fln, data_path, data, con, held);
    } catch (...) {
        // An internal error lets go of the files all the same.
        file_close(held);
        file_close(data);
        throw;
    }
    file_close(held);
    if (!undone.ok()) {
        file_close(data);
        end_run(undone.failure());
    }
    if (!file_close(data)) cant_write(data_path);
}

// Opens UPDATE.LOG for option -d and empties it, unless it is one of `run_files` (the files
// the run reads or writes, and the journal), through a link or under another name: emptying
// it would lose that file. Then nothing is changed, not even a file that opening the log
// created through a link.
void open_log(File& log, const std::string& log_path, const std::vector<std::string>& run_files) {
    bool created = false;
    if (!file_open_or_create(log, log_path, created)) end_run(kExitIo, "Disk space full");
    const FileId id = file_id(log);
    for (const std::string& p : run_files) {
        if (!(path_id(p) == id)) continue;
        file_close(log);
        if (created) path_remove(p);
        end_run(kExitIo, log_path + " is the same file as " + p +
                             ": run pbcmend -d in another folder; nothing was written");
    }
    if (!created && !file_truncate(log, 0)) {
        file_close(log);
        end_run(kExitIo, "Disk space full");
    }
}

// Opens the image and tells its format by its first bytes, which are left in OldPSD. A
// description of data files (a cue sheet, say) is only read, so a read-only one will do; any other
// image must be writable. A writable image is locked for the run. A dry run opens the image only
// for reading, and holds a shared lock until its checks are done; it refuses an image that the run
// could not open for writing all the same, asking the system whether it could.
ImageKind open_image(State& st, Files& files, const std::string& fln, bool dry_run) {
    bool read_only = false;
    if (dry_run) {
        if (!file_open_read(files.img, fln)) end_run(kExitIo, "Can't open file: " + fln);
        read_only = !file_can_write(fln);
        or_end(lock_for_run(files.img, fln, Access::Read));
    } else if (!file_open_rw(files.img, fln)) {
        if (!file_open_read(files.img, fln)) end_run(kExitIo, "Can't open file: " + fln);
        read_only = true;
    } else {
        or_end(lock_for_run(files.img, fln, Access::Write));
    }
    files.img_path = fln;
    if (file_read(files.img, st.OldPSD.data(), 32) < 0) not_img();
    const ImageKind kind = probe_image(files.img, CBytes(st.OldPSD).first(32), fln);
    if (read_only && !is_description(kind)) end_run(kExitIo, "Can't open file: " + fln);
    return kind;
}

// Reads the command line. Answers --help and --version, and ends the run where the command
// line is wrong or asks for the usage text; the banner comes first for every mend.
MendConfig parse_command_line(std::vector<std::string> args, Console& con) {
    MendConfig cfg;
    // Long options are words of their own in front of the usual command line.
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "--version")) {
        con_write(con, args[1] == "--help" ? kHelp : "pbcmend 1.0\n");
        end_run(kExitOk, "");
    }
    const auto long_word = [](const std::string& a) {
        return a == "--dry-run" || a == "--no-undo" || a == "--undo" || a == "--apply";
    };
    while (args.size() > 1 && long_word(args[1])) {
        if (args[1] == "--apply") {
            if (cfg.apply || args.size() < 3 || long_word(args[2]))
                end_run(kExitUsage, kApplyUsage);
            cfg.apply = args[2];
            args.erase(args.begin() + 1);
        } else {
            (args[1] == "--dry-run"   ? cfg.dry_run
             : args[1] == "--no-undo" ? cfg.no_undo
                                      : cfg.undo) = true;
        }
        args.erase(args.begin() + 1);
    }
    if (cfg.undo) {
        if (args.size() != 2 || cfg.dry_run || cfg.no_undo || cfg.apply)
            end_run(kExitUsage, "Usage: pbcmend --undo IMAGE");
        cfg.image = args[1];
        return cfg;
    }
    // An apply takes -d and the image, nothing else: the description says all the rest.
    if (cfg.apply) {
        if (args.size() == 3 && (args[1] == "-d" || args[1] == "-D")) {
            cfg.dump = true;
            args.erase(args.begin() + 1);
        }
        if (args.size() != 2 || (args[1].size() > 1 && args[1][0] == '-'))
            end_run(kExitUsage, kApplyUsage);
        cfg.image = args[1];
        return cfg;
    }

    con_write(con, kBanner);
    if (args.size() < 2) {
        con_write(con, kUsage);
        // The usage text is what a bare run asks for; after a long option it means a path is
        // missing.
        end_run(cfg.dry_run || cfg.no_undo ? kExitUsage : kExitOk, "");
    }

    cfg.image = args[1];
    if (!args[1].empty() && args[1][0] == '-') {
        std::string sw = args[1];
        for (char& c : sw)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (sw.size() < 2) end_run(kExitUsage, kUnknownOption);
        judge_switch(cfg, sw[1]);
        if (sw.size() == 3) judge_switch(cfg, sw[2]);
        if (args.size() < 3) {
            con_write(con, kUsage);
            end_run(kExitUsage, "");
        }
        cfg.image = args[2];
    }
    // The words after the image are not read; but a long option there is one the user meant,
    // and a run without it (a mend instead of an apply, say) would not be what was asked.
    const auto image_at = std::find(args.begin() + 1, args.end(), cfg.image);
    for (auto it = image_at; it != args.end(); ++it)
        if (long_word(*it))
            end_run(kExitUsage, *it + " must come before the image (see pbcmend --help); "
                                      "nothing was written");
    return cfg;
}

void carry_out(const MendConfig& cfg, State& st, Files& files, const std::vector<Rewrite>& rw);
std::optional<JournalPlan> decide_journal(const MendConfig& cfg, Files& files,
                                          const std::vector<JournalEntry>& writes);

// Opens the image (locked exclusively, or for a dry run shared), the -d log, and the disc
// behind the image.
ImageKind open_disc(const MendConfig& cfg, RunEnv& env, State& st, Files& files) {
    const std::string& fln = cfg.image;
    const ImageKind kind = open_image(st, files, fln, cfg.dry_run);
    if (st.DUMP != 0) {
        std::vector<std::string> run_files{fln};
        // The description of --apply is the user's work: the log must not empty it either.
        if (cfg.apply) run_files.push_back(*cfg.apply);
        for (const std::string& data : files_named_by_image(kind, files.img, fln))
            run_files.push_back(data);
        for (std::size_t i = 0, n = run_files.size(); i < n; ++i)
            run_files.push_back(journal_path(run_files[i]));
        open_log(files.log, env.log_path, run_files);
    }
    files.disc =
        or_end(make_disc(kind, files.img, fln, cfg.dry_run ? DiscUse::DryRun : DiscUse::Write));
    return kind;
}

// The mend of the image that `cfg` names: every check and the whole write plan before the
// first write, then the journal, the log, the write-back and its verification, then the
// screen output.
void mend(const MendConfig& cfg, RunEnv& env, State& st, Files& files) {
    Console& con = env.con;
    const std::string& fln = cfg.image;
    const bool dry_run = cfg.dry_run;
    st.BASE_1 = cfg.base_1 ? 1 : 0;
    st.DUMP = cfg.dump ? 1 : 0;

    const ImageKind kind = open_disc(cfg, env, st, files);
    DiscImage& disc = *files.disc;
    const ControlPlaces at = locate_control(st, disc, con);
    const WritePlan plan = build_plan(st, disc, at, kind != ImageKind::Cif);
    const std::vector<Rewrite>& rw = plan.rewrites;

    if (!disc.failed_read().empty()) end_run(kExitIo, cant_read(disc.failed_read()));
    carry_out(cfg, st, files, rw);

    for (std::size_t k = 0; k < rw.size(); ++k) {
        con_printf(con, "%s\n", rw[k].screen_line.c_str());
        viewbin(con, rw[k].updated, 64);
        if (k == 0)
            con_printf(con, "\nTrack 01 has total %lld blocks\n",
                       static_cast<long long>(plan.track2));
    }
    if (dry_run) con_printf(con, "Dry run: %s not changed\n", fln.c_str());
    if (!dry_run) files.done = fln + " was mended";
}

// The journal that keeps the way back from `writes`, decided (and refused) before anything is
// written; nothing for a run without one. A dry run makes the same checks and refuses as the
// run would, reading the journal only, then gives up its shared locks: it reads no more.
std::optional<JournalPlan> decide_journal(const MendConfig& cfg, Files& files,
                                          const std::vector<JournalEntry>& writes) {
    DiscImage& disc = *files.disc;
    const std::string path = journal_path(disc.data_path());
    std::optional<JournalPlan> journal;
    // A journal that this run would not keep up to date would no longer lead back; a run
    // that writes nothing leaves it as true as it was.
    if (cfg.no_undo && !writes.empty() && path_exists(path))
        end_run(kExitReject,
                path + " exists: mend without --no-undo to keep it, or remove it first");
    if (!cfg.no_undo)
        journal =
            or_end(prepare_journal(cfg.image, disc.data_path(), disc.data_file(), writes,
                                   files.journal, cfg.dry_run ? Access::Read : Access::Write));
    if (!cfg.dry_run) return journal;
    file_close(files.journal);
    file_unlock(disc.data_file());
    file_unlock(files.img);
    return std::nullopt;
}

// The writes of a plan whose every check has passed: the journal that keeps the way back,
// the -d log, the write-back and its verification (none of them on a dry run but the log).
void carry_out(const MendConfig& cfg, State& st, Files& files, const std::vector<Rewrite>& rw) {
    const bool dry_run = cfg.dry_run;
    const std::string& fln = cfg.image;
    DiscImage& disc = *files.disc;
    File& img = disc.data_file();
    std::vector<JournalEntry> writes;
    for (const Rewrite& r : rw)
        writes.push_back({r.write.pos, r.write.original, r.write.updated, {}});

    const std::optional<JournalPlan> journal = decide_journal(cfg, files, writes);
    files.writing = true;

    // The log comes first: when it cannot be written, the image stays as it was.
    if (st.DUMP != 0) {
        for (const Rewrite& r : rw) {
            std::string line = r.log_line + "\n";
            if (!file_write(files.log, line.data(), line.size()) ||
                !dumplog(files.log, r.updated, static_cast<int>(kRecordSize)))
                end_run(kExitIo, "Disk space full");
        }
        if (!file_sync(files.log)) end_run(kExitIo, "Disk space full");
    }

    // The log stays open until the image is written, so that a failed write can empty it.
    // The journal is durable before the first write and marked complete after the last; a
    // run that changes nothing the journal does not already hold writes nothing.
    if (!dry_run) {
        // The earlier journal is let go before it is replaced (Windows cannot rename over a
        // file that is open); the lock on the image still keeps every other run out.
        file_close(files.journal);
        if (journal) or_end(write_journal(*journal));
        if (!journal || journal->write || !journal->previous) {
            const JournalPlan* kept = journal ? &*journal : nullptr;
            or_end(write_back(img, writes, disc.data_path(), fln, kept));
            files.written = true;
            if (journal && !mark_journal(*journal, kJournalComplete)) cant_write(journal->path);
            or_end(verify(img, writes, disc.data_path(), kept));
        }
        if (!file_close(img)) cant_write(disc.data_path());
    }
    if (!file_close(files.log)) end_run(kExitIo, "Disk space full");
}

// The text of the description at `path`; ends the run when it cannot be read.
std::string read_description_file(const std::string& path) {
    File f;
    if (!file_open_read(f, path)) end_run(kExitIo, "Can't open file: " + path);
    std::string text;
    char buf[65536];
    for (;;) {
        const std::int64_t n = file_read(f, buf, sizeof buf);
        if (n < 0 || f.io_error) {
            file_close(f);
            end_run(kExitIo, cant_read(path));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > json::kMaxTextBytes) {
            file_close(f);
            end_run(kExitReject, path + ": larger than " +
                                     std::to_string(json::kMaxTextBytes / (1024 * 1024)) +
                                     " MiB, too large for a description; nothing was written");
        }
    }
    file_close(f);
    return text;
}

// Refuses (246) with every message, each after the description's name, and a last line that
// says nothing was written.
void refuse_description(const std::string& path, const std::vector<std::string>& errors) {
    if (errors.empty()) return;
    // A description can be wrong in more places than anyone reads: the first hundred.
    constexpr std::size_t kShown = 100;
    std::string message;
    for (std::size_t i = 0; i < errors.size() && i < kShown; ++i)
        message += path + ": " + errors[i] + "\n";
    if (errors.size() > kShown)
        message += path + ": and " + std::to_string(errors.size() - kShown) + " more\n";
    message += path + ": " + std::to_string(errors.size()) +
               (errors.size() == 1 ? " problem" : " problems") + "; nothing was written";
    end_run(kExitReject, message);
}

// pbcmend --apply NAV.json IMAGE: the description read and checked in full, and the whole
// plan made, before the first write; then the writes of a mend, the plan's records, the
// warnings about the navigation as the image would have it, and what was done.
void apply(const MendConfig& cfg, RunEnv& env, State& st, Files& files) {
    Console& con = env.con;
    const std::string& nav_path = *cfg.apply;
    st.DUMP = cfg.dump ? 1 : 0;
    // The description first: a malformed one is refused before the image is opened.
    const nav::ReadResult read = nav::read_description(read_description_file(nav_path));
    refuse_description(nav_path, read.errors);

    open_disc(cfg, env, st, files);
    DiscImage& disc = *files.disc;
    // A Super Video CD too: the description says what to write, where the mend's fixed
    // pattern knows only a Video CD 2.0.
    const ControlPlaces at = locate_any_control(st, disc, con);
    const PbcDisc now = or_end(decode_disc(st, disc, at, {}));
    if (!disc.failed_read().empty()) end_run(kExitIo, cant_read(disc.failed_read()));
    std::vector<std::string> errors = nav::check_description(read.nav, now);
    nav::ApplyPlan planned;
    if (errors.empty()) {
        planned = or_end(nav::build_apply_plan(disc, st.ISO_primary, at, now, read.nav));
        errors = planned.errors;
    }
    if (!disc.failed_read().empty()) end_run(kExitIo, cant_read(disc.failed_read()));
    refuse_description(nav_path, errors);
    const std::vector<Rewrite>& rw = planned.plan.rewrites;

    std::map<std::int64_t, Record> overlay;
    for (const Rewrite& r : rw)
        overlay[r.pos] = r.updated;
    const std::vector<std::string> warnings =
        check_disc(or_end(decode_disc(st, disc, at, overlay)));
    if (!disc.failed_read().empty()) end_run(kExitIo, cant_read(disc.failed_read()));

    if (rw.empty()) {
        // An unfinished earlier run, or a journal of another image, is refused here as by
        // any run that would write.
        (void)decide_journal(cfg, files, {});
        for (const std::string& w : warnings)
            con_printf(con, "%s\n", w.c_str());
        con_printf(con, "Nothing to change: %s already holds what %s describes\n",
                   cfg.image.c_str(), nav_path.c_str());
        return;
    }
    carry_out(cfg, st, files, rw);
    for (const Rewrite& r : rw) {
        con_printf(con, "%s\n", r.screen_line.c_str());
        viewbin(con, r.updated, 64);
    }
    for (const std::string& w : warnings)
        con_printf(con, "%s\n", w.c_str());
    const std::string records =
        std::to_string(rw.size()) + (rw.size() == 1 ? " record" : " records");
    if (cfg.dry_run)
        con_printf(con, "Dry run: %s not changed (%s would be rewritten)\n", cfg.image.c_str(),
                   records.c_str());
    else
        con_printf(con, "%s: %s rewritten as %s describes\n", cfg.image.c_str(), records.c_str(),
                   nav_path.c_str());
    if (!cfg.dry_run) files.done = cfg.image + " was changed as " + nav_path + " describes";
}

void run(const std::vector<std::string>& args, RunEnv& env, State& st, Files& files) {
    const MendConfig cfg = parse_command_line(args, env.con);
    if (cfg.undo) {
        undo(cfg.image, env.con);
        files.done = cfg.image + " was restored";
    } else if (cfg.apply) {
        apply(cfg, env, st, files);
    } else {
        mend(cfg, env, st, files);
    }
}

} // namespace

int run_pbcmend(const std::vector<std::string>& args, RunEnv& env) {
    State st;
    Files files;
    int status = kExitOk;
    try {
        run(args, env, st, files);
    } catch (const RunEnd& end) {
        status = end.status;
        const std::string failed = files.disc           ? files.disc->failed_read()
                                   : files.img.io_error ? files.img_path
                                                        : "";
        if (status != kExitOk && !failed.empty() && !files.writing) {
            // A failed read or seek of the image, whatever a check then made of the data.
            con_printf(env.con, "%s\n", cant_read(failed).c_str());
            status = kExitIo;
        } else if (!end.message.empty()) {
            con_printf(env.con, "%s\n", end.message.c_str());
        }
        // A log that describes writes which did not happen would mislead: leave it empty.
        if (status != kExitOk && !files.written && file_is_open(files.log))
            file_truncate(files.log, 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pbcmend: internal error: %s\n", e.what());
        status = kExitIo;
    }
    files.disc.reset();
    file_close(files.journal);
    file_close(files.img);
    file_close(files.log);
    if (!con_flush(env.con)) {
        // The image's change stands; only its report was lost.
        const std::string done = status == kExitOk && !files.done.empty() ? "; " + files.done : "";
        std::fprintf(stderr, "pbcmend: cannot write to standard output%s\n", done.c_str());
        if (status == kExitOk) status = kExitIo;
    }
    return status;
}

} // namespace pbc
