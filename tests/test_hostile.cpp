// The tools used as a hostile user would: files that are not what their names say (FIFOs,
// links, an UPDATE.LOG that is another file of the run), journals reached by other names
// or moved to other images, stale temporary files, file-size limits, and a second run
// that races the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cif_builder.h"
#include "harness.h"
#include "journal/journal.h"
#include "platform/file.h"

namespace {

using cif::Buf;
namespace fs = std::filesystem;

// A disc with a directory and extended PBC, as a CIF image and, beside it, as BIN/CUE.
struct Disc {
    Disc() {
        cif::Vcd v;
        v.psd = cif::example_psd();
        v.track1_sectors = 250;
        v.mpeg_tracks = {20, 30};
        v.iso = cif::IsoDir{};
        harness::write_file(cif_path(), cif::build(cif::vcd_image(v)).bytes);
        EXPECT_EQ(harness::run_cif2bin_inproc({cif_path(), cue_path()}).status, 0);
        cif_bytes = harness::read_file(cif_path());
        bin_bytes = harness::read_file(bin_path());
    }
    std::string cif_path() const { return dir.file("d.cif"); }
    std::string cue_path() const { return dir.file("d.cue"); }
    std::string bin_path() const { return dir.file("d.bin"); }
    harness::Result mend(std::vector<std::string> args, const std::string& log) const {
        return harness::run_inproc(args, log.empty() ? dir.file("UPDATE.LOG") : log);
    }
    harness::TempDir dir;
    Buf cif_bytes, bin_bytes;
};

TEST(Hostile, LongOptionsWithoutAnImageAreUsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--dry-run"}, {"--no-undo"}, {"--dry-run", "--no-undo"}}) {
        harness::TempDir dir;
        const harness::Result r = harness::run_inproc(args, dir.file("UPDATE.LOG"));
        EXPECT_EQ(r.status, 2) << args[0];
        const harness::Result bare = harness::run_inproc({}, dir.file("UPDATE.LOG"));
        EXPECT_EQ(bare.status, 0);
        EXPECT_EQ(r.out, bare.out) << args[0];
    }
}

TEST(Hostile, StaleTemporaryFilesBlockNothing) {
    Disc d;
    // What killed runs may have left, one of them by a process with PID 1.
    for (const char* name : {"d.cif.undo.part-1", "d.cif.undo.part-1-00000000", "d.cif.part-1"})
        harness::write_file(d.dir.file(name), Buf(10, 'x'));
    const harness::Result r = d.mend({d.cif_path()}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(harness::exists(d.cif_path() + ".undo"));
    EXPECT_EQ(harness::read_file(d.dir.file("d.cif.undo.part-1")), Buf(10, 'x'));
}

#ifndef _WIN32

// Links and FIFOs are Unix matters: symbolic links need a privilege on Windows, and the
// Windows layer takes a path as it is.

TEST(Hostile, UpdateLogIsNeverAnotherFileOfTheRun) {
    struct Case {
        const char* what;
        bool cue;
        // Makes UPDATE.LOG (at `log`) what the case says; returns the file it is.
        std::function<std::string(const Disc&, const std::string& log)> make;
        bool mended_first = false;
    };
    const std::vector<Case> cases = {
        {"a hard link to the CIF image", false,
         [](const Disc& d, const std::string& log) {
             fs::create_hard_link(harness::utf8_path(d.cif_path()), harness::utf8_path(log));
             return d.cif_path();
         }},
        {"a symbolic link to the BIN", true,
         [](const Disc& d, const std::string& log) {
             fs::create_symlink(harness::utf8_path(d.bin_path()), harness::utf8_path(log));
             return d.bin_path();
         }},
        {"a symbolic link to the cue sheet", true,
         [](const Disc& d, const std::string& log) {
             fs::create_symlink(harness::utf8_path(d.cue_path()), harness::utf8_path(log));
             return d.cue_path();
         }},
        {"a hard link to the journal", false,
         [](const Disc& d, const std::string& log) {
             fs::create_hard_link(harness::utf8_path(d.cif_path() + ".undo"),
                                  harness::utf8_path(log));
             return d.cif_path() + ".undo";
         },
         true},
        {"a symbolic link to where the journal will be", true,
         [](const Disc& d, const std::string& log) {
             fs::create_symlink(harness::utf8_path(d.bin_path() + ".undo"),
                                harness::utf8_path(log));
             return d.bin_path() + ".undo";
         }},
        {"the BIN that the cue sheet names", true,
         [](const Disc& d, const std::string& log) {
             fs::rename(harness::utf8_path(d.bin_path()), harness::utf8_path(log));
             const Buf bytes = harness::read_file(d.cue_path());
             std::string sheet(bytes.begin(), bytes.end());
             sheet.replace(sheet.find("d.bin"), 5, "UPDATE.LOG");
             harness::write_file(d.cue_path(), Buf(sheet.begin(), sheet.end()));
             return log;
         }},
    };
    for (const Case& c : cases) {
        for (bool dry : {false, true}) {
            Disc d;
            const std::string log = d.dir.file("UPDATE.LOG");
            const std::string image = c.cue ? d.cue_path() : d.cif_path();
            if (c.mended_first) {
                ASSERT_EQ(d.mend({image}, d.dir.file("other.log")).status, 0);
            }
            const std::string other = c.make(d, log);
            std::map<std::string, Buf> before;
            for (const auto& e : fs::directory_iterator(harness::utf8_path(d.dir.path)))
                if (!fs::is_symlink(e.symlink_status()))
                    before[e.path().filename().string()] = harness::read_file(e.path().string());
            std::vector<std::string> args{"-d", image};
            if (dry) args.insert(args.begin(), "--dry-run");
            const harness::Result r = d.mend(args, log);
            EXPECT_EQ(r.status, 255) << c.what << dry;
            EXPECT_EQ(r.out, harness::banner() + log + " is the same file as " + other +
                                 ": run pbcmend -d in another folder; nothing was written\n")
                << c.what << dry;
            // Every file is as it was, and opening the log created none.
            std::map<std::string, Buf> after;
            for (const auto& e : fs::directory_iterator(harness::utf8_path(d.dir.path)))
                if (!fs::is_symlink(e.symlink_status()))
                    after[e.path().filename().string()] = harness::read_file(e.path().string());
            EXPECT_EQ(after, before) << c.what << dry;
        }
    }
    // A log of its own is emptied even when the run is then refused, as it always was.
    Disc d;
    const std::string log = d.dir.file("UPDATE.LOG");
    harness::write_file(log, Buf(100, 'x'));
    harness::write_file(d.cif_path(), Buf(3000, 0));
    EXPECT_EQ(d.mend({"-d", d.cif_path()}, log).status, 246);
    EXPECT_TRUE(harness::read_file(log).empty());
}

TEST(Hostile, TheJournalBelongsToTheFileNotToTheName) {
    for (bool cue : {false, true}) {
        Disc d;
        // The image is reached through a link in another folder, and a link to that link.
        fs::create_directory(harness::utf8_path(d.dir.file("links")));
        const std::string real = cue ? d.bin_path() : d.cif_path();
        const std::string link = d.dir.file(cue ? "links/d.bin" : "links/d.cif");
        fs::create_symlink(harness::utf8_path(real), harness::utf8_path(d.dir.file("first")));
        fs::create_symlink("../first", harness::utf8_path(link));
        if (cue) {
            const Buf sheet = harness::read_file(d.cue_path());
            harness::write_file(d.dir.file("links/d.cue"), sheet);
        }
        const std::string by_link = cue ? d.dir.file("links/d.cue") : link;
        const std::string by_name = cue ? d.cue_path() : d.cif_path();
        const Buf original = harness::read_file(real);
        ASSERT_EQ(d.mend({by_link}, "").status, 0) << cue;
        EXPECT_TRUE(harness::exists(real + ".undo")) << cue;
        EXPECT_FALSE(harness::exists(link + ".undo")) << cue;
        const Buf mended = harness::read_file(real);
        const Buf journal = harness::read_file(real + ".undo");
        // By its real name the image is mended already, and the journal is the same one.
        ASSERT_EQ(d.mend({by_name}, "").status, 0) << cue;
        EXPECT_EQ(harness::read_file(real), mended) << cue;
        EXPECT_EQ(harness::read_file(real + ".undo"), journal) << cue;
        const harness::Result undo = harness::run_inproc({"--undo", by_name}, "");
        EXPECT_EQ(undo.status, 0) << undo.out;
        EXPECT_EQ(harness::read_file(real), original) << cue;
    }
}

std::string pbcinfo_path() {
    const std::string c2b = harness::cif2bin_path();
    return c2b.substr(0, c2b.rfind('/') + 1) + "pbcinfo";
}

// Every tool returns at once on a FIFO where it expects a file, and changes nothing.
TEST(Hostile, FifosNeverHang) {
    struct Case {
        const char* what;
        const char* fifo; // the name made a FIFO
        std::string command;
        const char* says = nullptr; // what the message says, when not the FIFO's name
    };
    const std::string mend = harness::quote(harness::binary_path());
    const std::string info = harness::quote(pbcinfo_path());
    const std::string c2b = harness::quote(harness::cif2bin_path());
    const std::vector<Case> cases = {
        {"the image", "f.cif", mend + " f.cif"},
        {"the image of a dry run", "f.cif", mend + " --dry-run f.cif"},
        {"the cue sheet", "f.cue", mend + " f.cue"},
        {"the BIN", "d.bin", mend + " d.cue"},
        {"the BIN of a dry run", "d.bin", mend + " --dry-run d.cue"},
        {"the journal", "d.cif.undo", mend + " d.cif"},
        {"the journal of --undo", "d.cif.undo", mend + " --undo d.cif"},
        {"UPDATE.LOG", "UPDATE.LOG", mend + " -d d.cif", "Disk space full"},
        {"pbcinfo's image", "f.cif", info + " f.cif"},
        {"pbcinfo's BIN", "d.bin", info + " d.cue"},
        {"cif2bin's input", "f.cif", c2b + " f.cif out.cue"},
    };
    for (const Case& c : cases) {
        Disc d;
        std::remove(d.dir.file(c.fifo).c_str());
        ASSERT_EQ(harness::run_shell("mkfifo " + harness::quote(d.dir.file(c.fifo))).status, 0);
        const Buf cif = harness::read_file(d.cif_path());
        // A hang would be ended by timeout (status 124) and fail the case.
        const harness::Result r = harness::run_shell("cd " + harness::quote(d.dir.path) +
                                                     " && timeout 5 " + c.command + " </dev/null");
        EXPECT_NE(r.status, 124) << c.what;
        EXPECT_NE(r.status, 0) << c.what << r.out;
        EXPECT_NE(r.out.find(c.says != nullptr ? c.says : c.fifo), std::string::npos)
            << c.what << r.out;
        EXPECT_EQ(harness::read_file(d.cif_path()), cif) << c.what;
        EXPECT_FALSE(harness::exists(d.dir.file("out.cue"))) << c.what;
    }
}

// Under a file-size limit a write fails as a write; nothing is killed half way, nothing is
// lost and no temporary file is left.
TEST(Hostile, AFileSizeLimitIsAFailedWrite) {
    struct Case {
        const char* what;
        bool mended_first; // a complete plain mend, whose journal must survive
        const char* limit; // in KiB, as ulimit -f takes it
        const char* options;
        std::string message;
    };
    // The journal is a few sectors long; the control records lie some 300 KiB into the image,
    // where a limit of 100 KiB refuses every write.
    const std::vector<Case> cases = {
        {"the journal cannot be written", false, "4", "",
         "Can't write file: d.cif.undo\n(pbcmend --no-undo mends without an undo journal)\n"},
        {"the image cannot be written", false, "100", "", "Can't write file: d.cif\n"},
        {"the image cannot be written, no journal", false, "100", "--no-undo",
         "Can't write file: d.cif\n"},
        {"a later run cannot write the image", true, "100", "-1", "Can't write file: d.cif\n"},
        {"a later run cannot write its journal", true, "4", "-1",
         "Can't write file: d.cif.undo\n(pbcmend --no-undo mends without an undo journal)\n"},
    };
    for (const Case& c : cases) {
        Disc d;
        if (c.mended_first) {
            ASSERT_EQ(d.mend({d.cif_path()}, "").status, 0);
        }
        const Buf image = harness::read_file(d.cif_path());
        const bool journaled = harness::exists(d.cif_path() + ".undo");
        const Buf journal = journaled ? harness::read_file(d.cif_path() + ".undo") : Buf{};
        const harness::Result r = harness::run_shell(
            "cd " + harness::quote(d.dir.path) + " && (ulimit -f " + c.limit + "; exec " +
            harness::quote(harness::binary_path()) + " " + c.options + " d.cif)");
        EXPECT_EQ(r.status, 255) << c.what << r.out;
        EXPECT_EQ(r.out, harness::banner() + c.message) << c.what;
        // The image as it was, and the journal as it was (or none).
        EXPECT_EQ(harness::read_file(d.cif_path()), image) << c.what;
        EXPECT_EQ(harness::exists(d.cif_path() + ".undo"), journaled) << c.what;
        if (journaled) {
            EXPECT_EQ(harness::read_file(d.cif_path() + ".undo"), journal) << c.what;
        }
        for (const auto& e : fs::directory_iterator(harness::utf8_path(d.dir.path)))
            EXPECT_EQ(e.path().string().find(".part-"), std::string::npos) << e.path();
    }
}

// A journal that is the image itself under another name is refused as no journal; a run
// whose report cannot be printed says what it did to the image all the same.
TEST(Hostile, AJournalThatIsTheImageAndAReportThatIsLost) {
    for (const char* args : {"d.cif", "--undo d.cif"}) {
        Disc d;
        fs::create_hard_link(harness::utf8_path(d.cif_path()),
                             harness::utf8_path(d.cif_path() + ".undo"));
        const harness::Result r =
            harness::run_shell("cd " + harness::quote(d.dir.path) + " && " +
                               harness::quote(harness::binary_path()) + " " + args);
        EXPECT_EQ(r.status, 246) << args;
        EXPECT_NE(r.out.find("d.cif.undo is d.cif itself, under another name: move it away; "
                             "nothing was written\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(harness::read_file(d.cif_path()), d.cif_bytes) << args;
    }
    Disc d;
    for (const char* args : {"d.cif", "--undo d.cif"}) {
        const harness::Result r = harness::run_shell("cd " + harness::quote(d.dir.path) + " && { " +
                                                     harness::quote(harness::binary_path()) + " " +
                                                     args + " 2>&1 1>&-; }");
        EXPECT_EQ(r.status, 255) << args;
        EXPECT_EQ(r.out, std::string("pbcmend: cannot write to standard output; d.cif was ") +
                             (args[0] == '-' ? "restored\n" : "mended\n"));
    }
    EXPECT_EQ(harness::read_file(d.cif_path()), d.cif_bytes);
}

// The first open of `name` with `mode` in an strace log, and the calls on the descriptor it
// returned. (The texts are built piece by piece: GCC 12 warns falsely of overlapping copies
// in Release.)
struct TracedOpen {
    const std::string& text;
    std::size_t at = std::string::npos; // where the open is logged
    std::string fd;
    // Where `head` FD `tail` is logged first from `from` on.
    std::size_t find(const char* head, const char* tail, std::size_t from) const {
        std::string call = head;
        call += fd;
        call += tail;
        return text.find(call, from);
    }
};

TracedOpen traced_open(const std::string& text, const char* name, const char* mode) {
    std::string open = "\"";
    open += name;
    open += "\", ";
    open += mode;
    TracedOpen t{text, std::string::npos, {}};
    t.at = text.find(open);
    if (t.at == std::string::npos) return t;
    const std::size_t eq = text.find(" = ", t.at);
    t.fd = text.substr(eq + 3, text.find('\n', eq) - eq - 3);
    return t;
}

// Each run that may write locks every file it writes, and the journal, before it reads
// anything there: a second run is refused whichever comes first, and so is one while
// another program holds a BSD lock on the file.
TEST(Hostile, WrittenFilesAreLockedBeforeTheyAreRead) {
    if (harness::run_shell("command -v strace >/dev/null").status != 0)
        GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* what;
        const char* args;
        bool mended_first;
        std::vector<const char*> locked; // files opened for writing
    };
    const std::vector<Case> cases = {
        {"a mend of a CIF image", "d.cif", false, {"d.cif"}},
        {"a mend through a cue sheet", "d.cue", false, {"d.bin"}},
        {"a second mend", "-1 d.cue", true, {"d.bin", "d.bin.undo"}},
        {"--undo through a cue sheet", "--undo d.cue", true, {"d.bin", "d.bin.undo"}},
        {"--undo of a CIF image", "--undo d.cif", true, {"d.cif", "d.cif.undo"}},
    };
    for (const Case& c : cases) {
        Disc d;
        if (c.mended_first) {
            ASSERT_EQ(
                d.mend({d.dir.file(std::string(c.args).substr(std::string(c.args).rfind(' ') + 1))},
                       "")
                    .status,
                0);
        }
        const std::string trace = d.dir.file("trace");
        // (LeakSanitizer cannot work under a tracer.)
        const harness::Result r = harness::run_shell(
            "cd " + harness::quote(d.dir.path) +
            " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o trace -e trace=openat,read," +
            "pread64,fcntl,flock " + harness::quote(harness::binary_path()) + " " + c.args +
            " >/dev/null");
        ASSERT_EQ(r.status, 0) << c.what << r.out;
        const Buf bytes = harness::read_file(trace);
        const std::string text(bytes.begin(), bytes.end());
        for (const char* name : c.locked) {
            // The open for writing, then the record lock and the BSD lock, before any read of
            // that descriptor.
            const TracedOpen opened = traced_open(text, name, "O_RDWR");
            ASSERT_NE(opened.at, std::string::npos) << c.what << " " << name << "\n" << text;
            const auto call = [&](const char* head, const char* tail) {
                return opened.find(head, tail, opened.at);
            };
            const std::size_t lock = call("fcntl(", ", F_OFD_SETLK");
            const std::size_t bsd = call("flock(", ", LOCK_EX|LOCK_NB");
            const std::size_t read = std::min(call("read(", ","), call("pread64(", ","));
            EXPECT_LT(lock, read) << c.what << " " << name << "\n" << text;
            EXPECT_LT(bsd, read) << c.what << " " << name << "\n" << text;
        }
    }
    // Another program's BSD lock on the BIN keeps a mend and an --undo out.
    Disc d;
    ASSERT_EQ(d.mend({d.cue_path()}, "").status, 0);
    const Buf mended = harness::read_file(d.bin_path());
    for (const char* args : {"-1 d.cue", "--undo d.cue"}) {
        const harness::Result r =
            harness::run_shell("cd " + harness::quote(d.dir.path) + " && flock -n d.bin " +
                               harness::quote(harness::binary_path()) + " " + args);
        EXPECT_EQ(r.status, 255) << args;
        EXPECT_NE(r.out.find("d.bin is in use by another run\n"), std::string::npos) << r.out;
        EXPECT_EQ(harness::read_file(d.bin_path()), mended) << args;
    }
}

// A reader (pbcinfo, a dry run, cif2bin) takes a shared lock on every file that runs write,
// and on the journal, before it reads anything there, and gives them up before it prints: a
// run that writes waits for no output. cif2bin holds its input until its last read, so that
// the BIN is one disc. Another program's BSD lock keeps a reader out as a run's does; a
// shared one keeps a writer waiting a little, then out.
TEST(Hostile, ReadersLockOnlyWhileTheyRead) {
    if (harness::run_shell("command -v strace >/dev/null && command -v flock >/dev/null").status !=
        0)
        GTEST_SKIP() << "strace or flock is not installed";
    enum Tool { Mend, Info, Convert };
    struct Case {
        const char* what;
        Tool tool;
        const char* args;
        std::vector<const char*> locked; // files opened for reading
        const char* whole = "";          // the one of them held until its last read
    };
    const std::vector<Case> cases = {
        {"pbcinfo of a CIF image", Info, "d.cif", {"d.cif", "d.cif.undo"}},
        {"pbcinfo through a cue sheet", Info, "d.cue", {"d.cue", "d.bin", "d.bin.undo"}},
        {"pbcinfo --after --json", Info, "--after --json d.cue", {"d.cue", "d.bin", "d.bin.undo"}},
        {"a dry run of a CIF image", Mend, "--dry-run -1 d.cif", {"d.cif", "d.cif.undo"}},
        {"a dry run through a cue sheet",
         Mend,
         "--dry-run -1d d.cue",
         {"d.cue", "d.bin", "d.bin.undo"}},
        {"cif2bin", Convert, "d.cif o.cue", {"d.cif", "d.cif.undo"}, "d.cif"},
    };
    for (const Case& c : cases) {
        Disc d;
        ASSERT_EQ(d.mend({d.cif_path()}, "").status, 0);
        ASSERT_EQ(d.mend({d.cue_path()}, "").status, 0);
        const std::string program = c.tool == Info   ? harness::pbcinfo_path()
                                    : c.tool == Mend ? harness::binary_path()
                                                     : harness::cif2bin_path();
        // (-f: cif2bin reads on a thread of its own.)
        const harness::Result r = harness::run_shell(
            "cd " + harness::quote(d.dir.path) +
            " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o trace -e trace=openat,read," +
            "pread64,fcntl,flock,close,write " + harness::quote(program) + " " + c.args +
            " >/dev/null 2>&1");
        // (pbcinfo ends with status 1 for the disc's warnings.)
        ASSERT_TRUE(r.status == 0 || (c.tool == Info && r.status == 1)) << c.what << r.out;
        const Buf bytes = harness::read_file(d.dir.file("trace"));
        const std::string text(bytes.begin(), bytes.end());
        const std::size_t output = text.find("write(1, ");
        ASSERT_NE(output, std::string::npos) << c.what << "\n" << text;
        for (const char* name : c.locked) {
            const TracedOpen opened = traced_open(text, name, "O_RDONLY");
            ASSERT_NE(opened.at, std::string::npos) << c.what << " " << name << "\n" << text;
            const auto call = [&](const char* head, const char* tail) {
                return opened.find(head, tail, opened.at);
            };
            const std::size_t lock = call("fcntl(", ", F_OFD_SETLK, {l_type=F_RDLCK");
            const std::size_t bsd = call("flock(", ", LOCK_SH|LOCK_NB");
            const std::size_t read = std::min(call("read(", ","), call("pread64(", ","));
            const std::size_t release =
                std::min(call("close(", ")"), call("flock(", ", LOCK_NB|LOCK_UN"));
            EXPECT_LT(lock, read) << c.what << " " << name << "\n" << text;
            EXPECT_LT(bsd, read) << c.what << " " << name << "\n" << text;
            if (std::string(name) != c.whole) {
                EXPECT_LT(release, output) << c.what << " " << name << "\n" << text;
                continue;
            }
            // No read of it after the lock is given up (its descriptor is the last closed).
            ASSERT_NE(release, std::string::npos) << c.what << " " << name << "\n" << text;
            const auto after = [&](const char* head) { return opened.find(head, ",", release); };
            EXPECT_EQ(after("read("), std::string::npos) << c.what << "\n" << text;
            EXPECT_EQ(after("pread64("), std::string::npos) << c.what << "\n" << text;
        }
    }

    Disc d;
    const std::string cd = "cd " + harness::quote(d.dir.path) + " && ";
    const std::string mend = harness::quote(harness::binary_path());
    // Another program's exclusive BSD lock keeps readers out.
    for (const auto& [held, reader] : std::vector<std::pair<std::string, std::string>>{
             {"d.bin", mend + " --dry-run d.cue"},
             {"d.bin", harness::quote(harness::pbcinfo_path()) + " d.cue"},
             {"d.cif", harness::quote(harness::cif2bin_path()) + " d.cif o.cue"}}) {
        const harness::Result r = harness::run_shell(cd + "flock -n " + held + " " + reader);
        EXPECT_EQ(r.status, 255) << reader;
        EXPECT_NE(r.out.find(held + " is in use by another run: try again when it ends\n"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_FALSE(harness::exists(d.dir.file("o.cue")));
    EXPECT_EQ(harness::read_file(d.bin_path()), d.bin_bytes);
    // A shared one, held a moment, makes a mend wait; held on, it keeps the mend out.
    for (const char* hold : {"5", "0.3"}) {
        const harness::Result r = harness::run_shell(
            cd + "{ flock -o -s d.bin sleep " + hold + " >/dev/null 2>&1 & holder=$!; " +
            "until ! flock -n -x d.bin true; do sleep 0.01; done; " + mend +
            " d.cue >out; status=$?; kill $holder 2>/dev/null; wait; tail -n 1 "
            "out; exit $status; }");
        if (std::string(hold) == "5") {
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_EQ(r.out, "d.bin is in use by another run\n");
            EXPECT_EQ(harness::read_file(d.bin_path()), d.bin_bytes);
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(harness::read_file(d.bin_path()), d.bin_bytes);
        }
    }
}

// The number of the write system call with which a mend of `image` writes its journal,
// counted as strace counts them: 1 for the plain build; the sanitizers' runtime makes a few
// writes of its own (memory probes through a pipe) before it, between the run's locks.
int journal_write_of(const std::string& image) {
    Disc d;
    const harness::Result r = harness::run_shell(
        "cd " + harness::quote(d.dir.path) + " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq " +
        "-e trace=write -o writes " + harness::quote(harness::binary_path()) + " " + image +
        " >/dev/null 2>&1; grep -n 'write([0-9]*, \"PBCMUNDO' writes | head -n 1 | cut -d: -f1");
    return std::atoi(r.out.c_str());
}

// A mend paused at one of its writes (strace delays that system call) holds its locks all
// the while: pbcinfo, a dry run and cif2bin started meanwhile are refused, and never list or
// copy the disc as it is half way.
TEST(Hostile, AReaderNeverListsAHalfWrittenDisc) {
    if (harness::run_shell("command -v strace >/dev/null && command -v flock >/dev/null").status !=
        0)
        GTEST_SKIP() << "strace or flock is not installed";
    // Write 1 of the run is the journal, the later ones records of the image. (LeakSanitizer
    // cannot work under a tracer.)
    for (const char* image : {"d.cif", "d.cue"}) {
        const int journal_write = journal_write_of(image);
        ASSERT_GE(journal_write, 1) << image;
        // The readers are started one after the other while strace holds the writer at a
        // write. They show something only if they all ran within that delay: where the
        // writer was over before them (a busy machine), the run is made again with a delay
        // twice as long, and the test says that it was.
        for (int when : {1, 3}) {
            for (int delay = 1;; delay *= 2) {
                Disc d;
                // The writer holds the image (the cue sheet too) from its start. (The wait for
                // it asks for a shared lock: an exclusive one would keep the writer out.)
                const std::string data = std::string(image) == "d.cif" ? "d.cif" : "d.bin";
                const std::string program = harness::quote(harness::binary_path());
                const harness::Result r = harness::run_shell(
                    "cd " + harness::quote(d.dir.path) +
                    " && { ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null " +
                    "-e trace=write -e inject=write:delay_enter=" + std::to_string(delay) +
                    "000000:when=" + std::to_string(journal_write + when - 1) + " " + program +
                    " " + image + " >/dev/null 2>&1 & writer=$!; i=0; " + "until ! flock -n -s " +
                    data + " true || [ $i -ge 500 ]; do sleep 0.01; " + "i=$((i+1)); done; " +
                    harness::quote(harness::pbcinfo_path()) + " " + image +
                    " >list 2>&1; echo $?; " + program + " --dry-run " + image +
                    " >dry; echo $?; " + harness::quote(harness::cif2bin_path()) + " " + image +
                    " o.cue >conv 2>&1; echo $?; " +
                    "if kill -0 $writer 2>/dev/null; then echo held; else echo over; fi; " +
                    "wait $writer; echo $?; tail -n 1 dry; cat list conv; }");
                if (r.out.find("\nover\n") != std::string::npos && delay < 8) {
                    std::printf("[ RETRIED  ] %s, write %d: the writer's %d s went by before the "
                                "readers had run; again with %d s\n",
                                image, when, delay, delay * 2);
                    continue;
                }
                const std::string busy = image + std::string(" is in use by another run: try "
                                                             "again when it ends\n");
                EXPECT_EQ(r.out, "255\n255\n255\nheld\n0\n" + busy + "pbcinfo: " + busy +
                                     "cif2bin: " + busy)
                    << image << " " << when;
                EXPECT_FALSE(harness::exists(d.dir.file("o.cue")));
                EXPECT_NE(harness::read_file(d.dir.file(data)),
                          data == "d.cif" ? d.cif_bytes : d.bin_bytes);
                EXPECT_EQ(harness::run_pbcinfo_inproc({d.dir.file(image)}).err, "") << image;
                break;
            }
        }
    }
}

#endif

} // namespace
