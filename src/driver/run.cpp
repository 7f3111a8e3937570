#include "driver/run.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>

#include "common/bytes.h"
#include "common/state.h"
#include "control/control.h"
#include "control/directory.h"
#include "diag/hexview.h"
#include "image/disc.h"
#include "image/image.h"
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

constexpr std::array<std::uint8_t, 8> kEntryVcd = {'E', 'N', 'T', 'R', 'Y', 'V', 'C', 'D'};

struct Files {
    File img;
    File log;
    std::string img_path;
    // The disc behind the image, once its format is known.
    std::unique_ptr<DiscImage> disc;
    // Set once the image is about to be written; read failures before that point are
    // reported as such, whatever the routine that met them made of the data.
    bool writing = false;
};

// One control record to be rewritten: its labels, the record before and after, and the
// bytes the image's file receives for it.
struct Rewrite {
    std::string screen_line;
    std::string log_line;
    std::int64_t pos;
    Record original;
    Record updated;
    SectorWrite write;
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

std::string cant_read(const std::string& path) {
    return "Can't read file: " + path;
}

[[noreturn]] void cant_write(const std::string& path) {
    end_run(kExitIo, "Can't write file: " + path);
}

bool put_bytes(File& f, std::int64_t pos, const std::vector<std::uint8_t>& bytes) {
    return file_seek_set(f, pos) && file_write(f, bytes.data(), bytes.size());
}

// Writes the new records; on any failure puts back the original bytes of every record
// touched so far (best effort) and ends the run.
void write_back(File& img, const std::vector<Rewrite>& rw, const std::string& path) {
    auto undo = [&](std::size_t upto) {
        for (std::size_t j = 0; j <= upto && j < rw.size(); ++j)
            put_bytes(img, rw[j].write.pos, rw[j].write.original);
        file_sync(img);
    };
    for (std::size_t k = 0; k < rw.size(); ++k) {
        if (!put_bytes(img, rw[k].write.pos, rw[k].write.updated)) {
            undo(k);
            cant_write(path);
        }
    }
    if (!file_sync(img)) {
        undo(rw.size() - 1);
        cant_write(path);
    }
}

// Opens the image and tells its format by its first bytes, which are left in OldPSD. A cue
// sheet is only read, so a read-only one will do; any other image must be writable.
ImageKind open_image(State& st, Files& files, const std::string& fln) {
    bool read_only = false;
    if (!file_open_rw(files.img, fln)) {
        if (!file_open_read(files.img, fln)) end_run(kExitIo, "Can't open file: " + fln);
        read_only = true;
    }
    files.img_path = fln;
    if (file_read(files.img, st.OldPSD.data(), 32) < 0) not_img();
    const ImageKind kind = probe_image(CBytes(st.OldPSD).first(32), fln);
    if (read_only && kind != ImageKind::Cue) end_run(kExitIo, "Can't open file: " + fln);
    return kind;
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

    const ImageKind kind = open_image(st, files, fln);
    if (st.DUMP != 0 && !file_create(files.log, env.log_path)) end_run(kExitIo, "Disk space full");

    switch (kind) {
    case ImageKind::Cif:
        files.disc = make_cif_disc(files.img, fln);
        break;
    case ImageKind::Cue:
        files.disc = make_bincue_disc(files.img, fln);
        break;
    case ImageKind::RawBin:
        end_run(kExitReject, fln + " is a raw BIN image: pass the .cue sheet that names it");
    case ImageKind::Unknown:
        not_img();
    }
    DiscImage& disc = *files.disc;
    InitPSD(st);
    disc.open_track1(st, con);
    File& img = disc.data_file();
    const RecordLayout& layout = disc.layout();
    local_entry(st, img, layout);

    // The control records follow INFO.VCD at the layout's stride: ENTRIES.VCD, the 32
    // records of LOT.VCD, then PSD.VCD.
    st.Pos_info = file_tell(img);
    read_record_at(st, img, st.Pos_info);
    if (st.Pos_info <= 0) not_img();
    check_PSD_Size(st, con);

    st.Pos_entry = st.Pos_info + layout.stride;
    read_record_at(st, img, st.Pos_entry);
    if (st.OldPSD[16] != 0x02 || st.OldPSD[17] != 0x00 || !bytes_equal(st.OldPSD, 8, kEntryVcd))
        not_img();
    st.Pos_lot = st.Pos_entry + layout.stride;
    st.Pos_psd = st.Pos_entry + 33 * layout.stride;
    read_record_at(st, img, st.Pos_psd);
    const Record psd_original = st.OldPSD;

    update_psd(st);

    // Everything that can refuse the image runs before the first byte is written.
    std::vector<Rewrite> rw{{
        {"Update SubCode in INFO.VCD", "Update SubCode in INFO.VCD", st.Pos_info, {}, {}, {}},
        {"Update SubCode in ENTRIES.VCD",
         "Update SubCode in ENTRIES.VCD",
         st.Pos_entry,
         {},
         {},
         {}},
        {"Update LOT.VCD", "Update LOT.VCD", st.Pos_lot, {}, {}, {}},
        {"Updated PSD.VCD", "Update PSD.VCD", st.Pos_psd, psd_original, st.NewPSD, {}},
    }};

    read_record_at(st, img, st.Pos_info);
    rw[0].original = st.OldPSD;
    copy_bytes(st.OldPSD, 0, SubCode, 0, SubCode.size());
    UpdateINFO(st);
    rw[0].updated = st.OldPSD;

    read_record_at(st, img, st.Pos_entry);
    rw[1].original = st.OldPSD;
    const std::int64_t track2 = fill_entries(st, disc.track_starts(st));
    rw[1].updated = st.OldPSD;

    read_record_at(st, img, st.Pos_lot);
    rw[2].original = st.OldPSD;
    UpdateLOT(st);
    rw[2].updated = st.OldPSD;

    // On a BIN/CUE disc an entry point keeps its number across the rebuild, so it must keep
    // its track too.
    if (kind == ImageKind::Cue) check_entry_items(psd_original, rw[1].original, rw[1].updated);

    // A disc whose file system lists the control files gets its directory and its extended
    // PBC brought in line with the new PSD as well.
    auto lsn_of = [&layout](std::int64_t pos) {
        return (pos - layout.base - layout.skip) / layout.stride;
    };
    RebuiltControl rebuilt;
    rebuilt.info_lsn = lsn_of(st.Pos_info);
    rebuilt.psd_lsn = lsn_of(st.Pos_psd);
    rebuilt.psd_size = static_cast<std::uint32_t>(st.ptrNew - kSubheaderSize);
    rebuilt.psd =
        CBytes(st.NewPSD).subspan(kSubheaderSize, st.ptrNew - kSubheaderSize + PSDend.size());
    rebuilt.lot = CBytes(rw[2].updated).subspan(kSubheaderSize);
    for (const Rewrite& r : rw)
        rebuilt.taken.push_back(r.pos);
    for (const DirectoryWrite& w : plan_directory_writes(disc, st.ISO_primary, rebuilt))
        rw.push_back({w.label, w.label, w.pos, w.original, w.updated, {}});

    for (Rewrite& r : rw)
        r.write = disc.plan_write(r.pos, r.original, r.updated);

    if (!disc.failed_read().empty()) end_run(kExitIo, cant_read(disc.failed_read()));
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
    write_back(img, rw, disc.data_path());
    if (!file_close(img)) cant_write(disc.data_path());
    if (!file_close(files.log)) end_run(kExitIo, "Disk space full");

    for (std::size_t k = 0; k < rw.size(); ++k) {
        con_printf(con, "%s\n", rw[k].screen_line.c_str());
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
        if (status != kExitOk && file_is_open(files.log)) file_truncate(files.log, 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pbcmend: internal error: %s\n", e.what());
        status = kExitIo;
    }
    files.disc.reset();
    file_close(files.img);
    file_close(files.log);
    if (!con_flush(env.con)) {
        std::fprintf(stderr, "pbcmend: cannot write to standard output\n");
        if (status == kExitOk) status = kExitIo;
    }
    return status;
}

} // namespace pbc
