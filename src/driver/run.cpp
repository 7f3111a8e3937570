#include "driver/run.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <exception>

#include "common/bytes.h"
#include "common/state.h"
#include "control/control.h"
#include "diag/hexview.h"
#include "image/image.h"
#include "platform/file.h"
#include "psd/psd.h"

namespace pbc {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(kRecordSize);
// The first PSD.VCD record lies 33 records after ENTRIES.VCD, behind the 32 of LOT.VCD.
constexpr std::int64_t kEntryToPsd = 33 * kRecord;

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

constexpr std::array<std::uint8_t, 8> kEntryVcd = {'E', 'N', 'T', 'R', 'Y', 'V', 'C', 'D'};

struct Files {
    File img;
    File log;
    std::string img_path;
    // Set once the image is about to be written; read failures before that point are
    // reported as such, whatever the routine that met them made of the data.
    bool writing = false;
};

// One control record to be rewritten: where it lies, what it held and what it will hold.
struct Rewrite {
    const char* screen_line;
    const char* log_line;
    std::int64_t pos;
    Record original;
    Record updated;
};

void judge_switch(State& st, char c) {
    if (c == '1') {
        st.BASE_1 = 1;
    } else if (c == 'D') {
        st.DUMP = 1;
    } else {
        end_run(kExitUsage, "Unkown option");
    }
}

// Reads the whole record at `pos` into OldPSD; an image that ends inside it is refused.
void read_record_at(State& st, File& img, std::int64_t pos) {
    if (!file_seek_set(img, pos) || !read_exact(img, st.OldPSD)) not_img();
}

void read_record_here(State& st, File& img) {
    if (!read_exact(img, st.OldPSD)) not_img();
}

std::string cant_read(const std::string& path) {
    return "Can't read file: " + path;
}

[[noreturn]] void cant_write(const std::string& path) {
    end_run(kExitIo, "Can't write file: " + path);
}

// Writes the new records; on any failure puts back the original bytes of every record
// touched so far (best effort) and ends the run.
void write_back(File& img, const std::array<Rewrite, 4>& rw, const std::string& path) {
    auto undo = [&](std::size_t upto) {
        for (std::size_t j = 0; j <= upto && j < rw.size(); ++j) {
            if (file_seek_set(img, rw[j].pos)) file_write(img, rw[j].original.data(), kRecordSize);
        }
        file_sync(img);
    };
    for (std::size_t k = 0; k < rw.size(); ++k) {
        if (!file_seek_set(img, rw[k].pos) || !file_write(img, rw[k].updated.data(), kRecordSize)) {
            undo(k);
            cant_write(path);
        }
    }
    if (!file_sync(img)) {
        undo(rw.size() - 1);
        cant_write(path);
    }
}

void run(const std::vector<std::string>& args, RunEnv& env, State& st, Files& files) {
    Console& con = env.con;
    con_write(con, kBanner);
    if (args.size() < 2) {
        con_write(con, kUsage);
        end_run(kExitOk, "");
    }

    std::string fln = args[1];
    st.BASE_1 = 0;
    if (!args[1].empty() && args[1][0] == '-') {
        std::string sw = args[1];
        for (char& c : sw)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (sw.size() < 2) end_run(kExitUsage, "Unkown option");
        judge_switch(st, sw[1]);
        if (sw.size() == 3) judge_switch(st, sw[2]);
        if (args.size() < 3) {
            con_write(con, kUsage);
            end_run(kExitUsage, "");
        }
        fln = args[2];
    }

    if (!file_open_rw(files.img, fln)) end_run(kExitIo, "Can't open file: " + fln);
    files.img_path = fln;
    if (st.DUMP != 0 && !file_create(files.log, env.log_path)) end_run(kExitIo, "Disk space full");

    File& img = files.img;
    if (file_read(img, st.OldPSD.data(), 32) < 0) not_img();
    check_signature(st.OldPSD);
    InitPSD(st);
    skip_head(st, img, con);
    local_entry(st, img);

    st.Pos_info = file_tell(img);
    read_record_here(st, img);
    if (st.Pos_info <= 0) not_img();
    check_PSD_Size(st, con);

    st.Pos_entry = file_tell(img);
    read_record_here(st, img);
    if (st.OldPSD[16] != 0x02 || st.OldPSD[17] != 0x00 || !bytes_equal(st.OldPSD, 8, kEntryVcd))
        not_img();
    st.Pos_lot = file_tell(img);
    st.Pos_psd = st.Pos_entry + kEntryToPsd;
    read_record_at(st, img, st.Pos_psd);
    const Record psd_original = st.OldPSD;

    update_psd(st);

    // Everything that can refuse the image runs before the first byte is written.
    std::array<Rewrite, 4> rw{{
        {"Update SubCode in INFO.VCD", "Update SubCode in INFO.VCD", st.Pos_info, {}, {}},
        {"Update SubCode in ENTRIES.VCD", "Update SubCode in ENTRIES.VCD", st.Pos_entry, {}, {}},
        {"Update LOT.VCD", "Update LOT.VCD", st.Pos_lot, {}, {}},
        {"Updated PSD.VCD", "Update PSD.VCD", st.Pos_psd, psd_original, st.NewPSD},
    }};

    read_record_at(st, img, st.Pos_info);
    rw[0].original = st.OldPSD;
    copy_bytes(st.OldPSD, 0, SubCode, 0, SubCode.size());
    UpdateINFO(st);
    rw[0].updated = st.OldPSD;

    read_record_at(st, img, st.Pos_entry);
    rw[1].original = st.OldPSD;
    const std::int64_t track2 = updateentry(st, img);
    rw[1].updated = st.OldPSD;

    read_record_at(st, img, st.Pos_lot);
    rw[2].original = st.OldPSD;
    UpdateLOT(st);
    rw[2].updated = st.OldPSD;

    if (img.io_error) end_run(kExitIo, cant_read(fln));
    files.writing = true;

    // The log comes first: when it cannot be written, the image stays as it was.
    if (st.DUMP != 0) {
        for (const Rewrite& r : rw) {
            std::string line = std::string(r.log_line) + "\n";
            if (!file_write(files.log, line.data(), line.size()) ||
                !dumplog(files.log, r.updated, static_cast<int>(kRecordSize)))
                end_run(kExitIo, "Disk space full");
        }
        if (!file_sync(files.log)) end_run(kExitIo, "Disk space full");
    }

    // The log stays open until the image is written, so that a failed write can empty it.
    write_back(img, rw, fln);
    if (!file_close(img)) cant_write(fln);
    if (!file_close(files.log)) end_run(kExitIo, "Disk space full");

    for (std::size_t k = 0; k < rw.size(); ++k) {
        con_printf(con, "%s\n", rw[k].screen_line);
        viewbin(con, rw[k].updated, 64);
        if (k == 0)
            con_printf(con, "\nTrack 01 has total %lld blocks\n", static_cast<long long>(track2));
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
        if (status != kExitOk && files.img.io_error && !files.writing) {
            // A failed read or seek of the image, whatever a check then made of the data.
            con_printf(env.con, "%s\n", cant_read(files.img_path).c_str());
            status = kExitIo;
        } else if (!end.message.empty()) {
            con_printf(env.con, "%s\n", end.message.c_str());
        }
        // A log that describes writes which did not happen would mislead: leave it empty.
        if (status != kExitOk && file_is_open(files.log)) file_truncate(files.log, 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pbcmend: internal error: %s\n", e.what());
        status = kExitIo;
    }
    file_close(files.img);
    file_close(files.log);
    if (!con_flush(env.con)) {
        std::fprintf(stderr, "pbcmend: cannot write to standard output\n");
        if (status == kExitOk) status = kExitIo;
    }
    return status;
}

} // namespace pbc
